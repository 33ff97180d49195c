// The window's own page-side bridge (`window.kova`), run in Chromium: the
// script that src/shell/bridge_script.cpp injects into the window is taken
// from that source and given a message channel of the same contract as the
// window's (`window.webkit.messageHandlers.kova.postMessage(text)` resolving
// to "o" or "e" followed by the JSON answer). Behind the channel, the
// application's own commands go to kova-harness through page_server.js and its
// events come back as server-sent events; the framework's own commands
// (`plugin:...`) are answered here as the window answers them: queries
// succeed, window changers are refused by the capability table except the
// background colour, which the page may set. A reply is
// handed to the page only after the events that the harness wrote before it,
// the order in which the window delivers them.
//
// Test hooks live on `window.__kovaTest`:
//   confirmAnswers  answers for the next questions (true = OK); none left answers false
//   questions, messages, opened   what the page asked, told and handed to the opener
//   backgrounds     the colours the page gave the window to paint itself with
//   failCommands    {name: error text}: calls of these commands are rejected with the text
//   holdCommands    {name: true}: calls of these commands wait (listed in `held`, {cmd, args})
//                   until release(name) hands them on; set it from an init script to hold
//                   calls of the page's start
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const SHELL = path.resolve(__dirname, '../../../src/shell');

// The bridge script exactly as the window builds it for its window `main`.
function windowBridgeScript(sep) {
  const source = fs.readFileSync(path.join(SHELL, 'bridge_script.cpp'), 'utf8');
  const start = source.indexOf('R"JS(');
  const end = source.indexOf(')JS"', start);
  const channel = /bridge_channel = "([^"]+)"/.exec(fs.readFileSync(path.join(SHELL, 'bridge_script.h'), 'utf8'));
  if (start < 0 || end < 0 || !channel) throw new Error('the bridge script was not found in src/shell');
  return source.slice(start + 'R"JS('.length, end)
    .split('@CHANNEL@').join(channel[1])
    .split('@LABEL@').join(JSON.stringify('main'))
    .split('@SEP@').join(JSON.stringify(sep));
}

// Runs inside the page before the bridge script (Playwright's addInitScript):
// uses nothing from outside its own body.
function installChannel() {
  const test = { confirmAnswers: [], questions: [], messages: [], opened: [], backgrounds: [], failCommands: {},
    holdCommands: {}, held: [] };
  let waiting = [];
  test.release = function (name) {
    delete test.holdCommands[name];
    const go = waiting.filter(function (w) { return w.cmd === name; });
    waiting = waiting.filter(function (w) { return w.cmd !== name; });
    go.forEach(function (w) { w.go(); });
  };
  Object.defineProperty(window, '__kovaTest', { value: test });

  // The number of the last event delivered (the server numbers them); null
  // until the stream is open. Replies wait for the events sent before them.
  let eventsOpen = null;
  let lastEvent = null;
  let eventWaiters = [];
  function openEvents() {
    if (eventsOpen) return eventsOpen;
    eventsOpen = new Promise(function (resolve) {
      const events = new EventSource('/__kova/events');
      events.addEventListener('hello', function (e) {
        if (lastEvent === null) lastEvent = Number(e.data);
        resolve();
      });
      events.onmessage = function (e) {
        const event = JSON.parse(e.data);
        window.kova.__deliver(JSON.stringify([[event[0], event[1]]]));
        lastEvent = event[2];
        eventWaiters = eventWaiters.filter(function (waiter) {
          if (lastEvent < waiter.number) return true;
          waiter.resolve();
          return false;
        });
      };
    });
    return eventsOpen;
  }

  function eventsDelivered(number) {
    if (lastEvent === null || lastEvent >= number) return Promise.resolve();
    return new Promise(function (resolve) { eventWaiters.push({ number: number, resolve: resolve }); });
  }

  const windowQueries = {
    label: function () { return 'main'; },
    title: function () { return 'KovaBackup'; },
    inner_size: function () { return { width: window.innerWidth, height: window.innerHeight }; },
    outer_size: function () { return { width: window.outerWidth, height: window.outerHeight }; },
    inner_position: function () { return { x: 0, y: 0 }; },
    outer_position: function () { return { x: 0, y: 0 }; },
    scale_factor: function () { return window.devicePixelRatio; },
    is_maximized: function () { return true; },
    is_minimized: function () { return false; },
    is_fullscreen: function () { return false; },
    is_focused: function () { return document.hasFocus(); },
    is_visible: function () { return true; },
    is_resizable: function () { return true; },
    is_decorated: function () { return true; }
  };

  // Resolves with [ok, value].
  function frameworkCommand(cmd, args) {
    const name = cmd.slice('plugin:'.length);
    if (name === 'event.listen') return openEvents().then(function () { return [true, null]; });
    if (name === 'event.unlisten') return Promise.resolve([true, null]);
    if (name === 'app.name') return Promise.resolve([true, 'KovaBackup']);
    if (name === 'app.version') return Promise.resolve([true, '1.1.2']);
    if (name === 'app.identifier') return Promise.resolve([true, 'com.kovabackup.app']);
    if (name === 'dialog.message') { test.messages.push(args.message); return Promise.resolve([true, null]); }
    if (name === 'dialog.ask') {
      test.questions.push(args.message);
      return Promise.resolve([true, test.confirmAnswers.length ? !!test.confirmAnswers.shift() : false]);
    }
    if (name === 'opener.open_url') { test.opened.push(args.url); return Promise.resolve([true, null]); }
    if (name === 'window.set_background_color') { test.backgrounds.push(args.color); return Promise.resolve([true, null]); }
    const query = name.startsWith('window.') && windowQueries[name.slice('window.'.length)];
    if (query) return Promise.resolve([true, query()]);
    return Promise.resolve([false, cmd + ' not allowed on window "main" by the capability table']);
  }

  function command(cmd, payload) {
    if (Object.prototype.hasOwnProperty.call(test.failCommands, cmd)) return Promise.resolve([false, test.failCommands[cmd]]);
    if (test.holdCommands[cmd]) {
      test.held.push({ cmd: cmd, args: payload.json });
      return new Promise(function (resolve) {
        waiting.push({ cmd: cmd, go: function () { resolve(send(cmd, payload)); } });
      });
    }
    return send(cmd, payload);
  }

  function send(cmd, payload) {
    return fetch('/__kova/invoke', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(payload.bytes ? { cmd: cmd, bytes: true } : { cmd: cmd, args: payload.json })
    }).then(function (r) { return r.json(); }).then(function (outcome) {
      return eventsDelivered(outcome.events).then(function () {
        return 'err' in outcome ? [false, outcome.err] : [true, outcome.ok];
      });
    });
  }

  function postMessage(text) {
    const [cmd, payload] = JSON.parse(text);
    const answered = cmd.startsWith('plugin:') ? frameworkCommand(cmd, payload.json || {}) : command(cmd, payload);
    return answered.then(function ([ok, value]) { return (ok ? 'o' : 'e') + JSON.stringify(value === undefined ? null : value); });
  }

  Object.defineProperty(window, 'webkit', { value: { messageHandlers: { kova: { postMessage: postMessage } } } });
}

// Makes every page of a Playwright browser context get the window's bridge.
async function installKovaBridge(context, { sep = '/' } = {}) {
  await context.addInitScript(installChannel);
  await context.addInitScript({ content: windowBridgeScript(sep) });
}

module.exports = { installKovaBridge, windowBridgeScript };
