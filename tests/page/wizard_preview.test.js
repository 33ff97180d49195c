// Steps 2 to 6, profiles, history and restore in the browser preview (no
// native bridge): the pure rules as tables of cases, and the flows that need
// no file system driven as a user would.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPreviewPage, mismatches } = require('./support');

let preview;
test.before(async () => { preview = await openPreviewPage(); });
test.after(async () => { if (preview) await preview.close(); });

const DEFAULT_PATTERNS = ['*.tmp', '~$*', '~*.*', 'node_modules/*', '.git/*', 'target/*', 'dist/*', '__pycache__/*',
  '*.bak', '*.swp', 'Thumbs.db', 'desktop.ini', '$RECYCLE.BIN'];

// A fresh page with empty storage; message boxes and questions are recorded
// and answered from `answers` (true accepts), prompts from `prompts`.
async function freshPage({ answers = [], prompts = [] } = {}) {
  const page = preview.page;
  await page.evaluate(() => localStorage.clear());
  await page.goto(preview.server.url + 'index.html');
  await page.waitForFunction(() => document.getElementById('tree-loading').classList.contains('hidden'));
  const dialogs = [];
  page.removeAllListeners('dialog');
  page.on('dialog', (d) => {
    dialogs.push([d.type(), d.message()]);
    if (d.type() === 'confirm') return answers.length && answers.shift() ? d.accept() : d.dismiss();
    if (d.type() === 'prompt') return prompts.length && prompts[0] !== null ? d.accept(prompts.shift()) : (prompts.shift(), d.dismiss());
    return d.accept();
  });
  return { page, dialogs };
}

const chips = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#active-wildcards-container .wildcard-chip'))
  .map((c) => c.querySelector('.wildcard-chip-text').textContent));

test('custom entries: split at commas, semicolons and blanks; bare extensions get their wildcard', async () => {
  const rows = [
    [['iso, .log;  cache/*'], ['*.iso', '*.log', 'cache/*']],
    [['Thumbs.db'], ['Thumbs.db']], [['temp'], ['*.temp']], [['~$*'], ['~$*']], [['.venv/*'], ['.venv/*']],
    [[' ,, ;  , '], []], [[''], []], [[null], []],
    [['*.log\t*.tmp\n*.bak'], ['*.log', '*.tmp', '*.bak']],
    [['back\\slash'], ['back\\slash']], [['archive.tar.gz'], ['archive.tar.gz']], [['.hidden'], ['*.hidden']]
  ];
  assert.deepEqual(await mismatches(preview.page, 'parseWildcardEntry', rows), []);
});

test('presets add and delete their patterns in order; reset; chips of any text are removable', async () => {
  const { page } = await freshPage();
  await page.evaluate(() => goToStep(2));
  assert.deepEqual(await chips(page), DEFAULT_PATTERNS);
  assert.equal(await page.textContent('#stat-exclusions-count'), '13 Active Filter(s)');
  const toggle = (id) => page.click('#' + id + ' + .ios-switch-slider');

  await toggle('preset-temp-files');
  assert.deepEqual(await chips(page), ['node_modules/*', '.git/*', 'target/*', 'dist/*', '__pycache__/*', 'Thumbs.db', 'desktop.ini', '$RECYCLE.BIN']);
  assert.equal(await page.textContent('#stat-exclusions-count'), '8 Active Filter(s)');
  await toggle('preset-temp-files');
  assert.deepEqual((await chips(page)).slice(8), ['*.tmp', '*.bak', '~$*', '~*.*', '*.swp']);

  // A custom entry equal to a preset's pattern goes with the preset.
  await page.fill('#custom-wildcard-input', 'Thumbs.db, iso');
  await page.press('#custom-wildcard-input', 'Enter');
  assert.equal(await page.inputValue('#custom-wildcard-input'), '');
  await page.click('.btn-suggestion:has-text("cache/*")');
  await toggle('preset-win-clutter');
  assert.deepEqual((await chips(page)).slice(-2), ['*.iso', 'cache/*']);
  assert.ok(!(await chips(page)).includes('Thumbs.db'));
  await toggle('preset-downloads');
  assert.deepEqual((await chips(page)).slice(-2), ['*.crdownload', '*.part']);

  // Patterns holding quotes, markup and backslashes show as text and go with their ×.
  const hostile = ['"><img/src=x/onerror=window.pwnChip=1>', "it's\\ok*", 'a"b*', '&amp<b>*'];
  await page.evaluate((h) => h.forEach((p) => addWildcardTag(p)), hostile);
  assert.deepEqual((await chips(page)).slice(-4), hostile);
  for (const pattern of hostile) {
    const chip = await page.evaluateHandle((p) => Array.from(document.querySelectorAll('.wildcard-chip')).find((c) => c.dataset.pattern === p), pattern);
    await (await chip.$('.btn-chip-remove')).click();
    assert.ok(!(await chips(page)).includes(pattern), pattern);
  }
  assert.equal(await page.evaluate(() => typeof window.pwnChip), 'undefined');

  await page.click('text=Reset to Default (*.tmp, ~$*)');
  assert.deepEqual(await chips(page), ['*.tmp', '~$*', '~*.*']);
  assert.deepEqual(await page.evaluate(() => ['preset-dev-junk', 'preset-temp-files', 'preset-win-clutter', 'preset-downloads']
    .map((id) => document.getElementById(id).checked)), [false, false, false, false]);
  // Every pattern removed: the empty list says what that means.
  for (let i = 0; i < 3; i++) await page.click('.btn-chip-remove');
  assert.deepEqual(await chips(page), []);
  assert.equal(await page.textContent('#stat-exclusions-count'), '0 Active Filter(s)');
  assert.match(await page.textContent('#active-wildcards-container'), /No exclusion rules/);
});

test('mode cards: one marked, the banner follows', async () => {
  const { page } = await freshPage();
  const state = () => page.evaluate(() => [currentSyncMode, Array.from(document.querySelectorAll('.mode-card.active')).map((c) => c.id),
    document.getElementById('stat-active-mode-label').textContent, document.getElementById('stat-active-mode-note').textContent]);
  assert.deepEqual(await state(), ['SafeBackup', ['mode-select-safebackup'], 'Safe Backup', 'Zero risk to source data']);
  await page.evaluate(() => goToStep(3));
  await page.click('#mode-select-exactmirror .mode-card-tagline');
  assert.deepEqual(await state(), ['ExactMirror', ['mode-select-exactmirror'], 'Exact Mirror', 'Zero risk to source data']);
  await page.click('#mode-select-twowaysync');
  assert.deepEqual(await state(), ['TwoWaySync', ['mode-select-twowaysync'], 'Two-Way Sync', 'Source files may be updated']);
  await page.evaluate(() => selectSyncMode('Other'));
  assert.deepEqual(await state(), ['Other', [], 'Two-Way Sync', 'Source files may be updated']);
});

test('destination rules of both platforms: default drive, joined folder, report path', async () => {
  const page = preview.page;
  const c = { mount_point: 'C:\\' };
  const d = { mount_point: 'D:\\' };
  const e = { mount_point: 'e:\\' };
  const root = { mount_point: '/' };
  const usb = { mount_point: '/media/usb' };
  const drives = [
    [[[c, d], '\\'], d], [[[c], '\\'], c], [[[c, e], '\\'], e], [[[], '\\'], null], [[null, '\\'], null],
    [[[root, usb], '/'], usb], [[[root], '/'], root], [[[usb, root], '/'], usb]
  ];
  assert.deepEqual(await mismatches(page, 'defaultDestDrive', drives), []);
  const joins = [
    [['D:\\', 'KovaBackup', '\\'], 'D:\\KovaBackup'], [['/', 'KovaBackup', '/'], '/KovaBackup'],
    [['/media/usb', 'KovaBackup', '/'], '/media/usb/KovaBackup'], [['/media/usb/', 'KovaBackup', '/'], '/media/usb/KovaBackup'],
    [['/mnt/a\\', 'KovaBackup', '/'], '/mnt/a\\/KovaBackup']
  ];
  assert.deepEqual(await mismatches(page, 'joinFolderName', joins), []);
  const reports = [
    [['D:\\KovaBackup', 'D:/KovaBackup', '\\'], 'D:/KovaBackup/backup_report.txt'],
    [['E:/Data/', 'D:/KovaBackup', '\\'], 'E:/Data/backup_report.txt'],
    [['', 'D:/KovaBackup', '\\'], 'D:/KovaBackup/backup_report.txt'],
    [['/', '/KovaBackup', '/'], '/backup_report.txt'],
    [['   ', '/media/usb/KovaBackup', '/'], '/media/usb/KovaBackup/backup_report.txt'],
    [[' /data//x/ ', '/KovaBackup', '/'], '/data/x/backup_report.txt']
  ];
  assert.deepEqual(await mismatches(page, 'logPathForDestination', reports), []);
  const files = [
    [['E:/Logs', 'kova_backup.log', '\\'], 'E:/Logs/kova_backup.log'], [['E:/', 'kova_backup.log', '\\'], 'E://kova_backup.log'],
    [['/', 'kova_backup.log', '/'], '/kova_backup.log'], [['/var/log', 'kova_backup.log', '/'], '/var/log/kova_backup.log']
  ];
  assert.deepEqual(await mismatches(page, 'appendFileName', files), []);
  // The top of the drive that holds the home folder is the system's: the
  // backup goes into the home folder there; elsewhere to the drive's top.
  const home = { mount_point: '/home' };
  const onDrive = [
    [['/', [root], '/home/ann', '/'], '/home/ann/KovaBackup'],
    [['/', [root, home], '/home/ann', '/'], '/KovaBackup'],
    [['/home', [root, home], '/home/ann', '/'], '/home/ann/KovaBackup'],
    [['/home', [root, home], '/home/ann/', '/'], '/home/ann/KovaBackup'],
    [['/media/usb', [root, usb], '/home/ann', '/'], '/media/usb/KovaBackup'],
    [['/', [root], '', '/'], '/KovaBackup'],
    // a mount point that only begins like the home folder does not hold it
    [['/home', [root, { mount_point: '/home' }], '/homes/ann', '/'], '/home/KovaBackup'],
    [['D:\\', [c, d], 'C:/Users/ann', '\\'], 'D:\\KovaBackup'],
    [['C:\\', [c, d], 'C:/Users/ann', '\\'], 'C:\\KovaBackup']
  ];
  assert.deepEqual(await mismatches(page, 'destinationOnDrive', onDrive), []);
});

test('destination step in the preview: default drive, typing, drive change', async () => {
  const { page } = await freshPage();
  await page.evaluate(() => goToStep(4));
  const state = () => page.evaluate(() => [document.getElementById('dest-path-input').value, document.getElementById('log-path-input').value,
    document.getElementById('dest-drive-dropdown').value, document.getElementById('stat-dest-name-label').textContent]);
  // The samples list D: first; the default is the first drive not beginning with C.
  assert.deepEqual(await state(), ['D:\\KovaBackup', 'D:/KovaBackup/backup_report.txt', 'D:\\', 'Data (D:\\)']);
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('#dest-drive-dropdown option')).map((o) => o.textContent)),
    ['Data (D:\\) (570.72 GB free)', 'System (C:\\) (175.00 GB free)']);
  await page.fill('#dest-path-input', 'E:/Data/');
  assert.deepEqual((await state()).slice(0, 3), ['E:/Data/', 'E:/Data/backup_report.txt', 'D:\\']);
  await page.fill('#dest-path-input', '');
  assert.equal((await state())[1], 'D:/KovaBackup/backup_report.txt');
  await page.selectOption('#dest-drive-dropdown', 'C:\\');
  assert.deepEqual(await state(), ['C:\\KovaBackup', 'C:/KovaBackup/backup_report.txt', 'C:\\', 'System (C:\\)']);
  assert.equal(await page.textContent('#stat-dest-free-label'), '175.00 GB Available');
});

test('capacity gauge: share of the whole drive, free space decides the colour', async () => {
  const drive = { name: 'Backup (E:\\)', total_bytes: 1099511627776, available_bytes: 549755813888, formatted_available: '512.00 GB' };
  const view = (required, fill, status, message) =>
    ({ freeBanner: '512.00 GB Available', driveName: 'Backup (E:\\)', free: '512.00 GB', required, fill, status, message });
  const rows = [
    [[drive, 0, '0 B'], view('0 B', '0%', 'green', 'No folders selected yet. Go to Step 1 to choose files or folders.')],
    [[drive, 1, '1 B'], view('1 B', '1.0%', 'green', 'Sufficient space available on destination. (~512 GB will remain free after backup).')],
    [[drive, 107374182400, '100.00 GB'], view('100.00 GB', '9.8%', 'green', 'Sufficient space available on destination. (~412 GB will remain free after backup).')],
    [[drive, 549755813888, '512.00 GB'], view('512.00 GB', '50.0%', 'green', 'Sufficient space available on destination. (~0 B will remain free after backup).')],
    [[drive, 644245094400, '600.00 GB'], view('600.00 GB', '58.6%', 'red',
      'Warning: Insufficient storage! Backup requires 600.00 GB, but only 512.00 GB is available on Backup (E:\\).')],
    [[drive, 3298534883328, '3.00 TB'], view('3.00 TB', '100.0%', 'red',
      'Warning: Insufficient storage! Backup requires 3.00 TB, but only 512.00 GB is available on Backup (E:\\).')]
  ];
  assert.deepEqual(await mismatches(preview.page, 'capacityGaugeView', rows), []);
});

test('progress: percent, remaining time and the monitor texts of one event, running, paused and cancelled', async () => {
  const page = preview.page;
  const percents = [[[99.5], 100], [[99.4], 99], [[0.5], 1], [[-3], 0], [[140], 100], [[null], 0], [[NaN], 0], [[33.333332], 33]];
  assert.deepEqual(await mismatches(page, 'progressPercent', percents), []);
  const remaining = [
    [[100, 10, 5, 1], '00:00:00'], [[50, 2097152, 1048576, 1.0], '00:00:01'], [[10, 3932160000, 0, 1.0], '01:02:30'],
    [[10, 65 * 1048576, 0, 1], '00:01:05'], [[10, 6000 * 1048576, 0, 1], '01:40:00'], [[10, 100, 0, 0], 'Calculating…'],
    [[10, 100, 100, 5], 'Calculating…'], [[10, 100, 150, 5], 'Calculating…'], [[0, 400 * 3600 * 1048576, 0, 1], '400:00:00']
  ];
  assert.deepEqual(await mismatches(page, 'remainingTimeText', remaining), []);
  const base = { current_file: 'docs/a.txt', files_completed: 3, total_files: 10, bytes_completed: 1536, total_bytes: 1048576,
    percent: 0.14648438, speed_mb_s: 2.345, is_finished: false, message: 'x' };
  const finished = Object.assign({}, base, { current_file: '', percent: 100, speed_mb_s: 0, is_finished: true });
  // Files count files: the run's total (10) counts the folders it makes too, so no total is shown.
  const views = [
    [[base], { width: '0%', percent: '0%', currentFile: 'Copying: docs/a.txt', files: '3', data: '1.5 KB / 1 MB',
      speed: '2.3 MB/s', remaining: '00:00:00' }],
    [[Object.assign({}, base, { current_file: '', percent: 99.5, speed_mb_s: 0 })], { width: '100%', percent: '100%',
      currentFile: 'Finalizing…', files: '3', data: '1.5 KB / 1 MB', speed: '0.0 MB/s', remaining: '00:00:00' }],
    [[Object.assign({}, base, { percent: 40, speed_mb_s: 0 })], { width: '40%', percent: '40%', currentFile: 'Copying: docs/a.txt',
      files: '3', data: '1.5 KB / 1 MB', speed: '0.0 MB/s', remaining: 'Calculating…' }],
    [[finished], { width: '100%', percent: '100%',
      currentFile: 'Finalizing backup session…', files: '3', data: '1.5 KB / 1 MB', speed: '0.0 MB/s', remaining: '00:00:00' }],
    // the files the monitor counted (a removed folder is no file)
    [[base, { filesDone: 2 }], { width: '0%', percent: '0%', currentFile: 'Copying: docs/a.txt', files: '2', data: '1.5 KB / 1 MB',
      speed: '2.3 MB/s', remaining: '00:00:00' }],
    // paused: nothing moves, nothing is estimated
    [[Object.assign({}, base, { percent: 40 }), { paused: true }], { width: '40%', percent: '40%', currentFile: 'Copying: docs/a.txt',
      files: '3', data: '1.5 KB / 1 MB', speed: '0.0 MB/s', remaining: 'Paused' }],
    // a cancelled run's last report keeps the share reached, not its 100 %
    [[finished, { cancelled: true, percent: 37 }], { width: '37%', percent: '37%', currentFile: 'Stopping…', files: '3',
      data: '1.5 KB / 1 MB', speed: '0.0 MB/s', remaining: '—' }],
    [[finished, { cancelled: true, percent: null }], { width: '0%', percent: '0%', currentFile: 'Stopping…', files: '3',
      data: '1.5 KB / 1 MB', speed: '0.0 MB/s', remaining: '—' }]
  ];
  assert.deepEqual(await mismatches(page, 'progressView', views), []);

  // What the monitor keeps of a run's reports: the share of the last item
  // report, the files done without the folders removed, the run's total.
  const tracked = await page.evaluate(() => {
    const track = newRunTrack();
    const report = (completed, percent, message, extra) => trackRunProgress(track, Object.assign({ files_completed: completed,
      percent: percent, total_bytes: 900, message: message, is_finished: false }, extra || {}));
    const seen = [];
    const note = () => seen.push([track.percent, track.filesDone]);
    note();
    report(1, 10, 'New file to back up: a'); note();
    report(1, 10, 'New file to back up: b'); note(); // failed: nothing done
    report(2, 10, 'Orphan directory in destination (Exact Mirror): old'); note();
    report(3, 55, 'Orphan file in destination (Exact Mirror): old/x'); note();
    report(4, 55, 'A folder in a folder that became a file in the source: removing it from the destination: x/sub'); note();
    report(5, 60, 'A folder in the destination where the source has a file: replacing it by the file: x'); note();
    report(5, 100, 'Backup completed with 1 warning(s) in 0.2s', { is_finished: true }); note();
    return [seen, track.totalBytes, track.finishedSeen];
  });
  assert.deepEqual(tracked, [[[null, 0], [10, 1], [10, 1], [10, 1], [55, 2], [55, 2], [60, 3], [60, 3]], 900, true]);
});

test('stored history read defensively: entries as texts and counts, anything else left out', async () => {
  const good = { timestamp: '9:30:05 PM', date: '5/14/2024', profile: 'Nightly', files: 7, status: 'Success' };
  const rows = [
    [[null], []], [['not json'], []], [['{"a":1}'], []], [[JSON.stringify([good])], [good]],
    [[JSON.stringify([1, null, [good], good])], [good]],
    [[JSON.stringify([{ profile: 42, files: '12', status: 7 }, { files: -3 }, { files: 'many', date: {}, timestamp: [] }])], [
      { timestamp: '', date: '', profile: '42', files: 12, status: '7' },
      { timestamp: '', date: '', profile: '', files: 0, status: 'Warnings' },
      { timestamp: '', date: '', profile: '', files: 0, status: 'Warnings' }]]
  ];
  assert.deepEqual(await mismatches(preview.page, 'historyFromStorage', rows), []);
});

test('the dry run counts files as the run will: folders it makes or removes are named apart', async () => {
  const item = (action, reason, size) => ({ action, relative_path: 'p', size_bytes: size || 0, reason });
  const rows = [
    [[{ items: [], total_files_to_copy: 0, total_bytes_to_copy: 0, total_files_to_delete: 0 }],
      'Dry Run Summary: 0 file(s) to copy (0 B), 0 file(s) to delete.'],
    // the plan's own totals count the new folder as a file to copy
    [[{ items: [item('CopyNew', 'New folder'), item('CopyNew', 'New file to back up', 2048), item('UpdateModified', 'Newer modified date', 1024),
      item('SkipIdentical', 'Identical')], total_files_to_copy: 3, total_bytes_to_copy: 3072, total_files_to_delete: 0 }],
    'Dry Run Summary: 2 file(s) to copy (3 KB), 0 file(s) to delete. 1 new folder(s).'],
    [[{ items: [item('DeleteTarget', 'Orphan file in destination (Exact Mirror)', 5), item('DeleteTarget',
      'Orphan directory in destination (Exact Mirror)'), item('DeleteSource', 'Missing in destination: deleting from source', 1)],
    total_files_to_copy: 0, total_bytes_to_copy: 0, total_files_to_delete: 2 }],
    'Dry Run Summary: 0 file(s) to copy (0 B), 2 file(s) to delete. 1 folder(s) to remove.'],
    // a folder and a file that change places: the folders made or removed are no files
    [[{ items: [item('DeleteTarget', 'In a folder that became a file in the source: deleting it from the destination', 5),
      item('DeleteTarget', 'A folder in a folder that became a file in the source: removing it from the destination'),
      item('UpdateModified', 'A folder in the destination where the source has a file: replacing it by the file', 7),
      item('UpdateModified', 'A file in the destination where the source has a folder: replacing it by the folder'),
      item('UpdateModified', 'A file in the source where the destination has a folder: replacing it by the folder')],
    total_files_to_copy: 1, total_bytes_to_copy: 7, total_files_to_delete: 1 }],
    'Dry Run Summary: 1 file(s) to copy (7 B), 1 file(s) to delete. 2 new folder(s). 1 folder(s) to remove.'],
    // a reply without its items: the plan's totals as they are
    [[{ total_files_to_copy: 4, total_bytes_to_copy: 10, total_files_to_delete: 1 }], 'Dry Run Summary: 4 file(s) to copy (10 B), 1 file(s) to delete.'],
    [[{ items: [null, 7, item('CopyNew', 'New file to back up', 1)], total_bytes_to_copy: 1 }],
      'Dry Run Summary: 1 file(s) to copy (1 B), 0 file(s) to delete.']
  ];
  assert.deepEqual(await mismatches(preview.page, 'dryRunSummaryText', rows), []);
});

test('a run\'s result: texts, feed lines and history status of each kind of summary', async () => {
  const ok = (files, bytes, seconds, extra) => Object.assign({ success: true, files_copied: files, files_deleted: 0,
    bytes_transferred: bytes, errors: [], elapsed_seconds: seconds, log_path: '/b/backup_report.txt' }, extra || {});
  const cases = [
    [ok(3, 3145728, 2), {
      success: true, kind: 'success', files: 3, width: '100%', currentFile: 'Completed: 3 file(s) backed up successfully.', filesText: '3',
      data: '3 MB / 3 MB',
      speed: '1.5 MB/s', headline: 'Backup Complete', status: 'Backup Completed Successfully',
      completionHeadline: 'Backup Completed Successfully!', completionText: '3 file(s) copied (3 MB) in 2.00s.',
      feed: [['Transferred 3 file(s) (3 MB) in 2.00s', 'copied'], ['Backup process completed successfully!', 'copied']], historyStatus: 'Success'
    }],
    // elapsed 0 is shown as 0.1 s
    [ok(1, 1048576, 0), { speed: '10.0 MB/s', completionText: '1 file(s) copied (1 MB) in 0.10s.' }],
    // nothing to copy: no "Transferred" line, speed "Done"
    [ok(0, 0, 0.5), { speed: 'Done', feed: [['Backup process completed successfully!', 'copied']], completionText: '0 file(s) copied (0 B) in 0.50s.' }],
    // a run refused by validation, as the page records it: it failed
    [{ success: false, files_copied: 0, bytes_transferred: 0, elapsed_seconds: 0.1, errors: ['Destination folder cannot be empty.'] }, {
      success: false, kind: 'failed', currentFile: 'Failed with 1 error(s): no file was backed up.', speed: 'Done', headline: 'Backup Failed',
      status: 'Backup Failed', completionHeadline: 'Backup Failed',
      completionText: 'No file was backed up. Errors: Destination folder cannot be empty.',
      feed: [['[ERROR] Destination folder cannot be empty.', 'error'], ['Backup failed: no file was backed up.', 'error']],
      historyStatus: 'Failed', icon: '❌'
    }],
    // a cancelled run with a real error besides the copy the cancel stopped: cancelled, not "completed", the bar
    // where the run stopped, and only the real error named on the card
    [{ success: false, files_copied: 5, bytes_transferred: 512, elapsed_seconds: 1.234,
      errors: ['Error copying "b": Permission denied', 'Error copying "a": Copy cancelled', 'Operation cancelled by user'] }, {
      success: false, kind: 'cancelled', width: '37%', percent: '37%', currentFile: 'Cancelled after 5 file(s).', filesText: '5',
      data: '512 B / 4 KB', speed: '0.0 MB/s', remaining: '—', headline: 'Backup Cancelled', status: 'Backup Cancelled',
      completionHeadline: 'Backup Cancelled', completionText: 'Cancelled after 5 file(s) (512 B) in 1.23s; the rest was not backed up. ' +
        'Start the backup again to finish it. Errors: Error copying "b": Permission denied',
      feed: [['[ERROR] Error copying "b": Permission denied', 'error'], ['[ERROR] Error copying "a": Copy cancelled', 'error'],
        ['[ERROR] Operation cancelled by user', 'error'], ['Backup cancelled after 5 file(s).', 'error']], historyStatus: 'Cancelled', icon: '⏹️'
    }, { percent: 37, totalBytes: 4096, finishedSeen: true }],
    // cancelled during the copy of the last item: the stopped copy is the only sign, and it is a cancel, not a warning
    [{ success: false, files_copied: 2, bytes_transferred: 20, elapsed_seconds: 1, errors: ['Error copying "z": Copy cancelled'] }, {
      kind: 'cancelled', historyStatus: 'Cancelled', completionText: 'Cancelled after 2 file(s) (20 B) in 1.00s; the rest was not backed up. ' +
        'Start the backup again to finish it.' }, { percent: 90, totalBytes: 30, totalFiles: 3, finishedSeen: true }],
    // cancelled before the first file: nothing reached
    [{ success: false, files_copied: 0, bytes_transferred: 0, elapsed_seconds: 0.2, errors: ['Operation cancelled by user'] }, {
      kind: 'cancelled', width: '0%', filesText: '0', completionText: 'Cancelled after 0 file(s) (0 B) in 0.20s; the rest was not backed up. ' +
        'Start the backup again to finish it.' }, { percent: null, totalBytes: 0, totalFiles: 4, finishedSeen: true }],
    // a full disk halted the run at its first item (no item report): not reached, nothing moved: failed
    [{ success: false, files_copied: 0, errors: ['Disk full'] }, { kind: 'failed', width: '0%' },
      { percent: null, totalFiles: 3, finishedSeen: true }],
    // every item failed (a destination that cannot be made): failed; the bar shows what was copied, the card names three errors
    [{ success: false, files_copied: 0, bytes_transferred: 0, elapsed_seconds: 3,
      errors: ['e1', 'e2', 'e3', 'e4', 'e5'] }, { kind: 'failed', width: '0%', data: '0 B / 2 KB',
      currentFile: 'Failed with 5 error(s): no file was backed up.', headline: 'Backup Failed', historyStatus: 'Failed',
      completionText: 'No file was backed up. Errors: e1; e2; e3; … and 2 more in the Live Activity Feed',
      feed: [['[ERROR] e1', 'error'], ['[ERROR] e2', 'error'], ['[ERROR] e3', 'error'], ['[ERROR] e4', 'error'], ['[ERROR] e5', 'error'],
        ['Backup failed: no file was backed up.', 'error']] }, { percent: 0, totalBytes: 2048, totalFiles: 5, finishedSeen: true }],
    // nothing copied but files deleted: something was done, so warnings
    [{ success: false, files_copied: 0, files_deleted: 3, errors: ['e1'] }, { kind: 'warning', filesText: '3', historyStatus: 'Warnings',
      completionText: '3 file(s) processed. Errors: e1' }, { percent: 50, totalFiles: 6, finishedSeen: true }],
    // exactly three errors: all named
    [{ success: false, files_copied: 1, errors: ['a', 'b', 'c'] }, { completionText: '1 file(s) processed. Errors: a; b; c' }],
    // deleted files count as processed and are named on the card
    [ok(3, 300, 1, { files_deleted: 2 }), { filesText: '5', files: 3, currentFile: 'Completed: 3 file(s) backed up successfully.',
      completionText: '3 file(s) copied (300 B) in 1.00s. 2 file(s) deleted.' }],
    // no error list: one error counted, "See log", files still reported
    [{ success: false, files_copied: 2 }, { currentFile: 'Completed with 1 error(s).', completionText: '2 file(s) processed. Errors: See log',
      feed: [['Transferred 2 file(s) (0 B) in 0.10s', 'copied'], ['Backup finished with warnings.', 'error']] }],
    // "success" with errors is not a success
    [ok(1, 10, 1, { errors: ['Verification failed for "x"'] }), { success: false, headline: 'Backup Finished with Warnings' }],
    // a run whose only report was its last one (nothing to do), ended with a warning: it went through
    [{ success: false, errors: ['Failed to write log file to /x: Permission denied (os error 13)'] }, { width: '100%', kind: 'warning' },
      { percent: null, totalFiles: 0, finishedSeen: true }],
    // refused before it started: no report at all
    [null, { success: false, kind: 'failed', files: 0, width: '0%', filesText: '0', currentFile: 'Failed with 1 error(s): no file was backed up.',
      completionText: 'No file was backed up. Errors: See log' }]
  ];
  const views = await preview.page.evaluate((cases) => cases.map(([summary, , track]) => runResultView(summary, track)), cases);
  cases.forEach(([summary, expected], i) => {
    const picked = Object.fromEntries(Object.keys(expected).map((k) => [k, views[i][k]]));
    assert.deepEqual(picked, expected, 'case ' + i + ': ' + JSON.stringify(summary));
  });

  const entry = await preview.page.evaluate(() => {
    const when = new Date(2024, 4, 14, 21, 30, 5);
    return [historyEntry(when, 'Nightly', 7, false), when.toLocaleTimeString(), when.toLocaleDateString(),
      historyEntry(when, 'Nightly', 2, 'Cancelled').status, historyEntry(when, 'Nightly', 2, true).status];
  });
  assert.deepEqual(Object.keys(entry[0]), ['timestamp', 'date', 'profile', 'files', 'status']);
  assert.deepEqual(entry[0], { timestamp: entry[1], date: entry[2], profile: 'Nightly', files: 7, status: 'Warnings' });
  assert.deepEqual(entry.slice(3), ['Cancelled', 'Success']);
});

test('restore rules: checks of both platforms, the missing-source message, field defaults', async () => {
  const page = preview.page;
  const SAME = 'Restore destination must be different from the backup source folder.';
  const checks = [
    [['', 'x', '\\'], 'Please specify the backup folder to restore from.'], [['', '', '/'], 'Please specify the backup folder to restore from.'],
    [['x', '', '/'], 'Please specify the local destination folder to restore to.'],
    [['D:\\Backup', 'd:/backup', '\\'], SAME], [['D:/Backup', 'D:/Backup/', '\\'], null],
    [['/data/b', '/data/b', '/'], SAME], [['/data/Backup', '/data/backup', '/'], null], [['/data/a\\b', '/data/a/b', '/'], null]
  ];
  assert.deepEqual(await mismatches(page, 'restoreCheck', checks), []);
  const messages = [
    [['Source path does not exist: /m/x"y', '/m/x"y'],
      'The backup source folder "/m/x"y" does not exist. Please check the path or click Browse to select an existing backup folder.'],
    [['A backup operation is already running!', '/m'], 'A backup operation is already running!'],
    [["Source folder '/a' cannot be located inside destination folder '/'.", '/a'], "Source folder '/a' cannot be located inside destination folder '/'."]
  ];
  assert.deepEqual(await mismatches(page, 'restoreErrorMessage', messages), []);
  const defaults = [
    [['', '', '/media/usb/KovaBackup', 'F', 'T'], { source: '/media/usb/KovaBackup', target: 'T' }],
    [['  ', 'keep', ' /d ', 'F', 'T'], { source: '/d', target: 'keep' }],
    [['E:/KovaBackup', ' ', '  ', 'D:/KovaBackup', 'D:/Restored_Files'], { source: 'D:/KovaBackup', target: 'D:/Restored_Files' }],
    [['F:/KovaBackup', 'x', 'G:/y', 'F', 'T'], { source: 'F:/KovaBackup', target: 'x' }]
  ];
  assert.deepEqual(await mismatches(page, 'restoreFieldDefaults', defaults), []);
});

test('stored profiles: unreadable values count as absent, the old samples are dropped', async () => {
  const daily = { id: 'p1', name: 'Daily Coding & Projects' };
  const rows = [
    [[null], []], [['not json'], []], [['{"a":1}'], []], [['[1,null,{"id":"a","name":"A"},[2]]'], [{ id: 'a', name: 'A' }]],
    [[JSON.stringify([daily, { id: 'p2', name: 'Photos' }])], []],
    [[JSON.stringify([daily, { id: 'p2', name: 'B' }, { id: 'p3', name: 'C' }])], [daily, { id: 'p2', name: 'B' }, { id: 'p3', name: 'C' }]],
    [[JSON.stringify([{ id: 'p2', name: 'B' }, daily])], [{ id: 'p2', name: 'B' }, daily]]
  ];
  assert.deepEqual(await mismatches(preview.page, 'profilesFromStorage', rows), []);
  // Storage edited by hand: each field is read in its own type or dropped, so
  // loading such a profile sends only texts where texts belong.
  const full = { id: 'p9', name: 'Full', sources: ['/a', 'D:/b'], destination: '/dest', mode: 'TwoWaySync',
    missing_policy: 'DeleteFromSource', exclusions: ['*.tmp', 'cache/*'], keep_versions: true, verify_copy: false, auto_eject: false,
    shutdown_after: true, log_level: 'full_audit', log_path: '/dest/r.txt', extra: { kept: [1] } };
  const edited = [
    // a well-formed profile comes out as it went in
    [[JSON.stringify([full])], [full]],
    [[JSON.stringify([{ id: 7, name: 2024, exclusions: ['*.tmp', 5, null, { p: 1 }, '', true, 'x/*'], sources: ['/a', 3, null, ''] }])],
      [{ id: '7', name: '2024', exclusions: ['*.tmp', '5', 'x/*'], sources: ['/a', '3'] }]],
    [[JSON.stringify([{ name: 'No id', mode: 'Mirror', missing_policy: 1, keep_versions: 'yes', verify_copy: 0, destination: 5,
      log_level: ['all'], log_path: null, sources: 'D:/x', exclusions: { a: 1 } }])], [{ id: 'prof_stored_0', name: 'No id' }]],
    [[JSON.stringify([{ id: null, name: null }, { id: {}, name: '' }])],
      [{ id: 'prof_stored_0', name: 'My Backup Profile' }, { id: 'prof_stored_1', name: 'My Backup Profile' }]]
  ];
  assert.deepEqual(await mismatches(preview.page, 'profilesFromStorage', edited), []);
  const upserts = [
    [[[{ id: 1, name: 'A' }, { id: 2, name: 'B' }], { id: 3, name: 'A' }], [{ id: 3, name: 'A' }, { id: 2, name: 'B' }]],
    [[[{ id: 1, name: 'A' }], { id: 3, name: 'a' }], [{ id: 1, name: 'A' }, { id: 3, name: 'a' }]]
  ];
  assert.deepEqual(await mismatches(preview.page, 'upsertProfileByName', upserts), []);
});

test('profiles: default, save, same name, empty name, load, selector, delete', async () => {
  const { page, dialogs } = await freshPage({ answers: [false, true, true] });
  const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('kova_profiles')));
  const listed = () => page.evaluate(() => Array.from(document.querySelectorAll('#saved-profiles-list .saved-profile-row'))
    .map((r) => r.querySelector('.saved-profile-text').textContent));
  const selector = () => page.evaluate(() => Array.from(document.querySelectorAll('#quick-profile-select option'))
    .map((o) => [o.value, o.textContent, o.selected]));
  assert.deepEqual(await stored(), [{ id: 'prof_default', name: 'Default Profile', sources: [], destination: '', mode: 'SafeBackup' }]);
  assert.deepEqual(await listed(), ['Default Profile (SafeBackup)']);

  // Deleting the only profile is refused.
  await page.evaluate(() => goToStep(5));
  await page.click('.btn-profile-delete');
  assert.deepEqual(dialogs.pop(), ['alert', 'You must keep at least one backup profile.']);

  // Save with a name, then the same name again: one profile, same place, new id.
  await page.evaluate(() => { handleTreeCheckboxClick('D:/Projects', true); excludedSubPaths.add('D:/Projects/Photos'); selectSyncMode('ExactMirror'); });
  await page.fill('#profile-name-input', '  Work <b>"x"</b> ');
  await page.check('#opt-keep-versions');
  await page.check('input[name="log-level-choice"][value="full_audit"]');
  await page.click('text=💾 Save Profile');
  assert.deepEqual(dialogs.pop(), ['alert', 'Profile "Work <b>"x"</b>" saved successfully!']);
  let list = await stored();
  assert.equal(list.length, 2);
  assert.deepEqual(Object.keys(list[1]), ['id', 'name', 'sources', 'destination', 'mode', 'missing_policy', 'exclusions',
    'keep_versions', 'verify_copy', 'auto_eject', 'shutdown_after', 'log_level', 'log_path']);
  assert.match(list[1].id, /^prof_\d+$/);
  assert.deepEqual(Object.assign({}, list[1], { id: '' }), { id: '', name: 'Work <b>"x"</b>', sources: ['D:/Projects'],
    destination: 'D:\\KovaBackup', mode: 'ExactMirror', missing_policy: 'RestoreToDestination', exclusions: DEFAULT_PATTERNS,
    keep_versions: true, verify_copy: true, auto_eject: false, shutdown_after: false, log_level: 'full_audit',
    log_path: 'D:/KovaBackup/backup_report.txt' });
  assert.deepEqual(await listed(), ['Default Profile (SafeBackup)', 'Work <b>"x"</b> (ExactMirror)']);
  assert.equal(await page.textContent('#global-active-profile-name'), '🕒 Profile: Work <b>"x"</b>');
  assert.deepEqual((await selector()).map((o) => o.slice(1)), [['Default Profile', false], ['Work <b>"x"</b>', true]]);
  const firstId = list[1].id;
  await page.evaluate(() => selectSyncMode('TwoWaySync'));
  await page.waitForFunction((id) => 'prof_' + Date.now() !== id, firstId);
  await page.click('text=💾 Save Profile');
  list = await stored();
  assert.deepEqual([list.length, list[1].name, list[1].mode, list[1].id !== firstId], [2, 'Work <b>"x"</b>', 'TwoWaySync', true]);

  // An empty name saves "My Backup Profile" at the end.
  await page.fill('#profile-name-input', '   ');
  await page.click('text=💾 Save Profile');
  assert.deepEqual(dialogs.pop(), ['alert', 'Profile "My Backup Profile" saved successfully!']);
  assert.deepEqual((await stored()).map((p) => p.name), ['Default Profile', 'Work <b>"x"</b>', 'My Backup Profile']);

  // Loading through the selector: roots fully ticked (the unticked sub-folder is not kept), mode, options.
  await page.evaluate(() => { selectedSources.clear(); excludedSubPaths.clear(); selectSyncMode('SafeBackup');
    document.getElementById('opt-keep-versions').checked = false; });
  await page.selectOption('#quick-profile-select', list[1].id);
  assert.deepEqual(await page.evaluate(() => [currentProfileName, Array.from(selectedSources), Array.from(excludedSubPaths),
    currentSyncMode, document.getElementById('opt-keep-versions').checked,
    document.querySelector('input[name="log-level-choice"]:checked').value, document.getElementById('profile-name-input').value]),
  ['Work <b>"x"</b>', ['D:/Projects'], [], 'TwoWaySync', true, 'full_audit', 'Work <b>"x"</b>']);
  assert.equal(await page.evaluate(() => checkStateFor('D:/Projects/Photos', selectedSources, excludedSubPaths)), 'checked');

  // A log level without a button leaves the buttons; a profile without a key leaves its box.
  await page.evaluate(() => { savedProfiles.push({ id: 'odd', name: 'Odd', sources: [], destination: '', mode: 'SafeBackup', log_level: 'all' });
    loadProfileById('odd'); });
  assert.deepEqual(await page.evaluate(() => [document.querySelector('input[name="log-level-choice"]:checked').value,
    document.getElementById('opt-keep-versions').checked]), ['full_audit', true]);

  // Deleting asks; Cancel keeps; OK deletes and loads the first remaining one.
  await page.evaluate(() => { savedProfiles.pop(); renderProfilesList(); });
  const deleteRow = (name) => page.evaluate((n) => Array.from(document.querySelectorAll('.saved-profile-row'))
    .find((r) => r.querySelector('.saved-profile-name').textContent === n).querySelector('.btn-profile-delete').click(), name);
  await deleteRow('My Backup Profile');
  await page.waitForFunction(() => true);
  assert.deepEqual(dialogs.pop(), ['confirm', 'Delete this backup profile?']);
  assert.equal((await stored()).length, 3);
  await deleteRow('My Backup Profile');
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('kova_profiles')).length === 2);
  assert.deepEqual(await page.evaluate(() => [currentProfileName, selectedSources.size, currentSyncMode]), ['Default Profile', 0, 'SafeBackup']);
  assert.deepEqual((await selector()).map((o) => o.slice(1)), [['Default Profile', true], ['Work <b>"x"</b>', false]]);
  await deleteRow('Default Profile');
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('kova_profiles')).length === 1);
  assert.equal(await page.evaluate(() => currentProfileName), 'Work <b>"x"</b>');
  assert.deepEqual(preview.errors, []);
});

test('start-up keeps a stored list, replaces an unreadable one and shows the active name', async () => {
  const page = preview.page;
  const reload = async (value) => {
    await page.evaluate((v) => { localStorage.clear(); if (v !== null) localStorage.setItem('kova_profiles', v); }, value);
    await page.reload();
    return page.evaluate(() => [JSON.parse(localStorage.getItem('kova_profiles')).map((p) => p.name), currentProfileName,
      document.getElementById('global-active-profile-name').textContent, document.getElementById('profile-name-input').value,
      selectedSources.size]);
  };
  assert.deepEqual(await reload('{broken'), [['Default Profile'], 'Default Profile', '🕒 Profile: Default Profile', 'Default Profile', 0]);
  const two = JSON.stringify([{ id: 'a', name: 'Photos', sources: ['D:/Photos'], destination: 'E:/B', mode: 'ExactMirror' },
    { id: 'b', name: 'Default Profile', sources: [], destination: '', mode: 'SafeBackup' }]);
  // The one named "Default Profile" is active; its settings are not applied at start.
  assert.deepEqual(await reload(two), [['Photos', 'Default Profile'], 'Default Profile', '🕒 Profile: Default Profile', 'Default Profile', 0]);
  assert.deepEqual(await reload(JSON.stringify([{ id: 'a', name: 'Photos', sources: ['D:/Photos'], destination: 'E:/B', mode: 'ExactMirror' }])),
    [['Photos'], 'Photos', '🕒 Profile: Photos', 'Photos', 0]);
  await page.evaluate(() => localStorage.clear());
});

test('folder prompts of the preview and the review tiles', async () => {
  const { page } = await freshPage({ prompts: ['  E:\\Logs\\ ', null, '   '] });
  const log = () => page.inputValue('#log-path-input');
  await page.evaluate(() => pickFolderNative('log'));
  assert.equal(await log(), 'E:/Logs');
  await page.evaluate(() => pickFolderNative('log'));
  assert.equal(await log(), 'E:/Logs');
  await page.evaluate(() => pickFolderNative('restore-src'));
  assert.equal(await page.inputValue('#restore-src-input'), '');

  await page.evaluate(() => { handleTreeCheckboxClick('D:/Projects', true); goToStep(5); });
  await page.check('#opt-keep-versions');
  await page.uncheck('#opt-verify-copy');
  await page.check('input[name="log-level-choice"][value="full_audit"]');
  await page.click('.step-tab-btn[data-step="6"]');
  const tiles = () => page.evaluate(() => ['sources', 'exclusions', 'mode', 'dest', 'safety', 'log']
    .map((k) => document.getElementById('summary-' + k + '-val').textContent));
  await page.waitForFunction(() => /^1 source/.test(document.getElementById('summary-sources-val').textContent));
  assert.deepEqual(await tiles(), ['1 source(s) configured (0 B)', '13 active rules (*.tmp, ~$*, ~*.*...)', 'SafeBackup', 'D:\\KovaBackup',
    'Versioning: ON (_KovaVersions/) | Verify: OFF', 'Detailed Audit Trail']);
  await page.evaluate(() => { activeExclusions = new Set(['*.iso']); selectSyncMode('TwoWaySync'); goToStep(5); goToStep(6); });
  assert.deepEqual((await tiles()).slice(1, 3), ['1 active rules (*.iso...)', 'TwoWaySync']);
});

test('dry run and run check the selection and the destination first', async () => {
  const { page, dialogs } = await freshPage();
  await page.evaluate(() => goToStep(6));
  await page.click('#btn-dry-run');
  assert.deepEqual(dialogs.pop(), ['alert', 'Please select at least one source file or folder in Step 1 before previewing.']);
  assert.deepEqual(await page.evaluate(() => [currentStep, document.getElementById('preview-modal').classList.contains('hidden')]), [1, true]);
  await page.evaluate(() => goToStep(6));
  await page.click('#btn-nav-next');
  assert.deepEqual(dialogs.pop(), ['alert', 'Please select at least one source file or folder in Step 1 before starting the backup.']);
  assert.equal(await page.evaluate(() => currentStep), 1);
  await page.evaluate(() => { handleTreeCheckboxClick('D:/Projects', true); goToStep(4); });
  await page.fill('#dest-path-input', '  \t ');
  await page.evaluate(() => goToStep(6));
  await page.click('#btn-start-backup');
  assert.deepEqual(dialogs.pop(), ['alert', 'Please specify a destination directory in Step 4 before starting the backup.']);
  assert.deepEqual(await page.evaluate(() => [currentStep, isBackupRunning, document.getElementById('live-monitor-view').classList.contains('hidden')]),
    [4, false, true]);
  // The preview's native side plans nothing: an empty plan.
  await page.evaluate(() => goToStep(6));
  await page.click('#btn-dry-run');
  await page.waitForFunction(() => /^Dry Run/.test(document.getElementById('modal-summary-banner').textContent));
  assert.equal(await page.textContent('#modal-summary-banner'), 'Dry Run Summary: 0 file(s) to copy (0 B), 0 file(s) to delete.');
  assert.equal(await page.evaluate(() => document.getElementById('preview-table-body').children.length), 0);
});

test('the preview\'s simulated run, its completion, the sample report and the sample restore error', async () => {
  const { page } = await freshPage();
  const base = preview.server.url + 'index.html';
  await page.evaluate(() => { handleTreeCheckboxClick('D:/Projects', true); goToStep(6); });
  await page.click('#btn-start-backup');
  await page.waitForFunction(() => backupFinishedProcessed, null, { timeout: 20000 });
  assert.deepEqual(await page.evaluate(() => [document.getElementById('monitor-headline').textContent,
    document.getElementById('completion-subtext').textContent, document.getElementById('stat-files-processed').textContent,
    document.querySelectorAll('#live-activity-viewport .feed-line').length, JSON.parse(localStorage.getItem('kova_history'))[0].files]),
  ['Backup Complete', '1050 file(s) copied (3 GB) in 4.20s.', '1050', 1 + 9 + 2, 1050]);

  await page.goto('about:blank');
  await page.goto(base + '#step6-complete');
  await page.waitForFunction(() => document.getElementById('tree-loading').classList.contains('hidden'));
  assert.deepEqual(await page.evaluate(() => [currentStep, document.getElementById('completion-headline').textContent,
    document.getElementById('completion-banner-card').classList.contains('hidden')]), [6, 'Backup Completed Successfully!', false]);

  await page.goto('about:blank');
  await page.goto(base + '#log-modal');
  await page.waitForFunction(() => /KOVA BACKUP LOG REPORT/.test(document.getElementById('log-report-content').textContent));
  assert.equal(await page.textContent('#log-modal-subtitle'), 'D:/KovaBackup/backup_report.txt');

  await page.goto('about:blank');
  await page.goto(base + '#restore-error');
  await page.waitForFunction(() => !document.getElementById('restore-error-banner').classList.contains('hidden'));
  assert.equal(await page.textContent('#restore-error-text'), 'The backup source folder "D:\\KovaBackup" does not exist. ' +
    'Please check the path or click Browse to select an existing backup folder.');
  await page.evaluate(() => localStorage.clear());
  await page.goto(base);
  assert.deepEqual(preview.errors, []);
});

test('long lists: every table row and feed line is reachable, the feed shows its newest line', async () => {
  const { page } = await freshPage();
  // A plan of 1,000 items: rows are made as the table scrolls, in the plan's order.
  await page.evaluate(() => {
    const items = [];
    for (let i = 0; i < 1000; i++) items.push({ action: 'CopyNew', relative_path: 'dir/file-' + i + '.txt', size_bytes: i, reason: 'New file to back up' });
    openPreviewModal();
    renderPreviewTable({ items: items, total_files_to_copy: 1000, total_bytes_to_copy: 499500, total_files_to_delete: 0 });
  });
  const lastRowShown = (text) => page.evaluate((text) => {
    const wrap = document.querySelector('.preview-table-wrap');
    const rows = Array.from(document.querySelectorAll('#preview-table-body .preview-row'));
    const last = rows[rows.length - 1];
    const box = wrap.getBoundingClientRect();
    const rect = last.getBoundingClientRect();
    return last.children[1].textContent === text && rect.height > 0 && rect.top >= box.top && rect.bottom <= box.bottom + 1;
  }, text);
  assert.equal(await page.evaluate(() => previewRows.count()), 1000);
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('#preview-table-body .preview-row')).slice(0, 2)
    .map((r) => Array.from(r.children).map((c) => c.textContent))), [['CopyNew', 'dir/file-0.txt', '0 B', 'New file to back up'],
    ['CopyNew', 'dir/file-1.txt', '1 B', 'New file to back up']]);
  await page.waitForFunction(() => {
    const wrap = document.querySelector('.preview-table-wrap');
    wrap.scrollTop = wrap.scrollHeight;
    return document.querySelector('#preview-table-body .row-group:last-child .preview-row:last-child');
  });
  await page.waitForFunction(() => {
    const wrap = document.querySelector('.preview-table-wrap');
    wrap.scrollTop = wrap.scrollHeight;
    const rows = document.querySelectorAll('#preview-table-body .preview-row');
    const rect = rows[rows.length - 1].getBoundingClientRect();
    return rect.height > 0 && rect.bottom <= wrap.getBoundingClientRect().bottom + 1;
  });
  assert.equal(await lastRowShown('dir/file-999.txt'), true);
  // The rows made along the way follow the plan's order.
  const made = await page.evaluate(() => Array.from(document.querySelectorAll('#preview-table-body .preview-row'))
    .map((r) => Number(r.children[1].textContent.match(/\d+/)[0])));
  assert.deepEqual(made, made.slice().sort((a, b) => a - b));
  await page.evaluate(() => closePreviewModal());

  // 1,000 lines in one batch, then one more: the count, and the newest line in view.
  await page.evaluate(() => { goToStep(6); resetMonitor(); for (let i = 0; i < 1000; i++) addFeedLine('line ' + i, i % 2 ? 'skipped' : 'copied'); });
  await page.evaluate(() => addFeedLine('the newest line', 'error'));
  const newest = () => page.evaluate(() => {
    const viewport = document.getElementById('live-activity-viewport');
    const lines = document.querySelectorAll('#live-activity-viewport .feed-line');
    const last = lines[lines.length - 1];
    const rect = last.getBoundingClientRect();
    const box = viewport.getBoundingClientRect();
    return [last.textContent.replace(/^\[[^\]]*\] /, ''), last.className, rect.bottom <= box.bottom + 1 && rect.top >= box.top];
  });
  assert.deepEqual(await newest(), ['the newest line', 'feed-line error', true]);
  assert.equal(await page.textContent('#feed-entry-count'), '1002 operations');
  // Scrolled back to the top, the first lines are made and shown.
  await page.waitForFunction(() => {
    const viewport = document.getElementById('live-activity-viewport');
    viewport.scrollTop = -viewport.scrollHeight;
    const first = document.querySelector('#live-activity-viewport .feed-line');
    return first && first.textContent.endsWith('Initializing backup engine...') &&
      first.getBoundingClientRect().top >= viewport.getBoundingClientRect().top - 1;
  });
  assert.deepEqual(preview.errors, []);
});

test('a flood of progress reports: the monitor is drawn a few times a second, every line kept, the last report shown', async () => {
  const { page } = await freshPage();
  const result = await page.evaluate(async () => {
    goToStep(6);
    resetMonitor();
    wizardRunInFlight = true;
    let draws = 0;
    const percent = document.getElementById('live-percent-num');
    new MutationObserver(() => { draws++; }).observe(percent, { childList: true, characterData: true, subtree: true });
    const started = performance.now();
    // 400 reports over about 1.2 s, as a run of small files sends them.
    for (let i = 1; i <= 400; i++) {
      onProgressUpdate({ percent: i / 4, files_completed: i, bytes_completed: i, total_bytes: 400,
        current_file: 'f' + i, message: 'Copied f' + i, speed_mb_s: 1 });
      if (i % 4 === 0) await new Promise((r) => setTimeout(r, 12));
    }
    const seconds = (performance.now() - started) / 1000;
    await new Promise((r) => setTimeout(r, 400));
    wizardRunInFlight = false;
    const lines = Array.from(document.querySelectorAll('#live-activity-viewport .feed-line'));
    return { draws, seconds, percent: percent.textContent, count: document.getElementById('feed-entry-count').textContent,
      last: lines[lines.length - 1].textContent.replace(/^\[[^\]]*\] /, '') };
  });
  assert.ok(result.draws >= 2 && result.draws <= Math.ceil(result.seconds / 0.15) + 2, JSON.stringify(result));
  assert.deepEqual([result.percent, result.last], ['100%', 'Copied f400']);
  assert.match(result.count, /^40[01] operations$/);
  assert.deepEqual(preview.errors, []);
});
