// Destination defaults, folder pickers, profiles and restore on the real
// native side (kova-harness) and real folders.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openNativePage, waitForTree, writeTree, byAttribute, clickTreeBox, listFiles, openerRecorder } = require('./support');

const DEFAULT_PATTERNS = ['*.tmp', '~$*', '~*.*', 'node_modules/*', '.git/*', 'target/*', 'dist/*', '__pycache__/*',
  '*.bak', '*.swp', 'Thumbs.db', 'desktop.ini', '$RECYCLE.BIN'];
const HOSTILE_NAME = '<img src=x onerror=window.pwnName=1> "A" & it\'s';

let tmp;
let home;
let docs;
let music;
test.before(() => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kova-profiles-'));
  home = path.join(tmp, 'home');
  writeTree(home, { Documents: { 'a.txt': 'a'.repeat(10), skip: { 's.txt': 's' } }, Music: { 'm.txt': 'm'.repeat(4) } });
  docs = path.join(home, 'Documents');
  music = path.join(home, 'Music');
  process.env.KOVA_OPENER = openerRecorder(tmp).program;
});
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));

const values = (page, ids) => page.evaluate((ids) => ids.map((id) => document.getElementById(id).value), ids);

async function settled(page) {
  await page.waitForFunction(() => !/Calculating/.test(document.getElementById('stat-source-bytes').textContent));
}

test('destination defaults on mount points, and the native folder dialogs of each field', async () => {
  const answers = path.join(tmp, 'answers.txt');
  const picked = path.join(tmp, 'picked');
  fs.writeFileSync(answers, [JSON.stringify(picked + '//'), JSON.stringify('/'), 'null', JSON.stringify(tmp + '/back\\slash'), ''].join('\n'));
  const h = await openNativePage({ home, harnessArgs: ['--dialog-answers', answers] });
  try {
    const { page, server } = h;
    const drives = server.callsOf('list_drives')[0].outcome.ok;
    const drive = drives.find((d) => d.mount_point !== '/') || drives[0];
    // The top of the drive that holds the home folder is the system's: the
    // backup goes into the home folder there, elsewhere to the drive's top.
    const holds = (d) => home === d.mount_point || home.startsWith(d.mount_point.endsWith('/') ? d.mount_point : d.mount_point + '/');
    const homeDrive = drives.filter(holds).sort((a, b) => b.mount_point.length - a.mount_point.length)[0];
    const expected = drive === homeDrive ? home + '/KovaBackup'
      : drive.mount_point.endsWith('/') ? drive.mount_point + 'KovaBackup' : drive.mount_point + '/KovaBackup';
    assert.deepEqual(await values(page, ['dest-drive-dropdown', 'dest-path-input', 'log-path-input']),
      [drive.mount_point, expected, expected + '/backup_report.txt']);
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('#dest-drive-dropdown option')).map((o) => o.textContent)),
      drives.map((d) => d.name + ' (' + d.formatted_available + ' free)'));
    assert.deepEqual(await page.evaluate(() => [document.getElementById('stat-dest-free-label').textContent,
      document.getElementById('stat-dest-name-label').textContent, document.getElementById('capacity-status-msg').textContent]),
    [drive.formatted_available + ' Available', drive.name, 'No folders selected yet. Go to Step 1 to choose files or folders.']);
    assert.equal(await page.getAttribute('#dest-path-input', 'placeholder'), 'e.g. /media/usb/KovaBackup or /home/user/Backups/Work_PC');

    // A selection larger than nothing is measured against the drive's free space.
    await clickTreeBox(page, docs);
    await settled(page);
    await page.click('.step-tab-btn[data-step="4"]');
    assert.equal(await page.textContent('#capacity-req-label'), '📦 Source Required: 11 B');
    assert.match(await page.textContent('#capacity-status-msg'), /^Sufficient space available on destination\. \(~.+ will remain free after backup\)\.$/);
    assert.equal(await page.evaluate(() => document.getElementById('gauge-source-fill').style.width), '1%');

    await page.click('text=📁 Browse Folder…');
    await page.waitForFunction((p) => document.getElementById('dest-path-input').value === p, picked);
    assert.deepEqual(await values(page, ['dest-path-input', 'log-path-input']), [picked, picked + '/backup_report.txt']);
    assert.deepEqual(server.callsOf('select_folder_dialog')[0].args, { defaultPath: expected });

    await page.click('.step-tab-btn[data-step="5"]');
    await page.click('text=Change…');
    await page.waitForFunction(() => document.getElementById('log-path-input').value === '/kova_backup.log');
    assert.deepEqual(server.callsOf('select_folder_dialog')[1].args, { defaultPath: picked + '/backup_report.txt' });

    await page.click('#nav-btn-restore');
    assert.deepEqual(await values(page, ['restore-src-input', 'restore-dst-input']), [picked, home + '/Restored_Files']);
    assert.deepEqual(await page.evaluate(() => ['restore-src-input', 'restore-dst-input'].map((id) => document.getElementById(id).placeholder)),
      ['e.g. /media/usb/KovaBackup', 'e.g. /home/user/Restored_Files']);
    await page.click('#restore-src-input + .btn-small-outline');
    await server.answered('select_folder_dialog', 3);
    await page.click('#restore-dst-input + .btn-small-outline');
    await page.waitForFunction((p) => document.getElementById('restore-dst-input').value === p, tmp + '/back\\slash');
    // The cancelled dialog changed nothing; a backslash is a character of a name here.
    assert.deepEqual(await values(page, ['restore-src-input', 'restore-dst-input']), [picked, tmp + '/back\\slash']);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('a profile saved, the page reloaded, the profile loaded with the same selection; its file reads back', async () => {
  const h = await openNativePage({ home });
  try {
    const { page, server, harness } = h;
    await (await byAttribute(page, '.tree-node-row', 'data-node-path', docs)).click();
    await page.waitForFunction((d) => findTreeNode(sourceTreeItems, d).children !== null, docs);
    await clickTreeBox(page, docs);
    await settled(page);
    await clickTreeBox(page, docs + '/skip');
    await settled(page);
    await clickTreeBox(page, music);
    await settled(page);
    const dest = path.join(tmp, 'profile-dest');
    await page.evaluate(() => { addWildcardTag('iso'); togglePresetDownloads(true); selectSyncMode('TwoWaySync'); goToStep(4); });
    await page.fill('#dest-path-input', dest);
    await page.click('.step-tab-btn[data-step="5"]');
    await page.fill('#log-path-input', '/var/tmp/custom report.txt');
    await page.uncheck('#opt-verify-copy');
    await page.check('#opt-auto-eject');
    await page.check('#opt-shutdown-after');
    await page.check('input[name="log-level-choice"][value="full_audit"]');
    await page.fill('#profile-name-input', HOSTILE_NAME);
    await page.click('text=💾 Save Profile');
    // Said once the profile file is written.
    await page.waitForFunction(() => window.__kovaTest.messages.length > 0);
    assert.deepEqual(await page.evaluate(() => window.__kovaTest.messages), ['Profile "' + HOSTILE_NAME + '" saved successfully!']);

    const patterns = DEFAULT_PATTERNS.concat(['*.iso', '*.crdownload', '*.part']);
    const stored = (await page.evaluate(() => JSON.parse(localStorage.getItem('kova_profiles'))))[1];
    assert.match(stored.id, /^prof_\d+$/);
    assert.deepEqual(stored, { id: stored.id, name: HOSTILE_NAME, sources: [docs, music], destination: dest, mode: 'TwoWaySync',
      missing_policy: 'RestoreToDestination', exclusions: patterns, keep_versions: false, verify_copy: false, auto_eject: true,
      shutdown_after: true, log_level: 'full_audit', log_path: '/var/tmp/custom report.txt' });
    // The profile file: written by the native side, read back into the same profile.
    const saved = await server.answered('save_profile_file');
    assert.deepEqual(saved.args, { profile: stored });
    assert.equal(path.dirname(saved.outcome.ok), path.join(harness.cwd, 'profiles'));
    assert.deepEqual(await harness.call('load_profile_file', { filePath: saved.outcome.ok }), { ok: stored });

    await page.reload();
    await waitForTree(page);
    const wizard = () => page.evaluate(() => [currentProfileName, Array.from(selectedSources), Array.from(excludedSubPaths),
      Array.from(activeExclusions), currentSyncMode, document.getElementById('dest-path-input').value,
      document.getElementById('log-path-input').value, ['opt-keep-versions', 'opt-verify-copy', 'opt-auto-eject', 'opt-shutdown-after']
        .map((id) => document.getElementById(id).checked), document.querySelector('input[name="log-level-choice"]:checked').value]);
    const fresh = await wizard();
    assert.deepEqual(fresh.slice(0, 5), ['Default Profile', [], [], DEFAULT_PATTERNS, 'SafeBackup']);

    const sizeCalls = server.callsOf('calculate_selection_size').length;
    const pathCalls = server.callsOf('get_path_size').length;
    await page.selectOption('#quick-profile-select', stored.id);
    assert.deepEqual(await wizard(), [HOSTILE_NAME, [docs, music], [], patterns, 'TwoWaySync', dest, '/var/tmp/custom report.txt',
      [false, false, true, true], 'full_audit']);
    // The roots come back fully ticked (unticked sub-folders are not part of a profile), and are sized again.
    await settled(page);
    assert.deepEqual(server.callsOf('calculate_selection_size').slice(sizeCalls).map((c) => c.args), [{ paths: [docs, music], exclusions: patterns }]);
    // The panel sizes its cards one after the other: wait for the second card's answer.
    await server.answered('get_path_size', pathCalls + 2);
    const cardSizes = server.callsOf('get_path_size').slice(pathCalls).map((c) => c.args);
    assert.deepEqual(Array.from(new Set(cardSizes.map((a) => a.path))).sort(), [docs, music]);
    assert.ok(cardSizes.every((a) => JSON.stringify(a.exclusions) === JSON.stringify(patterns)), JSON.stringify(cardSizes));
    assert.equal(await page.textContent('#stat-source-count'), '2 source(s) selected (3 files)');
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.wildcard-chip')).map((c) => c.dataset.pattern)), patterns);
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.mode-card.active')).map((c) => c.id)), ['mode-select-twowaysync']);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('global-active-profile-name').textContent,
      document.querySelector('#quick-profile-select option:checked').textContent,
      Array.from(document.querySelectorAll('.saved-profile-name')).map((e) => e.textContent)]),
    ['🕒 Profile: ' + HOSTILE_NAME, HOSTILE_NAME, ['Default Profile', HOSTILE_NAME]]);
    assert.equal(await page.evaluate(() => typeof window.pwnName), 'undefined');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('restore into a new folder, and the checks and messages of refused restores', async () => {
  const backup = path.join(tmp, 'backup-source');
  const hostile = 'x"><img src=x onerror=window.pwnRestore=1>.txt';
  // Kept versions stay in the backup: a restore brings back the user's files.
  writeTree(backup, { Documents: { 'a.txt': 'restored', [hostile]: 'h' }, _KovaVersions: { 'old.txt.1700000000_000001.bak': 'v' } });
  const h = await openNativePage({ home });
  try {
    const { page, server } = h;
    await page.evaluate((b) => { document.getElementById('dest-path-input').value = '  ' + b + ' '; }, backup);
    await page.click('#nav-btn-restore');
    assert.deepEqual(await values(page, ['restore-src-input', 'restore-dst-input']), [backup, home + '/Restored_Files']);
    const target = path.join(tmp, 'restored', 'new folder');
    await page.fill('#restore-dst-input', ' ' + target + ' ');
    await page.click('#btn-start-restore');
    await page.waitForFunction(() => !document.getElementById('restore-success-banner').classList.contains('hidden'));
    const call = server.callsOf('run_sync')[0];
    assert.deepEqual(call.args, { sourceDir: backup, destDir: target, mode: 'SafeBackup', missingPolicy: 'RestoreToDestination', exclusions: [] });
    const summary = call.outcome.ok;
    assert.equal(summary.success, true, JSON.stringify(summary));
    assert.equal(await page.textContent('#restore-success-text'), '✅ Restored ' + summary.files_copied + ' file(s) (' +
      await page.evaluate((b) => formatBytesJs(b), summary.bytes_transferred) + ') successfully in ' + summary.elapsed_seconds.toFixed(2) + 's!');
    assert.deepEqual(listFiles(target), ['Documents/a.txt', 'Documents/' + hostile, 'backup_report.txt'].sort());
    assert.equal(fs.readFileSync(path.join(target, 'Documents', 'a.txt'), 'utf8'), 'restored');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('restore-progress-area').classList.contains('hidden'),
      document.getElementById('restore-error-banner').classList.contains('hidden'), document.getElementById('btn-start-restore').disabled]),
    [true, true, false]);
    // The feed of the hidden Step 6 monitor: its kept lines ([class, text]; drawn when shown).
    const feedLines = () => page.evaluate(() => feedRows.data.map(([cls, text]) => [text.replace(/^\[[^\]]*\] /, ''), cls.split(' ')[1]]));
    const restoreLines = async () => (await feedLines()).filter(([t]) => /^(Starting file restoration|File restoration|Restore )/.test(t));
    assert.deepEqual(await restoreLines(), [['Starting file restoration from "' + backup + '" to "' + target + '"...', 'copied'],
      ['File restoration completed: ' + summary.files_copied + ' file(s) restored to "' + target + '".', 'copied']]);
    // The restore's progress went to its dialog, not to the wizard's monitor; restores are not history.
    assert.ok(!(await feedLines()).some(([t]) => t.endsWith(hostile)));
    assert.equal(await page.textContent('#global-status-text'), 'Status: Restore Completed Successfully');
    assert.equal(await page.evaluate(() => localStorage.getItem('kova_history')), null);
    await page.click('text=Open Folder');
    assert.deepEqual((await server.answered('open_system_path')).args, { path: target });

    // Refused before any run: blank fields, the same folder.
    const refused = async (source, dest) => {
      await page.fill('#restore-src-input', source);
      await page.fill('#restore-dst-input', dest);
      await page.click('#btn-start-restore');
      return page.evaluate(() => [document.getElementById('restore-error-banner').classList.contains('hidden'),
        document.getElementById('restore-error-text').textContent, document.getElementById('restore-success-banner').classList.contains('hidden')]);
    };
    assert.deepEqual(await refused('  ', target), [false, 'Please specify the backup folder to restore from.', true]);
    assert.deepEqual(await refused(backup, ''), [false, 'Please specify the local destination folder to restore to.', true]);
    assert.deepEqual(await refused(backup, backup + ' '), [false, 'Restore destination must be different from the backup source folder.', true]);
    assert.equal(server.callsOf('run_sync').length, 1);

    // A missing backup folder (with markup in its name) gets the page's own words.
    const missing = path.join(tmp, '<img src=x onerror=window.pwnRestore=2> "gone"');
    await page.fill('#restore-src-input', missing);
    await page.fill('#restore-dst-input', target);
    await page.click('#btn-start-restore');
    await server.answered('run_sync', 2);
    await page.waitForFunction(() => !document.getElementById('restore-error-banner').classList.contains('hidden'));
    const message = 'The backup source folder "' + missing + '" does not exist. Please check the path or click Browse to select an existing backup folder.';
    assert.equal(await page.textContent('#restore-error-text'), message);
    assert.deepEqual((await restoreLines()).pop(), ['Restore error: ' + message, 'error']);
    assert.equal(await page.isEnabled('#btn-start-restore'), true);
    assert.equal(await page.textContent('#global-status-text'), 'Status: Restore Failed');

    // Reopened, the dialog keeps its texts and hides its banners.
    await page.click('#restore-modal .modal-close-btn');
    await page.click('#nav-btn-restore');
    assert.deepEqual(await values(page, ['restore-src-input', 'restore-dst-input']), [missing, target]);
    assert.equal(await page.isVisible('#restore-error-banner'), false);
    assert.equal(await page.evaluate(() => typeof window.pwnRestore), 'undefined');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('a profile file that cannot be written is said to have failed, with the system\'s reason', async () => {
  const h = await openNativePage({ home });
  try {
    const { page, server, harness } = h;
    // A file where the profiles folder belongs: the native side cannot write there.
    fs.writeFileSync(path.join(harness.cwd, 'profiles'), 'not a folder');
    await page.evaluate(() => goToStep(5));
    await page.fill('#profile-name-input', 'Nightly');
    await page.click('text=💾 Save Profile');
    const saved = await server.answered('save_profile_file');
    assert.ok('err' in saved.outcome, JSON.stringify(saved.outcome));
    await page.waitForFunction(() => window.__kovaTest.messages.length > 0);
    assert.deepEqual(await page.evaluate(() => window.__kovaTest.messages), ['Profile "Nightly" could not be saved to its profile file: ' +
      saved.outcome.err + "\n\nIt is kept in KovaBackup's own list of profiles."]);
    // The page's own list holds it, as it says.
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('kova_profiles')).map((p) => p.name)),
      ['Default Profile', 'Nightly']);

    // Once the file can be written, saving again says so.
    fs.rmSync(path.join(harness.cwd, 'profiles'));
    await page.click('text=💾 Save Profile');
    await server.answered('save_profile_file', 2);
    await page.waitForFunction(() => window.__kovaTest.messages.length > 1);
    assert.equal(await page.evaluate(() => window.__kovaTest.messages[1]), 'Profile "Nightly" saved successfully!');
    assert.ok(fs.existsSync(path.join(harness.cwd, 'profiles', 'Nightly.kovajob')));
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('stored profiles edited by hand: a loaded profile sends only texts, and its selection is sized', async () => {
  const stored = [{ id: 'prof_default', name: 'Default Profile', sources: [], destination: '', mode: 'SafeBackup' },
    { id: 42, name: 7, sources: [docs, 12, null], destination: 99, mode: 'Sideways', exclusions: ['*.tmp', 5, null, { x: 1 }, 'skip/*'],
      keep_versions: 'yes', verify_copy: false, log_level: ['all'], log_path: false }];
  const h = await openNativePage({ home,
    prepare: (context) => context.addInitScript((value) => {
      if (!window.sessionStorage.getItem('kova-seeded')) {
        window.sessionStorage.setItem('kova-seeded', '1');
        window.localStorage.setItem('kova_profiles', value);
      }
    }, JSON.stringify(stored)) });
  try {
    const { page, server } = h;
    const before = await values(page, ['dest-path-input', 'log-path-input']);
    await page.selectOption('#quick-profile-select', '42');
    await settled(page);
    const sizing = server.callsOf('calculate_selection_size');
    assert.deepEqual(sizing.map((c) => c.args), [{ paths: [docs, '12'], exclusions: ['*.tmp', '5', 'skip/*'] }]);
    // The native side accepted it: the real total of the existing source (a.txt), skip/ left out.
    assert.ok('ok' in sizing[0].outcome, JSON.stringify(sizing[0].outcome));
    assert.equal(await page.textContent('#stat-source-count'), '2 source(s) selected (1 files)');
    // What could not be read left the wizard as it was.
    assert.deepEqual(await page.evaluate(() => [currentProfileName, currentSyncMode,
      document.getElementById('opt-keep-versions').checked, document.getElementById('opt-verify-copy').checked,
      document.querySelector('input[name="log-level-choice"]:checked').value]), ['7', 'SafeBackup', false, false, 'errors_only']);
    assert.deepEqual(await values(page, ['dest-path-input', 'log-path-input']), before);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});
