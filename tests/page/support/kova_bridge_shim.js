// The page-side bridge of the application window (`window.kova`), rebuilt for
// a page served by page_server.js: the same members and the same behaviour,
// with the application's own commands carried to kova-harness over HTTP and
// its events streamed back. The framework's own commands (`plugin:...`) are
// answered here as the window answers them: queries succeed, window changers
// are refused by the capability table.
//
// `installKovaBridge` runs inside the page (Playwright's addInitScript), so it
// uses nothing from outside its own body. Test hooks live on `window.__kovaTest`:
//   confirmAnswers  answers for the next questions (true = OK); an empty list answers false
//   questions, messages, opened   what the page asked, told and handed to the opener
//   failCommands    {name: error text}: calls of these commands are rejected with the text
'use strict';

function installKovaBridge(options) {
  if (window.kova) return;
  const sep = (options && options.sep) || '/';
  const test = {
    confirmAnswers: [],
    questions: [],
    messages: [],
    opened: [],
    failCommands: {}
  };
  Object.defineProperty(window, '__kovaTest', { value: test });

  const listeners = new Map();
  let nextListener = 1;
  let events = null;
  let eventsOpen = null;
  function ensureEvents() {
    if (eventsOpen) return eventsOpen;
    eventsOpen = new Promise(function (resolve) {
      events = new EventSource('/__kova/events');
      events.onopen = function () { resolve(); };
      events.onmessage = function (e) {
        const [name, payload] = JSON.parse(e.data);
        for (const [id, entry] of Array.from(listeners)) {
          if (entry.event !== name || !listeners.has(id)) continue;
          try {
            entry.handler({ event: name, id: id, payload: payload });
          } catch (err) {
            console.error(err);
          }
        }
      };
    });
    return eventsOpen;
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

  function frameworkCommand(cmd, args) {
    const name = cmd.slice('plugin:'.length);
    if (name === 'event.listen' || name === 'event.unlisten') return Promise.resolve(null);
    if (name === 'app.name') return Promise.resolve('KovaBackup');
    if (name === 'app.version') return Promise.resolve('1.1.2');
    if (name === 'app.identifier') return Promise.resolve('com.kovabackup.app');
    if (name === 'dialog.message') {
      test.messages.push(args.message);
      return Promise.resolve(null);
    }
    if (name === 'dialog.ask') {
      test.questions.push(args.message);
      return Promise.resolve(test.confirmAnswers.length ? !!test.confirmAnswers.shift() : false);
    }
    if (name === 'opener.open_url') {
      test.opened.push(args.url);
      return Promise.resolve(null);
    }
    const windowCommand = name.startsWith('window.') ? name.slice('window.'.length) : null;
    if (windowCommand && windowQueries[windowCommand]) return Promise.resolve(windowQueries[windowCommand]());
    return Promise.reject(cmd + ' not allowed on window "main" by the capability table');
  }

  function invoke(cmd, args) {
    const name = String(cmd);
    const body = args === undefined ? {} : args;
    if (name.startsWith('plugin:')) return frameworkCommand(name, body);
    if (Object.prototype.hasOwnProperty.call(test.failCommands, name)) return Promise.reject(test.failCommands[name]);
    return fetch('/__kova/invoke', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd: name, args: body })
    }).then(function (r) { return r.json(); }).then(function (outcome) {
      if ('err' in outcome) throw outcome.err;
      return outcome.ok;
    });
  }

  function unlisten(id) {
    listeners.delete(id);
    return Promise.resolve();
  }
  function listen(event, handler) {
    const id = nextListener++;
    listeners.set(id, { event: String(event), handler: handler });
    return ensureEvents().then(function () { return function () { return unlisten(id); }; });
  }

  function windowCall(name, args) {
    return invoke('plugin:window.' + name, Object.assign({ label: 'main' }, args || {}));
  }
  const currentWindow = Object.freeze({
    label: 'main',
    title: function () { return windowCall('title'); },
    innerSize: function () { return windowCall('inner_size'); },
    outerSize: function () { return windowCall('outer_size'); },
    innerPosition: function () { return windowCall('inner_position'); },
    outerPosition: function () { return windowCall('outer_position'); },
    scaleFactor: function () { return windowCall('scale_factor'); },
    isMaximized: function () { return windowCall('is_maximized'); },
    isMinimized: function () { return windowCall('is_minimized'); },
    isFullscreen: function () { return windowCall('is_fullscreen'); },
    isFocused: function () { return windowCall('is_focused'); },
    isVisible: function () { return windowCall('is_visible'); },
    isResizable: function () { return windowCall('is_resizable'); },
    isDecorated: function () { return windowCall('is_decorated'); },
    maximize: function () { return windowCall('maximize'); },
    unmaximize: function () { return windowCall('unmaximize'); },
    minimize: function () { return windowCall('minimize'); },
    close: function () { return windowCall('close'); },
    setTitle: function (title) { return windowCall('set_title', { title: String(title) }); },
    setSize: function (width, height) { return windowCall('set_size', { width: width, height: height }); },
    listen: listen
  });

  function message(text, opts) { return invoke('plugin:dialog.message', { message: String(text), title: opts && opts.title }); }
  function ask(text, opts) { return invoke('plugin:dialog.ask', { message: String(text), title: opts && opts.title }); }
  function openUrl(url) { return invoke('plugin:opener.open_url', { url: String(url) }); }

  const bridge = {
    invoke: invoke,
    listen: listen,
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: listen, unlisten: unlisten }),
    window: Object.freeze({ getCurrent: function () { return currentWindow; } }),
    path: Object.freeze({ sep: sep }),
    app: Object.freeze({
      getName: function () { return invoke('plugin:app.name'); },
      getVersion: function () { return invoke('plugin:app.version'); },
      getIdentifier: function () { return invoke('plugin:app.identifier'); }
    }),
    dialog: Object.freeze({ message: message, ask: ask }),
    opener: Object.freeze({ openUrl: openUrl })
  };
  Object.defineProperty(window, 'kova', { value: Object.freeze(bridge), enumerable: true });

  window.alert = function (text) { message(text === undefined ? '' : text); };
  window.confirm = function (text) { return ask(text === undefined ? '' : text); };
}

module.exports = { installKovaBridge };
