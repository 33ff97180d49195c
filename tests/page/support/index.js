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
const { startRefusingProxy, guardBrowserContext } = require('./network_guard');
const { mismatches } = require('./tables');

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
// files land), with the options `args` (such as --dialog-answers FILE); `env`
// adds variables.
function startHarness(home, { args = [], env: extraEnv = {} } = {}) {
  const binary = harnessBinary();
  if (!binary || !fs.existsSync(binary)) throw new Error('kova-harness not found: build it or set KOVA_HARNESS');
  const cwd = fs.mkdtempSync(path.join(os.tmpdir(), 'kova-harness-cwd-'));
  const env = Object.assign({}, process.env, extraEnv, { HOME: home });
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
// `prepare(context)` runs before the page exists; `harness` and `proxy`, when
// given, are closed with the rest. The automatic update check is off unless
// `autoUpdateCheck` (see network_guard.js). Returns {page, server, harness,
// browser, errors, refused, close}; `refused` lists what the native side
// tried to reach outside loopback.
async function openPage({ server, harness = null, proxy = null, url, viewport, prepare, autoUpdateCheck = false }) {
  const browser = await launchChromium({ viewport });
  const closeAll = async () => {
    await browser.close();
    await server.close();
    if (harness) await harness.close();
    if (proxy) await proxy.close();
  };
  const errors = [];
  let page;
  try {
    await guardBrowserContext(browser.context, { autoUpdateCheck });
    if (prepare) await prepare(browser.context);
    page = await browser.context.newPage();
    page.on('pageerror', (e) => errors.push(e));
    await page.goto(server.url + url);
    await waitForTree(page);
  } catch (e) {
    // A browser or harness left running would keep the test file from ending.
    await closeAll();
    throw e;
  }
  return { page, server, harness, browser, errors, refused: proxy ? proxy.refused : [], close: closeAll };
}

// A page in Chromium on the real native side, with the window's bridge.
// `harnessArgs` and `env` are given to kova-harness; `prepare` and
// `autoUpdateCheck` as openPage.
async function openNativePage({ home, viewport, harnessArgs, env = {}, prepare, autoUpdateCheck } = {}) {
  const proxy = await startRefusingProxy();
  const harness = startHarness(home, { args: harnessArgs, env: Object.assign({}, proxy.env, env) });
  const server = await startPageServer({ harness });
  return openPage({ server, harness, proxy, url: 'index.html', viewport, autoUpdateCheck,
    prepare: async (context) => {
      await installKovaBridge(context, { sep: '/' });
      if (prepare) await prepare(context);
    } });
}

// A page in Chromium without a bridge: the browser preview.
async function openPreviewPage({ url = 'index.html', viewport, prepare, autoUpdateCheck } = {}) {
  return openPage({ server: await startPageServer(), url, viewport, prepare, autoUpdateCheck });
}

function waitForTree(page) {
  return page.waitForFunction(() => {
    const loading = document.getElementById('tree-loading');
    return loading && loading.classList.contains('hidden') &&
      document.querySelector('#tree-root-container .tree-node-row, #tree-root-container .tree-empty-state');
  });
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

// A user's home for runs on the real native side, in a fresh folder named
// after `prefix`: Documents as `documents` gives it, and Music/many with
// `many` files of 4 KiB (names padded to one width), enough that a run is
// still going when its output is held. Returns {tmp, home, docs, big}.
function writeRunHome(prefix, documents, many) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const home = path.join(tmp, 'home');
  writeTree(home, { Documents: documents, Music: {} });
  const big = path.join(home, 'Music', 'many');
  fs.mkdirSync(big, { recursive: true });
  const width = String(many - 1).length;
  for (let i = 0; i < many; i++) fs.writeFileSync(path.join(big, 'f' + String(i).padStart(width, '0') + '.bin'), 'b'.repeat(4096));
  return { tmp, home, docs: path.join(home, 'Documents'), big };
}

module.exports = {
  CHROMIUM, REPO_ROOT, UI_ROOT, harnessBinary, startHarness, startPageServer, launchChromium, installKovaBridge,
  openNativePage, openPreviewPage, waitForTree, writeTree, writeRunHome, mismatches, byAttribute, clickTreeBox, listFiles,
  openerRecorder
};
