// The update checker in the browser preview: the version rule, the manifest
// and fallback readings and the preferences as tables of cases; the dialog,
// the pill and the timers driven as a user would, with the page's clock under
// the test's control. The update server and the fallback service are never
// reached: their requests are answered inside the browser.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPreviewPage } = require('./support');

const { MANIFEST, FALLBACK, PAUSED_AT, pauseClock, seedStorage, answerUpdateRequests, watchUpdateChecks,
  updateDialogState: dialogState } = require('./support/update_page');

const BASE = 'https://updates.kovabackup.com';
const TODAY = '2025-03-04';
const FOUR_HOURS = 4 * 60 * 60 * 1000;
const FAILED = 'Could Not Reach the Update Server';
const DEFAULT_NOTES = '• Linux backup engine improvements\n• Bug fixes and performance enhancements';

// The preview with the preferences of `storage`, its clock paused and the
// update requests answered by the test (`h.network`).
async function openUpdatePreview({ url = 'index.html', storage = {} } = {}) {
  let network;
  const h = await openPreviewPage({
    url,
    autoUpdateCheck: true,
    prepare: async (context) => {
      await pauseClock(context);
      network = await answerUpdateRequests(context, { manifest: true });
      await seedStorage(context, storage);
    }
  });
  h.network = network;
  return h;
}

const { mismatches } = require('./support/tables');

// The parts of the dialog a check draws (the download's figures and the bottom bar aside).
async function checkState(page) {
  const { speed, failed, status, ...drawn } = await dialogState(page);
  return drawn;
}

let preview;
test.before(async () => { preview = await openUpdatePreview(); });
test.after(async () => { if (preview) await preview.close(); });

test('compareVersions: numeric parts, one leading v, missing parts count as 0', async () => {
  const rows = [
    [['1.2', '1.2.0'], 0], [['v1.10', '1.9'], 1], [['1.1', '1.1.2'], -1], [['1.1.10', '1.1.2'], 1],
    [['1.1.2.0', '1.1.2'], 0], [['V2', 'v2.0.0'], 0], [[' v1.2 ', '1.2'], 0], [['2', '10'], -1],
    [['1.2a.3', '1.2.3'], 0], [['x.1', '0.1'], 0], [['1..2', '1.0.2'], 0], [['1.2.3-beta', '1.2.3'], 0],
    [[undefined, ''], 0], [[null, '0.0'], 0], [['', '0.0.1'], -1], [['vv1', '0'], 0], [['1.-1', '1.0'], 0],
    [['10.0.0', '9.99.99'], 1], [['1.1.2', '1.1.2'], 0]
  ];
  assert.deepEqual(await mismatches(preview.page, 'compareVersions', rows), []);
});

test('the update server, its label and the fallback are fixed in one place', async () => {
  assert.deepEqual(await preview.page.evaluate(() => [UPDATE_SERVERS, UPDATE_SERVER_LABEL, UPDATE_FALLBACK_RELEASE_URL,
    UPDATE_FALLBACK_REPOSITORY_URL, defaultInstallerUrl('1.2.0'), upToDateInfo().downloadUrl,
    document.getElementById('update-source-host').textContent]), [
    [MANIFEST], 'updates.kovabackup.com/kovabackup', FALLBACK, 'https://github.com/kovabackup/kovabackup',
    BASE + '/kovabackup/releases/linux/kova-backup_1.2.0_amd64.deb', BASE + '/kovabackup/releases/linux', 'updates.kovabackup.com'
  ]);
  const rows = [
    [[MANIFEST, 1741064767000], MANIFEST + '?t=1741064767000'],
    [[MANIFEST + '?channel=stable', 5], MANIFEST + '?channel=stable&t=5']
  ];
  assert.deepEqual(await mismatches(preview.page, 'withTimestamp', rows), []);
});

// Each row: a manifest and what differs from an update to it with the defaults.
test('manifest readings: version, package address, notes and date', async () => {
  const deb = (v) => BASE + '/kovabackup/releases/linux/kova-backup_' + v + '_amd64.deb';
  const rows = [
    [{ version: 'v1.2.0' }, { latestVersion: '1.2.0', downloadUrl: deb('1.2.0') }],
    [{ tag_name: 'V1.3' }, { latestVersion: '1.3', downloadUrl: deb('1.3') }],
    [{ version: '', tag_name: '1.4' }, { latestVersion: '1.4', downloadUrl: deb('1.4') }],
    [{ version: 1.5 }, { latestVersion: '1.5', downloadUrl: deb('1.5') }],
    [{ version: '1.1.2' }, { hasUpdate: false, latestVersion: '1.1.2', downloadUrl: deb('1.1.2') }],
    [{ version: '1.1.2.0' }, { hasUpdate: false, latestVersion: '1.1.2.0', downloadUrl: deb('1.1.2.0') }],
    [{ version: '1.1.10' }, { latestVersion: '1.1.10', downloadUrl: deb('1.1.10') }],
    [{ version: '2.0', platforms: { linux: 'https://cdn.example.org/k.deb' }, downloadUrl: 'https://other/x' },
      { latestVersion: '2.0', downloadUrl: 'https://cdn.example.org/k.deb' }],
    [{ version: '2.0', platforms: { linux: { installer: 'https://a/i.deb', portable: 'https://a/p.tar' } } },
      { latestVersion: '2.0', downloadUrl: 'https://a/i.deb' }],
    [{ version: '2.0', platforms: { linux: { installer: '', portable: '', downloadUrl: 'https://a/d.deb' } } },
      { latestVersion: '2.0', downloadUrl: 'https://a/d.deb' }],
    [{ version: '2.0', platforms: { windows: 'https://a/setup.exe', linux: {} }, download_url: 'https://a/y.deb' },
      { latestVersion: '2.0', downloadUrl: 'https://a/y.deb' }],
    [{ version: '2.0', platforms: { windows: { installer: 'https://a/setup.exe' } } }, { latestVersion: '2.0', downloadUrl: deb('2.0') }],
    // The base address's old "/releases/" folder moves under "/kovabackup/releases/"; other hosts stay.
    [{ version: '2.0', downloadUrl: BASE + '/releases/linux/k.deb' }, { latestVersion: '2.0', downloadUrl: BASE + '/kovabackup/releases/linux/k.deb' }],
    [{ version: '2.0', platforms: { linux: BASE + '/releases/k.deb' } }, { latestVersion: '2.0', downloadUrl: BASE + '/kovabackup/releases/k.deb' }],
    [{ version: '2.0', downloadUrl: 'https://mirror.example.org/releases/k.deb' },
      { latestVersion: '2.0', downloadUrl: 'https://mirror.example.org/releases/k.deb' }],
    [{ version: '2.0', downloadUrl: BASE + '.evil.example/releases/k.deb' },
      { latestVersion: '2.0', downloadUrl: BASE + '.evil.example/releases/k.deb' }],
    [{ version: '2.0', notes: 'a\nb', body: 'B', description: 'D', releaseDate: '2025-01-02', release_date: 'x' },
      { latestVersion: '2.0', downloadUrl: deb('2.0'), releaseNotes: 'a\nb', releaseDate: '2025-01-02' }],
    [{ version: '2.0', notes: '', body: '', description: 'D', releaseDate: '', release_date: 'June 5' },
      { latestVersion: '2.0', downloadUrl: deb('2.0'), releaseNotes: 'D', releaseDate: 'June 5' }]
  ];
  const differences = await preview.page.evaluate(({ rows, today, notes }) => rows.map(([manifest, changes]) => {
    const expected = Object.assign({ hasUpdate: true, currentVersion: '1.1.2', platform: 'linux', releaseNotes: notes,
      releaseDate: today, server: 'https://srv/latest.json' }, changes);
    return [manifest, expected, updateInfoFromManifest(manifest, 'https://srv/latest.json', new Date(today + 'T23:59:59Z'))];
  }).filter(([, e, a]) => JSON.stringify(e, Object.keys(e).sort()) !== JSON.stringify(a, Object.keys(a || {}).sort())), { rows, today: TODAY, notes: DEFAULT_NOTES });
  assert.deepEqual(differences, []);
  // No version, no manifest.
  assert.deepEqual(await preview.page.evaluate(() => [{}, { version: '' }, { version: 'v' }, { version: {} }, { notes: 'n' }, null, [], 'x']
    .map((m) => updateInfoFromManifest(m, 's', new Date()))), [null, null, null, null, null, null, null, null]);
});

test('fallback release readings: the first .deb, else the first asset, else the release page', async () => {
  const repo = 'https://github.com/kovabackup/kovabackup';
  const asset = (name, url) => ({ name, browser_download_url: url });
  const rows = [
    [{ tag_name: 'v1.2.0', assets: [asset('k.msi', 'u/k.msi'), asset('k.zip', 'u/k.zip'), asset('k.deb', 'u/k.deb')] },
      { latestVersion: '1.2.0', downloadUrl: 'u/k.deb' }],
    [{ tag_name: '1.2.0', assets: [asset('k.msi', 'u/k.msi'), asset('k.zip', 'u/k.zip')] }, { latestVersion: '1.2.0', downloadUrl: 'u/k.msi' }],
    [{ tag_name: '1.2.0', assets: [asset('k.rpm', 'u/k.rpm'), { name: 'k.deb' }, asset('k2.deb', 'u/k2.deb')] },
      { latestVersion: '1.2.0', downloadUrl: 'u/k2.deb' }],
    [{ tag_name: '1.2.0', assets: [{ name: 'k.deb' }], html_url: 'h' }, { latestVersion: '1.2.0', downloadUrl: 'h' }],
    [{ tag_name: '1.2.0', assets: [], html_url: 'h' }, { latestVersion: '1.2.0', downloadUrl: 'h' }],
    [{ tag_name: '1.2.0' }, { latestVersion: '1.2.0', downloadUrl: repo + '/releases/latest' }],
    [{ tag_name: '  V1.3  ', body: 'notes\nhere', published_at: '2025-05-06T07:08:09Z' },
      { latestVersion: '1.3', downloadUrl: repo + '/releases/latest', releaseNotes: 'notes\nhere', releaseDate: '2025-05-06' }],
    [{ tag_name: '', html_url: 'h' }, { hasUpdate: false, latestVersion: '1.1.2', downloadUrl: 'h' }],
    [{}, { hasUpdate: false, latestVersion: '1.1.2', downloadUrl: repo + '/releases/latest' }],
    [{ tag_name: '1.1.1' }, { hasUpdate: false, latestVersion: '1.1.1', downloadUrl: repo + '/releases/latest' }]
  ];
  const differences = await preview.page.evaluate(({ rows, today, repo }) => rows.map(([release, changes]) => {
    const expected = Object.assign({ hasUpdate: true, currentVersion: '1.1.2', platform: 'linux',
      releaseNotes: '• Release available on GitHub', releaseDate: today, server: repo }, changes);
    return [release, expected, updateInfoFromRelease(release, new Date(today + 'T00:00:00Z'))];
  }).filter(([, e, a]) => JSON.stringify(e, Object.keys(e).sort()) !== JSON.stringify(a, Object.keys(a || {}).sort())), { rows, today: TODAY, repo });
  assert.deepEqual(differences, []);
});

test('the folder of a downloaded package: a backslash separates only on a platform that says so', async () => {
  const rows = [
    [['/home/ann/.cache/kovabackup/updates/kova-backup_1.2.0_amd64.deb', '/'], '/home/ann/.cache/kovabackup/updates'],
    [['/home/a\\b/kova.deb', '/'], '/home/a\\b'],
    [['C:\\Users\\ann\\Temp\\KovaBackup_Updates\\setup.exe', '\\'], 'C:/Users/ann/Temp/KovaBackup_Updates'],
    [['/kova.deb', '/'], '/'],
    [['kova.deb', '/'], null],
    [['a\\kova.deb', '/'], null]
  ];
  assert.deepEqual(await mismatches(preview.page, 'updateFolderOf', rows), []);
});

test('preferences: automatic checking on unless exactly false, downloading off unless exactly true', async () => {
  const page = preview.page;
  const rows = [[null, true, false], ['true', true, true], ['false', false, false], ['False', true, false],
    ['', true, false], ['0', true, false], ['yes', true, false], ['TRUE', true, false]];
  for (const [stored, check, download] of rows) {
    const shown = await page.evaluate((v) => {
      for (const key of ['kova_auto_check_update', 'kova_auto_download_update']) {
        if (v === null) localStorage.removeItem(key); else localStorage.setItem(key, v);
      }
      openSettingsModal();  // refreshes the update dialog's switches too
      closeAllModals();
      return [document.getElementById('modal-auto-check-update').checked, document.getElementById('modal-auto-download-update').checked];
    }, stored);
    assert.deepEqual(shown, [check, download], String(stored));
  }
  // The switches store exactly 'true' or 'false'.
  await page.evaluate(() => { localStorage.setItem('kova_auto_check_update', 'yes'); localStorage.removeItem('kova_auto_download_update'); });
  preview.network.replies.manifest = { body: { version: '1.1.2' } };
  await page.click('#nav-btn-updates');
  const stored = () => page.evaluate(() => [localStorage.getItem('kova_auto_check_update'), localStorage.getItem('kova_auto_download_update')]);
  await page.click('label:has(#modal-auto-check-update)');
  assert.deepEqual(await stored(), ['false', null]);
  await page.click('label:has(#modal-auto-download-update)');
  assert.deepEqual(await stored(), ['false', 'true']);
  await page.click('label:has(#modal-auto-check-update)');
  await page.click('label:has(#modal-auto-download-update)');
  assert.deepEqual(await stored(), ['true', 'false']);
  await page.waitForFunction(() => !document.getElementById('btn-recheck-update').disabled);
  await page.evaluate(() => closeUpdateModal());
});

test('a visible check: checking, an update found, then the latest version', async () => {
  const page = preview.page;
  let answer;
  preview.network.replies.manifest = { hold: new Promise((resolve) => { answer = resolve; }),
    body: { version: 'v1.2.0', notes: '• One\n• Two', releaseDate: '2025-02-28', platforms: { linux: 'https://dl.example.org/k.deb' } } };
  const before = preview.network.seen.length;
  await page.click('#nav-btn-updates');
  assert.deepEqual(await checkState(page), {
    open: true, spinner: true, icon: null, headline: 'Checking for updates…', detail: 'Querying updates.kovabackup.com/kovabackup...',
    comparison: null, notes: null, progress: null, buttons: [], recheckEnabled: false, pill: null
  });
  answer();
  await page.waitForFunction(() => !document.getElementById('btn-recheck-update').disabled);
  assert.deepEqual(await checkState(page), {
    open: true, spinner: false, icon: '🚀', headline: 'New Version Available: v1.2.0',
    detail: 'An official update is ready for download from ' + MANIFEST + '.',
    comparison: ['Installed: v1.1.2', 'Latest: v1.2.0'], notes: ['Released: 2025-02-28', '• One\n• Two'], progress: null,
    buttons: ['btn-download-update'], recheckEnabled: true, pill: 'Update v1.2.0 Available'
  });
  const now = await page.evaluate(() => Date.now());
  assert.deepEqual(preview.network.seen.slice(before), [[MANIFEST + '?t=' + now, 'application/json']]);
  assert.deepEqual(await page.evaluate(() => cachedUpdateInfo.downloadUrl), 'https://dl.example.org/k.deb');
  // Notes keep their line breaks on screen.
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('update-release-notes')).whiteSpace), 'pre-wrap');

  preview.network.replies.manifest = { body: { version: '1.1.2', notes: 'n' } };
  await page.click('#btn-recheck-update');
  await page.waitForFunction(() => document.getElementById('update-icon-badge').textContent === '✅');
  assert.deepEqual(await checkState(page), {
    open: true, spinner: false, icon: '✅', headline: "You're Running the Latest Version!",
    detail: 'KovaBackup v1.1.2 is currently the newest release available on updates.kovabackup.com/kovabackup.',
    comparison: null, notes: null, progress: null, buttons: [], recheckEnabled: true, pill: null
  });
  await page.click('#update-modal .btn-dialog-secondary');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('update-modal').classList.contains('hidden'),
    Array.from(document.querySelectorAll('.nav-rail-btn.active')).map((b) => b.id)]), [true, ['nav-btn-home']]);
});

test('the fallback: asked when the manifest fails or names no version; with nothing, the check says it failed', async () => {
  const page = preview.page;
  const release = { tag_name: 'v1.4.0', body: 'From the release', published_at: '2025-04-01T10:00:00Z',
    assets: [{ name: 'k.zip', browser_download_url: 'https://gh.example/k.zip' }, { name: 'k.deb', browser_download_url: 'https://gh.example/k.deb' }] };
  const rows = [
    // manifest reply, fallback reply, what the dialog then says
    [{ status: 404, body: {} }, { body: release }, 'New Version Available: v1.4.0'],
    [{ body: 'not json {' }, { body: release }, 'New Version Available: v1.4.0'],
    [{ body: { notes: 'no version here', downloadUrl: 'https://x/y.deb' } }, { body: release }, 'New Version Available: v1.4.0'],
    [null, { body: release }, 'New Version Available: v1.4.0'],
    [null, { status: 500, body: {} }, FAILED],
    [null, { body: 'garbage' }, FAILED],
    [{ body: { notes: 'no version here' } }, null, FAILED],
    [null, null, FAILED],
    [{ body: { version: '1.3.0' } }, { body: release }, 'New Version Available: v1.3.0']
  ];
  const alerts = [];
  const onDialog = (d) => { alerts.push(d.message()); d.dismiss(); };
  page.on('dialog', onDialog);
  try {
    for (const [manifest, fallback, headline] of rows) {
      Object.assign(preview.network.replies, { manifest, fallback });
      const before = preview.network.seen.length;
      const pillBefore = (await dialogState(page)).pill;
      await page.evaluate(() => openUpdateModal());
      await page.waitForFunction(() => !document.getElementById('btn-recheck-update').disabled);
      const state = await dialogState(page);
      const label = JSON.stringify([manifest, fallback]);
      assert.equal(state.headline, headline, label);
      const asked = preview.network.seen.slice(before);
      const fallbackAsked = headline !== 'New Version Available: v1.3.0';
      assert.deepEqual(asked.map(([u, accept]) => [u.split('?')[0], accept]),
        [[MANIFEST, 'application/json']].concat(fallbackAsked ? [[FALLBACK, 'application/vnd.github.v3+json']] : []), label);
      if (headline === 'New Version Available: v1.4.0') {
        assert.equal(state.detail, 'An official update is ready for download from https://github.com/kovabackup/kovabackup.', label);
        assert.deepEqual(state.notes, ['Released: 2025-04-01', 'From the release'], label);
        assert.equal(await page.evaluate(() => cachedUpdateInfo.downloadUrl), 'https://gh.example/k.deb', label);
      }
      if (headline === FAILED) {
        // Nobody said this version is the latest: the check says it failed, and
        // what an earlier check found (the pill) stays.
        assert.equal(state.icon, '⚠️', label);
        assert.match(state.detail, /^The update check at updates\.kovabackup\.com\/kovabackup failed: .+\. Check the connection and try again\.$/, label);
        assert.deepEqual([state.pill, state.buttons, state.comparison, state.notes], [pillBefore, [], null, null], label);
        assert.equal(await page.getAttribute('#nav-btn-updates', 'title'),
          'Check for Updates (the last check could not reach the update server)', label);
      }
    }
    assert.deepEqual(alerts, []);
  } finally {
    page.off('dialog', onDialog);
    await page.evaluate(() => closeUpdateModal());
  }
});

test('text from the network is shown as text: markup in notes, version and date runs nothing', async () => {
  const page = preview.page;
  const notes = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>\n<b>bold</b> & "quoted"';
  const version = '1.9.0<img src=y onerror="window.__pwned=3">';
  const date = '<svg onload="window.__pwned=4"></svg>2025';
  preview.network.replies.manifest = { body: { version, notes, releaseDate: date } };
  await page.evaluate(() => openUpdateModal());
  await page.waitForFunction(() => !document.getElementById('btn-recheck-update').disabled);
  const state = await dialogState(page);
  assert.equal(state.headline, 'New Version Available: v' + version);
  assert.deepEqual(state.comparison, ['Installed: v1.1.2', 'Latest: v' + version]);
  assert.deepEqual(state.notes, ['Released: ' + date, notes]);
  assert.equal(state.pill, 'Update v' + version + ' Available');
  // Nothing was made of the markup: no element inside the dialog or the pill, no script ran.
  assert.deepEqual(await page.evaluate(() => [
    document.querySelectorAll('#update-modal img, #update-modal script, #update-modal svg, #update-modal b, #topbar-update-pill img').length,
    window.__pwned]), [0, undefined]);
  await page.evaluate(() => closeUpdateModal());
});

test('timers: a silent check 2500 ms after start and every 4 hours, only while automatic checking is on', async () => {
  const h = await openUpdatePreview();
  try {
    const { page, network } = h;
    network.replies.manifest = { body: { version: '1.2.0' } };
    const checks = await watchUpdateChecks(page);
    const silentTimes = async () => (await checks.started()).filter(([silent]) => silent).map(([, time]) => time);
    const manifestTimes = () => network.seen.filter(([u]) => u.startsWith(MANIFEST)).map(([u]) => Number(u.split('?t=')[1]));

    await page.clock.runFor(2499);
    assert.deepEqual(await silentTimes(), []);
    await page.clock.runFor(1);
    await checks.finished(1);
    assert.deepEqual([await silentTimes(), manifestTimes()], [[PAUSED_AT + 2500], [PAUSED_AT + 2500]]);
    // Silent: the pill, never the dialog.
    assert.deepEqual(await dialogState(page).then((s) => [s.open, s.pill]), [false, 'Update v1.2.0 Available']);

    // The 4-hour timer runs from the page's start.
    await page.clock.runFor(FOUR_HOURS - 2500 - 1);
    assert.equal((await silentTimes()).length, 1);
    await page.clock.runFor(1);
    await checks.finished(2);
    assert.deepEqual([(await silentTimes())[1], manifestTimes()[1]], [PAUSED_AT + FOUR_HOURS, PAUSED_AT + FOUR_HOURS]);

    // Turning the switch off stops the timer; on restarts it, without a check at once.
    await page.evaluate(() => openUpdateModal());
    await checks.finished(3);
    await page.click('label:has(#modal-auto-check-update)');
    await page.clock.runFor(2 * FOUR_HOURS);
    assert.equal((await silentTimes()).length, 2);
    await page.click('label:has(#modal-auto-check-update)');
    await page.evaluate(() => closeUpdateModal());
    const switchedOn = await page.evaluate(() => Date.now());
    await page.clock.runFor(FOUR_HOURS - 1);
    assert.equal((await silentTimes()).length, 2);
    await page.clock.runFor(1);
    await checks.finished(4);
    assert.deepEqual((await silentTimes()).slice(2), [switchedOn + FOUR_HOURS]);

    // A tick looks at the stored preference: switched off elsewhere, it checks nothing.
    await page.evaluate(() => localStorage.setItem('kova_auto_check_update', 'false'));
    await page.clock.runFor(2 * FOUR_HOURS);
    assert.equal((await silentTimes()).length, 3);
    assert.deepEqual((await checks.started()).map(([silent]) => silent), [true, true, false, true]);
    assert.equal(manifestTimes().length, 4);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('a silent check that reaches nothing says so quietly: no dialog, no claim, the rail button\'s tooltip', async () => {
  const h = await openUpdatePreview();
  try {
    const { page, network } = h;
    const checks = await watchUpdateChecks(page);
    const alerts = [];
    page.on('dialog', (d) => { alerts.push(d.message()); d.dismiss(); });
    const tooltip = () => page.getAttribute('#nav-btn-updates', 'title');
    assert.equal(await tooltip(), 'Check for Updates');
    // Neither the update server nor the fallback answers.
    Object.assign(network.replies, { manifest: null, fallback: null });
    await page.clock.runFor(2500);
    await checks.finished(1);
    const quiet = await dialogState(page);
    assert.deepEqual([quiet.open, quiet.pill, quiet.status], [false, null, 'Status: Ready to start backup']);
    assert.equal(await tooltip(), 'Check for Updates (the last check could not reach the update server)');
    assert.equal(await page.evaluate(() => cachedUpdateInfo), null);
    // The next silent check gets through: the tooltip says nothing more.
    network.replies.manifest = { body: { version: '1.2.0' } };
    await page.clock.runFor(FOUR_HOURS - 2500);
    await checks.finished(2);
    assert.deepEqual([await tooltip(), (await dialogState(page)).pill], ['Check for Updates', 'Update v1.2.0 Available']);
    // A later silent failure leaves what was found in place.
    network.replies.manifest = null;
    await page.clock.runFor(FOUR_HOURS);
    await checks.finished(3);
    assert.deepEqual([(await dialogState(page)).pill, await page.evaluate(() => cachedUpdateInfo.latestVersion)],
      ['Update v1.2.0 Available', '1.2.0']);
    assert.deepEqual([alerts, h.errors], [[], []]);
  } finally {
    await h.close();
  }
});

test('with automatic checking off nothing is checked at all, and an update is only found by asking', async () => {
  const h = await openUpdatePreview({ storage: { kova_auto_check_update: 'false' } });
  try {
    const { page, network } = h;
    network.replies.manifest = { body: { version: '1.2.0' } };
    const checks = await watchUpdateChecks(page);
    await page.clock.runFor(3 * FOUR_HOURS);
    assert.deepEqual([await checks.started(), network.seen], [[], []]);
    assert.equal((await dialogState(page)).pill, null);
    assert.equal(await page.evaluate(() => updateIntervalTimer), null);
    await page.click('#nav-btn-updates');
    await checks.finished(1);
    assert.deepEqual(await dialogState(page).then((s) => [s.headline, s.pill]), ['New Version Available: v1.2.0', 'Update v1.2.0 Available']);
  } finally {
    await h.close();
  }
});

test('the preview downloads a sample package, then Install Now asks to quit', async () => {
  const page = preview.page;
  preview.network.replies.manifest = { body: { version: '1.2.0' } };
  const messages = [];
  let dialogSeen = null;
  const onDialog = (d) => {
    messages.push([d.type(), d.message()]);
    d.dismiss();
    if (dialogSeen) dialogSeen();
  };
  page.on('dialog', onDialog);
  try {
    // Before any download.
    await page.evaluate(() => installDownloadedUpdate());
    assert.deepEqual(messages.splice(0), [['alert', 'Please download the update package first.']]);

    await page.evaluate(() => openUpdateModal());
    await page.waitForFunction(() => !document.getElementById('btn-download-update').classList.contains('hidden'));
    await page.click('#btn-download-update');
    let state = await dialogState(page);
    assert.deepEqual([state.progress, state.buttons, state.recheckEnabled],
      [['Initializing package download...', '0%', '0%', '0.00 MB / 0.00 MB'], [], false]);
    await page.clock.runFor(80 * 6);
    state = await dialogState(page);
    assert.deepEqual([state.progress, state.speed], [['Downloading update package...', '50%', '50%', '15.00 MB / 30.00 MB'], '12.4 MB/s']);
    await page.clock.runFor(80 * 6);
    await page.waitForFunction(() => downloadedUpdatePath !== null);
    state = await dialogState(page);
    assert.deepEqual([state.progress.slice(0, 3), state.buttons, state.recheckEnabled, state.pill],
      [['✅ Update downloaded and verified successfully!', '100%', '100%'], ['btn-update-open-folder', 'btn-install-update'], true,
        '🚀 Update Ready: Click to Install']);
    assert.equal(await page.evaluate(() => downloadedUpdatePath),
      'C:\\Users\\demo\\AppData\\Local\\Temp\\KovaBackup_Updates\\kova-backup_1.2.0_amd64.deb');
    // The bottom bar speaks only of downloads made in the background.
    assert.equal(await page.textContent('#global-status-text'), 'Status: Ready to start backup');

    await page.click('#btn-install-update');
    await page.clock.runFor(499);
    assert.deepEqual(messages, []);
    const question = new Promise((resolve) => { dialogSeen = resolve; });
    await page.clock.runFor(1);
    await question;
    assert.deepEqual(messages.splice(0), [['confirm', 'The installer has launched in the background.\n\n' +
      'Would you like to close KovaBackup now so the update can complete?']]);
    // A later check that finds an update offers Install Now, not a new download.
    await page.click('#btn-recheck-update');
    await page.waitForFunction(() => !document.getElementById('btn-recheck-update').disabled);
    state = await dialogState(page);
    assert.deepEqual([state.buttons, state.pill], [['btn-update-open-folder', 'btn-install-update'], '🚀 Update Ready: Click to Install']);
    // With no update found the pill stays: the package is still there to install.
    preview.network.replies.manifest = { body: { version: '1.1.2' } };
    await page.click('#btn-recheck-update');
    await page.waitForFunction(() => document.getElementById('update-icon-badge').textContent === '✅');
    assert.equal((await dialogState(page)).pill, '🚀 Update Ready: Click to Install');
  } finally {
    page.off('dialog', onDialog);
    await page.evaluate(() => closeUpdateModal());
  }
});

test('URL hooks show each state of the dialog without asking any server', async () => {
  const cases = [
    ['#update-available', 0, { progress: null, speed: '0.0 MB/s', buttons: ['btn-download-update'], pill: 'Update v1.1.3 Available' }],
    ['#update-downloading', 100, { progress: ['Downloading update package...', '64%', '64%', '19.20 MB / 30.00 MB'], speed: '8.6 MB/s',
      buttons: [], pill: 'Update v1.1.3 Available' }],
    ['#update-ready', 100, { progress: ['✅ Update downloaded and verified successfully!', '100%', '100%', '30.00 MB / 30.00 MB'],
      speed: '9.1 MB/s', buttons: ['btn-update-open-folder', 'btn-install-update'], pill: '🚀 Update Ready: Click to Install' }]
  ];
  for (const [hash, wait, expected] of cases) {
    const h = await openUpdatePreview({ url: 'index.html' + hash });
    try {
      await h.page.clock.runFor(wait);
      if (wait) await h.page.waitForFunction((p) => document.getElementById('topbar-update-pill-text').textContent === p, expected.pill);
      const state = await dialogState(h.page);
      assert.deepEqual({ progress: state.progress, speed: state.speed, buttons: state.buttons, pill: state.pill }, expected, hash);
      assert.deepEqual([state.open, state.icon, state.headline, state.comparison],
        [true, '🚀', 'New Version Available: v1.1.3', ['Installed: v1.1.2', 'Latest: v1.1.3']], hash);
      assert.deepEqual(h.network.seen, [], hash);
    } finally {
      await h.close();
    }
  }
});
