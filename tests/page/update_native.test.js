// The update checker on the real native side: kova-harness fetches manifests
// and downloads packages from a loopback update server, sends its progress
// events to the page, opens the package and its folder through an opener
// replaced by the test (KOVA_OPENER). The fallback service is answered inside
// the browser; nothing leaves loopback.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { openNativePage } = require('./support');
const { startUpdateServer } = require('./support/update_server');
const { pauseClock, seedStorage, answerUpdateRequests, watchUpdateChecks, updateDialogState: dialogState } = require('./support/update_page');

const PACKAGE = 'kova-backup_1.2.0_amd64.deb';
const MIB = 1048576;

let root;
test.before(() => { root = fs.mkdtempSync(path.join(os.tmpdir(), 'kova-page-updates-')); });
test.after(() => fs.rmSync(root, { recursive: true, force: true }));

// Polls a condition outside the page (files the opener writes) until it holds.
async function eventually(condition, what) {
  const deadline = Date.now() + 30000;
  for (;;) {
    const value = condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// A page on the real native side with its own home, cache folder and opener,
// a loopback update server the page's manifest list points at, and the
// fallback service answered in the browser (`fallback.replies.fallback`). Automatic
// checking runs only with `clock`: the page's clock then stands still until
// the test moves it.
async function openUpdatePage({ clock = false, storage = {}, pointAtServer = true } = {}) {
  const dir = fs.mkdtempSync(path.join(root, 'run-'));
  const home = path.join(dir, 'home');
  const cache = path.join(dir, 'cache');
  fs.mkdirSync(path.join(home, 'Documents'), { recursive: true });
  const openerLog = path.join(dir, 'opened.txt');
  const opener = path.join(dir, 'opener.sh');
  fs.writeFileSync(opener, '#!/bin/sh\nprintf \'%s\\n\' "$@" >> "$KOVA_OPENER_LOG"\n', { mode: 0o755 });
  const server = await startUpdateServer();
  let network;
  const h = await openNativePage({
    home,
    autoUpdateCheck: clock,
    env: { XDG_CACHE_HOME: cache, KOVA_OPENER: opener, KOVA_OPENER_LOG: openerLog },
    prepare: async (context) => {
      if (clock) await pauseClock(context);
      network = await answerUpdateRequests(context);
      await seedStorage(context, storage);
    }
  }).catch(async (e) => {
    await server.close();
    throw e;
  });
  const manifestUrl = server.url + '/kovabackup/latest.json';
  if (pointAtServer) await h.page.evaluate((url) => UPDATE_SERVERS.splice(0, UPDATE_SERVERS.length, url), manifestUrl);
  const close = h.close;
  return Object.assign(h, {
    updates: server,
    manifestUrl,
    fallback: network,
    packagesDir: path.join(cache, 'kovabackup', 'updates'),
    opened: () => (fs.existsSync(openerLog) ? fs.readFileSync(openerLog, 'utf8').split('\n').filter(Boolean) : []),
    // The update server goes first: a download it still holds then fails,
    // and kova-harness can end.
    async close() {
      await server.close();
      await close();
    }
  });
}

const checked = (page) => page.waitForFunction(() => !document.getElementById('btn-recheck-update').disabled &&
  document.getElementById('update-spinner').classList.contains('hidden'));
const progressLabel = (page, label) => page.waitForFunction((l) =>
  document.getElementById('update-progress-label').textContent.startsWith(l), label);

test('check, download with progress, Open Folder and Install Now through the native side', async () => {
  const h = await openUpdatePage();
  try {
    const { page, server, updates } = h;
    const bytes = crypto.randomBytes(3 * MIB);
    const packageUrl = updates.url + '/pool/' + PACKAGE;
    updates.set('/kovabackup/latest.json', { body: { version: 'v1.2.0', notes: '• Faster\n• Safer', releaseDate: '2025-02-01',
      platforms: { windows: 'https://example.invalid/setup.exe', linux: packageUrl } } });
    const held = updates.holdPackage('/pool/' + PACKAGE, bytes, MIB);

    await page.click('#nav-btn-updates');
    await checked(page);
    let state = await dialogState(page);
    assert.deepEqual([state.headline, state.detail, state.buttons, state.pill], ['New Version Available: v1.2.0',
      'An official update is ready for download from ' + h.manifestUrl + '.', ['btn-download-update'], 'Update v1.2.0 Available']);
    // The native side fetched the manifest with the page's time stamp and its headers.
    const fetches = server.callsOf('fetch_update_manifest');
    assert.equal(fetches.length, 1);
    assert.match(fetches[0].args.url, new RegExp('^' + h.manifestUrl.replace(/[.?]/g, '\\$&') + '\\?t=\\d+$'));
    const asked = updates.requestsOf('/kovabackup/latest.json');
    assert.deepEqual([asked.length, asked[0].headers.accept, asked[0].query.t], [1, 'application/json', fetches[0].args.url.split('t=')[1]]);

    await page.click('#btn-download-update');
    // The first mebibyte has arrived and the native side has reported it.
    await page.waitForFunction(() => document.getElementById('update-progress-transferred').textContent === '1.00 MB / 3.00 MB');
    state = await dialogState(page);
    assert.deepEqual(state.progress, ['Downloading update package...', '33%', '33%', '1.00 MB / 3.00 MB']);
    assert.match(state.speed, /^\d+\.\d MB\/s$/);
    assert.deepEqual([state.buttons, state.recheckEnabled], [[], false]);
    // A second request while one runs is ignored.
    await page.evaluate(() => startUpdateDownload(false));
    held.release();
    await progressLabel(page, '✅');
    state = await dialogState(page);
    assert.deepEqual(state.progress, ['✅ Update downloaded and verified successfully!', '100%', '100%', '3.00 MB / 3.00 MB']);
    assert.deepEqual([state.buttons, state.recheckEnabled, state.pill, state.status], [['btn-update-open-folder', 'btn-install-update'],
      true, '🚀 Update Ready: Click to Install', 'Status: Ready to start backup']);
    const downloads = server.callsOf('download_update_installer');
    const packagePath = path.join(h.packagesDir, PACKAGE);
    assert.deepEqual(downloads.map((c) => [c.args, c.outcome]), [[{ url: packageUrl, filename: PACKAGE }, { ok: packagePath }]]);
    assert.ok(fs.readFileSync(packagePath).equals(bytes));
    assert.equal(await page.evaluate(() => downloadedUpdatePath), packagePath);

    await page.click('#btn-update-open-folder');
    await eventually(() => h.opened().length === 1, 'the opener to be called');
    assert.deepEqual(h.opened(), [h.packagesDir]);

    // Install Now opens the package; Cancel keeps the application running.
    await page.click('#btn-install-update');
    await page.waitForFunction(() => window.__kovaTest.questions.length === 1);
    assert.equal(await page.evaluate(() => window.__kovaTest.questions[0]),
      'The installer has launched in the background.\n\nWould you like to close KovaBackup now so the update can complete?');
    assert.deepEqual(server.callsOf('launch_installer').map((c) => [c.args, c.outcome]), [[{ path: packagePath }, { ok: null }]]);
    await eventually(() => h.opened().length === 2, 'the package to be opened');
    assert.deepEqual(h.opened(), [h.packagesDir, packagePath]);
    assert.equal(server.callsOf('exit_app').length, 0);

    // OK quits.
    await page.evaluate(() => window.__kovaTest.confirmAnswers.push(true));
    await page.click('#btn-install-update');
    assert.equal(await h.harness.exited, 0);
    assert.equal(server.callsOf('exit_app').length, 1);
    assert.deepEqual([h.errors, h.refused], [[], []]);
  } finally {
    await h.close();
  }
});

test('failures: a failed download can be tried again, its error is shown as text, a failed launch says so', async () => {
  const h = await openUpdatePage();
  try {
    const { page, updates } = h;
    const manifest = (downloadUrl) => updates.set('/kovabackup/latest.json', { body: { version: '1.2.0', downloadUrl } });
    const hostile = 'http://evil.example/<img src=x onerror="window.__pwned=1">.deb';
    const rows = [
      [updates.url + '/missing.deb', 'Download failed: Download server returned HTTP 404'],
      [hostile, 'Download failed: Download address must use HTTPS: ' + hostile]
    ];
    for (const [url, label] of rows) {
      manifest(url);
      await page.evaluate(() => openUpdateModal());
      await checked(page);
      await page.click('#btn-download-update');
      await progressLabel(page, 'Download failed');
      const state = await dialogState(page);
      assert.deepEqual([state.progress[0], state.buttons, state.recheckEnabled, state.pill],
        [label, ['btn-download-update'], true, 'Update v1.2.0 Available'], url);
      assert.ok(state.failed, url);
    }
    assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#update-modal img').length, window.__pwned]), [0, undefined]);

    // Again, from a server that has the package.
    const bytes = crypto.randomBytes(2000);
    updates.set('/ok/' + PACKAGE, { body: bytes });
    manifest(updates.url + '/ok/' + PACKAGE);
    await page.click('#btn-recheck-update');
    await checked(page);
    await page.click('#btn-download-update');
    await progressLabel(page, '✅');
    assert.equal((await dialogState(page)).failed, false);
    const packagePath = path.join(h.packagesDir, PACKAGE);
    assert.ok(fs.readFileSync(packagePath).equals(bytes));

    // The package is gone before Install Now: the message says where to look.
    fs.rmSync(packagePath);
    await page.click('#btn-install-update');
    await page.waitForFunction(() => window.__kovaTest.messages.length === 1);
    assert.deepEqual(await page.evaluate(() => [window.__kovaTest.messages, window.__kovaTest.questions]), [[
      'Could not launch installer automatically:\nInstaller file not found at: ' + packagePath +
      "\n\nYou can click 'Open Folder' and launch it manually."], []]);
    assert.deepEqual(h.refused, []);
  } finally {
    await h.close();
  }
});

test('sources that fail: the fallback is asked by the page itself; with none left, the check says it failed', async () => {
  const h = await openUpdatePage();
  try {
    const { page, server, updates, fallback } = h;
    const closed = http.createServer();
    await new Promise((resolve) => closed.listen(0, '127.0.0.1', resolve));
    const unreachable = 'http://127.0.0.1:' + closed.address().port + '/kovabackup/latest.json';
    await new Promise((resolve) => closed.close(resolve));
    const release = { tag_name: 'v1.4.0', body: 'Release notes', published_at: '2025-04-01T10:00:00Z',
      assets: [{ name: 'k.zip', browser_download_url: 'https://gh.example/k.zip' }, { name: 'k.deb', browser_download_url: 'https://gh.example/k.deb' }] };
    const bigManifest = JSON.stringify({ version: '9.0', notes: 'x'.repeat(2 * MIB) });
    const rows = [
      // manifest reply (or an address nothing answers), fallback reply, headline, the native side's error
      [{ status: 404, body: '' }, release, 'New Version Available: v1.4.0', /^Update server returned HTTP 404$/],
      [{ body: 'not json {' }, release, 'New Version Available: v1.4.0', null],
      [{ body: '' }, release, 'New Version Available: v1.4.0', null],
      [{ body: JSON.stringify({ notes: 'no version', downloadUrl: updates.url + '/x.deb' }) }, release, 'New Version Available: v1.4.0', null],
      [{ body: Buffer.from([0x7b, 0xff, 0x7d]) }, release, 'New Version Available: v1.4.0', /^Invalid UTF-8 in update manifest: /],
      [{ body: bigManifest }, release, 'New Version Available: v1.4.0', /^Update manifest response exceeded maximum size$/],
      [unreachable, release, 'New Version Available: v1.4.0', /^Failed to connect to update server: /],
      [unreachable, null, 'Could Not Reach the Update Server', /^Failed to connect to update server: /],
      [{ status: 404, body: '' }, null, 'Could Not Reach the Update Server', /^Update server returned HTTP 404$/]
    ];
    for (const [manifest, releaseDoc, headline, nativeError] of rows) {
      const label = typeof manifest === 'string' ? manifest : String(manifest.body).slice(0, 40);
      if (typeof manifest === 'string') {
        await page.evaluate((url) => UPDATE_SERVERS.splice(0, 1, url), manifest);
      } else {
        await page.evaluate((url) => UPDATE_SERVERS.splice(0, 1, url), h.manifestUrl);
        updates.set('/kovabackup/latest.json', manifest);
      }
      fallback.replies.fallback = releaseDoc ? { body: releaseDoc } : null;
      const fallbackBefore = fallback.seen.length;
      const fetchesBefore = server.callsOf('fetch_update_manifest').length;
      await page.evaluate(() => openUpdateModal());
      await checked(page);
      const state = await dialogState(page);
      assert.equal(state.headline, headline, label);
      assert.deepEqual(fallback.seen.slice(fallbackBefore).map(([, accept]) => accept), ['application/vnd.github.v3+json'], label);
      const outcome = server.callsOf('fetch_update_manifest').slice(fetchesBefore).map((c) => c.outcome);
      assert.equal(outcome.length, 1, label);
      if (nativeError) assert.match(outcome[0].err, nativeError, label);
      else assert.ok('ok' in outcome[0], label);
      if (releaseDoc) {
        assert.deepEqual([state.detail, state.pill, await page.evaluate(() => cachedUpdateInfo.downloadUrl)],
          ['An official update is ready for download from https://github.com/kovabackup/kovabackup.', 'Update v1.4.0 Available',
            'https://gh.example/k.deb'], label);
      } else {
        // The native side's reason is named; the pill of the earlier update stays.
        assert.deepEqual([state.detail, state.pill, state.buttons], ['The update check at updates.kovabackup.com/kovabackup failed: ' +
          outcome[0].err + '. Check the connection and try again.', 'Update v1.4.0 Available', []], label);
      }
    }
    assert.deepEqual(await page.evaluate(() => [window.__kovaTest.messages, window.__kovaTest.questions]), [[], []]);
    assert.deepEqual([h.errors, h.refused], [[], []]);
  } finally {
    await h.close();
  }
});

test('automatic download: the silent check downloads in the background, once, and the pill and bottom bar say so', async () => {
  const h = await openUpdatePage({ clock: true, storage: { kova_auto_download_update: 'true' } });
  try {
    const { page, server, updates } = h;
    const bytes = crypto.randomBytes(MIB + 4321);
    const packageUrl = updates.url + '/pool/' + PACKAGE;
    updates.set('/kovabackup/latest.json', { body: { version: '1.2.0', platforms: { linux: { installer: packageUrl } } } });
    const held = updates.holdPackage('/pool/' + PACKAGE, bytes, 1000);
    const checks = await watchUpdateChecks(page);
    await page.clock.runFor(2500);
    await checks.finished(1);
    assert.ok(await page.evaluate(() => isUpdateDownloading));
    // A second silent check while the package downloads starts no second download.
    await page.evaluate(() => runCheckForUpdates(true));
    await checks.finished(2);
    held.release();
    await page.waitForFunction(() => downloadedUpdatePath !== null && !isUpdateDownloading);
    const state = await dialogState(page);
    assert.deepEqual([state.open, state.progress, state.pill, state.status], [false, null, '🚀 Update Ready: Click to Install',
      'Update v1.2.0 downloaded in background. Click topbar to install.']);
    assert.deepEqual(server.callsOf('download_update_installer').map((c) => c.args), [{ url: packageUrl, filename: PACKAGE }]);
    assert.ok(fs.readFileSync(path.join(h.packagesDir, PACKAGE)).equals(bytes));

    // The pill opens the dialog, whose check offers the downloaded package.
    await page.click('#topbar-update-pill');
    await checked(page);
    const shown = await dialogState(page);
    assert.deepEqual([shown.open, shown.headline, shown.buttons], [true, 'New Version Available: v1.2.0',
      ['btn-update-open-folder', 'btn-install-update']]);
    assert.deepEqual([h.errors, h.refused], [[], []]);
  } finally {
    await h.close();
  }
});

test('the real addresses: the native request goes to the update server, the fallback to the service, both stopped before the network', async () => {
  const h = await openUpdatePage({ pointAtServer: false });
  try {
    const { page, server, fallback } = h;
    await page.evaluate(() => openUpdateModal());
    await checked(page);
    assert.equal((await dialogState(page)).headline, 'Could Not Reach the Update Server');
    const fetches = server.callsOf('fetch_update_manifest');
    assert.match(fetches[0].args.url, /^https:\/\/updates\.kovabackup\.com\/kovabackup\/latest\.json\?t=\d+$/);
    assert.ok('err' in fetches[0].outcome);
    // The only outside address the native side tried, refused by the tests' proxy.
    assert.deepEqual(h.refused, ['updates.kovabackup.com:443']);
    assert.deepEqual(fallback.seen.map(([, accept]) => accept), ['application/vnd.github.v3+json']);
  } finally {
    await h.close();
  }
});
