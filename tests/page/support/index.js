// Everything a page test needs: the browser, the page server, kova-harness and
// the bridge that joins them. See docs/page.md.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchChromium, CHROMIUM } = require('./browser');
const { Harness } = require('./harness');
const { startPageServer, UI_ROOT } = require('./page_server');
const { installKovaBridge } = require('./kova_bridge_shim');

const REPO_ROOT = path.resolve(__dirname, '../../..');

// The harness built by scripts/test.sh (KOVA_HARNESS), else the first build found.
function harnessBinary() {
  if (process.env.KOVA_HARNESS) return process.env.KOVA_HARNESS;
  for (const preset of ['ci', 'dev', 'asan']) {
    const candidate = path.join(REPO_ROOT, 'build', preset, 'tools/harness/kova-harness');
    if (fs.existsSync(candidate)) return candidate;
  }
  return null;
}

// kova-harness started with HOME pointing at `home` (so the common folders are
// the test's own) in a working folder of its own (`harness.cwd`, where profile
// files land), with the options `args` (such as --dialog-answers FILE).
function startHarness(home, { args = [] } = {}) {
  const binary = harnessBinary();
  if (!binary || !fs.existsSync(binary)) throw new Error('kova-harness not found: build it or set KOVA_HARNESS');
  const cwd = fs.mkdtempSync(path.join(os.tmpdir(), 'kova-harness-cwd-'));
  const env = Object.assign({}, process.env, { HOME: home });
  delete env.USERPROFILE;
  const harness = new Harness(binary, { cwd, env, args });
  harness.cwd = cwd;
  const close = harness.close.bind(harness);
  harness.close = async () => {
    const code = await close();
    fs.rmSync(cwd, { recursive: true, force: true });
    return code;
  };
  return harness;
}

// Opens `url` of the server in a fresh Chromium and waits for the drawn tree.
// `prepare(context)` runs before the page exists; `harness`, when given, is
// closed with the rest. Returns {page, server, harness, browser, errors, close}.
async function openPage({ server, harness = null, url, viewport, prepare }) {
  const browser = await launchChromium({ viewport });
  if (prepare) await prepare(browser.context);
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(server.url + url);
  await waitForTree(page);
  return {
    page,
    server,
    harness,
    browser,
    errors,
    async close() {
      await browser.close();
      await server.close();
      if (harness) await harness.close();
    }
  };
}

// A page in Chromium on the real native side, with the window's bridge.
async function openNativePage({ home, viewport, harnessArgs } = {}) {
  const harness = startHarness(home, { args: harnessArgs });
  const server = await startPageServer({ harness });
  return openPage({ server, harness, url: 'index.html', viewport,
    prepare: (context) => installKovaBridge(context, { sep: '/' }) });
}

// A page in Chromium without a bridge: the browser preview.
async function openPreviewPage({ url = 'index.html', viewport } = {}) {
  return openPage({ server: await startPageServer(), url, viewport });
}

function waitForTree(page) {
  return page.waitForFunction(() => {
    const loading = document.getElementById('tree-loading');
    return loading && loading.classList.contains('hidden') &&
      document.querySelector('#tree-root-container .tree-node-row, #tree-root-container .tree-empty-state');
  });
}

// Runs each row's function of the page (`fn` names it) on the row's inputs;
// returns [input, expected, actual] of every row that differs.
async function mismatches(page, fn, rows) {
  return page.evaluate(({ fn, rows }) => {
    const f = window.eval(fn);
    return rows.map(([input, expected]) => [input, expected, f(...input)])
      .filter(([, expected, actual]) => JSON.stringify(expected) !== JSON.stringify(actual));
  }, { fn, rows });
}

// The element whose attribute holds exactly `value` (no selector is built from it).
function byAttribute(page, selector, attribute, value) {
  return page.evaluateHandle(({ selector, attribute, value }) =>
    Array.from(document.querySelectorAll(selector)).find((e) => e.getAttribute(attribute) === value), { selector, attribute, value });
}

// Clicks the box of the tree row of path `p`.
async function clickTreeBox(page, p) {
  const row = await byAttribute(page, '.tree-node-row', 'data-node-path', p);
  await (await row.$('.tree-node-checkbox')).click();
}

// Every file below `root` as a relative '/' path, sorted.
function listFiles(root) {
  const out = [];
  const walk = (dir, prefix) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      if (entry.isDirectory()) walk(path.join(dir, entry.name), prefix + entry.name + '/');
      else out.push(prefix + entry.name);
    }
  };
  if (fs.existsSync(root)) walk(root, '');
  return out.sort();
}

// A stand-in for the system's opener (KOVA_OPENER): records each target it is
// given, one a line. Returns {program, opened(): [targets]}.
function openerRecorder(dir) {
  const record = path.join(dir, 'opened.txt');
  const program = path.join(dir, 'opener.sh');
  fs.writeFileSync(program, '#!/bin/sh\nprintf \'%s\\n\' "$1" >>"' + record + '"\n', { mode: 0o755 });
  return {
    program,
    opened: () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8').split('\n').filter((l) => l !== '') : [])
  };
}

// Writes a tree of files: {name: 'text' | {…}} below `root`.
function writeTree(root, spec) {
  fs.mkdirSync(root, { recursive: true });
  for (const [name, content] of Object.entries(spec)) {
    const target = path.join(root, name);
    if (typeof content === 'string') fs.writeFileSync(target, content);
    else writeTree(target, content);
  }
}

module.exports = {
  CHROMIUM, REPO_ROOT, UI_ROOT, harnessBinary, startHarness, startPageServer, launchChromium, installKovaBridge,
  openNativePage, openPreviewPage, waitForTree, writeTree, mismatches, byAttribute, clickTreeBox, listFiles, openerRecorder
};
