// The wizard's road on the real native side (kova-harness) and real folders:
// choose, preview, run, watch, pause, cancel, read the report, find the run in
// the history. Runs are held with the pause flag, never with sleeps.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openNativePage, writeTree, writeRunHome, byAttribute, clickTreeBox, listFiles, openerRecorder } = require('./support');

const DEFAULT_PATTERNS = ['*.tmp', '~$*', '~*.*', 'node_modules/*', '.git/*', 'target/*', 'dist/*', '__pycache__/*',
  '*.bak', '*.swp', 'Thumbs.db', 'desktop.ini', '$RECYCLE.BIN'];
const HOSTILE_FILE = 'x"><img src=x onerror=window.pwnRow=1>.txt';
const QUOTED_FILE = "Bob's <b>notes & more.txt";
// Enough files that a run is still going when the page's Pause reaches it.
const MANY = 2000;

let tmp;
let home;
let docs;
let big;
let opener;
test.before(() => {
  ({ tmp, home, docs, big } = writeRunHome('kova-wizard-', {
    'notes.txt': 'n'.repeat(29), 'draft.log': 'l'.repeat(11), 'cache.tmp': 't', [HOSTILE_FILE]: 'h'.repeat(7),
    [QUOTED_FILE]: 'q'.repeat(3), node_modules: { 'm.js': 'm' }, skip: { 's.txt': 's' }, sub: { 'deep.txt': 'd'.repeat(5) }
  }, MANY));
  opener = openerRecorder(tmp);
  process.env.KOVA_OPENER = opener.program;
});
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));

const lineText = (line) => line.replace(/^\[[^\]]*\] /, '');
const feed = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#live-activity-viewport .feed-line'))
  .map((l) => [l.textContent, l.classList[1]]));
const texts = (page, ids) => page.evaluate((ids) => ids.map((id) => document.getElementById(id).textContent), ids);
const MONITOR = ['monitor-headline', 'live-percent-num', 'live-current-file', 'stat-files-processed', 'stat-bytes-transferred',
  'stat-transfer-speed', 'stat-time-remaining', 'feed-entry-count'];

async function settled(page) {
  await page.waitForFunction(() => !/Calculating/.test(document.getElementById('stat-source-bytes').textContent));
}

async function openFolder(page, p) {
  await (await byAttribute(page, '.tree-node-row', 'data-node-path', p)).click();
  await page.waitForFunction((d) => findTreeNode(sourceTreeItems, d).children !== null, p);
}

async function waitForRunEnd(page) {
  await page.waitForFunction(() => backupFinishedProcessed && !wizardRunInFlight, null, { timeout: 120000 });
}

// The progress events the harness sends from now on.
function recordEvents(harness) {
  const seen = [];
  harness.onEvent((name, payload) => { if (name === 'backup-progress') seen.push(payload); });
  return seen;
}

test('a backup from the wizard: tree, pattern, mode, destination, dry run, run, monitor, report, history', async () => {
  const dest = path.join(tmp, 'Backups', 'Nightly');
  // An older notes.txt is replaced, so the mirror may delete the orphan: it
  // never deletes every file a backup holds.
  writeTree(path.join(dest, 'Documents'), { 'orphan.txt': 'o', 'notes.txt': 'old notes' });
  const h = await openNativePage({ home });
  try {
    const { page, server, harness } = h;
    await openFolder(page, docs);
    await clickTreeBox(page, docs);
    await settled(page);
    await clickTreeBox(page, docs + '/skip');
    await settled(page);

    await page.click('.step-tab-btn[data-step="2"]');
    await page.fill('#custom-wildcard-input', 'log');
    await page.click('text=➕ Add Rule');
    await page.click('.step-tab-btn[data-step="3"]');
    await page.click('#mode-select-exactmirror');
    await page.click('.step-tab-btn[data-step="4"]');
    await page.fill('#dest-path-input', dest);
    await page.click('.step-tab-btn[data-step="5"]');
    assert.equal(await page.inputValue('#log-path-input'), dest + '/backup_report.txt');
    await page.check('input[name="log-level-choice"][value="full_audit"]');
    await page.check('#opt-keep-versions');
    await page.click('.step-tab-btn[data-step="6"]');
    await settled(page);
    // The total follows the patterns: "*.log" added in Step 2 leaves draft.log out.
    const selected = 29 + 7 + 3 + 5;
    assert.deepEqual(await texts(page, ['summary-sources-val', 'summary-exclusions-val', 'summary-mode-val', 'summary-dest-val',
      'summary-safety-val', 'summary-log-val']), ['1 source(s) configured (' + selected + ' B)', '14 active rules (*.tmp, ~$*, ~*.*...)',
      'ExactMirror', dest, 'Versioning: ON (_KovaVersions/) | Verify: ON', 'Detailed Audit Trail']);

    // The dry run: the plan as the native side made it, row by row.
    await page.click('#btn-dry-run');
    await page.waitForFunction(() => /^Dry Run Summary/.test(document.getElementById('modal-summary-banner').textContent));
    const expectedProfile = { id: 'preview_run', name: 'Default Profile', sources: [docs], destination: dest, mode: 'ExactMirror',
      missing_policy: 'RestoreToDestination', exclusions: DEFAULT_PATTERNS.concat(['*.log', docs + '/skip']), keep_versions: true,
      verify_copy: true, auto_eject: false, shutdown_after: false, log_level: 'full_audit', log_path: dest + '/backup_report.txt' };
    const previewCall = server.callsOf('preview_profile_sync')[0];
    assert.deepEqual(previewCall.args, { profile: expectedProfile });
    const plan = previewCall.outcome.ok;
    assert.equal(plan.total_files_to_delete, 1);
    const fmt = (n) => page.evaluate((n) => formatBytesJs(n), n);
    // Files are files: the plan's own total counts the new folder "sub" too.
    const newFolders = plan.items.filter((i) => i.reason === 'New folder').map((i) => i.relative_path);
    assert.deepEqual(newFolders, ['sub']);
    assert.equal(plan.total_files_to_copy, 5);
    assert.equal(await page.textContent('#modal-summary-banner'), 'Dry Run Summary: 4 file(s) to copy (' +
      await fmt(plan.total_bytes_to_copy) + '), 1 file(s) to delete. 1 new folder(s).');
    const rows = await page.evaluate(() => Array.from(document.querySelectorAll('#preview-table-body .preview-row'))
      .map((r) => Array.from(r.children).map((c) => c.textContent)));
    const expectedRows = [];
    for (const item of plan.items) expectedRows.push([item.action, item.relative_path, await fmt(item.size_bytes), item.reason]);
    assert.deepEqual(rows, expectedRows);
    assert.ok(rows.some((r) => r[1].endsWith(HOSTILE_FILE)) && rows.some((r) => r[1].endsWith(QUOTED_FILE)) &&
      rows.some((r) => r[0] === 'DeleteTarget'), JSON.stringify(rows));

    // The run, from the dialog.
    const events = recordEvents(harness);
    await page.click('#btn-proceed-backup');
    await waitForRunEnd(page);
    const runCall = server.callsOf('run_profile_sync')[0];
    assert.deepEqual(runCall.args, { profile: Object.assign({}, expectedProfile, { id: 'active_run' }) });
    const summary = runCall.outcome.ok;
    assert.equal(summary.success, true, JSON.stringify(summary));
    const n = summary.files_copied;
    assert.equal(n, 4);
    const size = await fmt(summary.bytes_transferred);
    // The files the dry run named are the files the run copied; the deleted one counts as processed.
    assert.equal(summary.files_deleted, 1);
    assert.deepEqual(await texts(page, MONITOR.slice(0, 7)), ['Backup Complete', '100%', 'Completed: 4 file(s) backed up successfully.',
      '5', size + ' / ' + size, (summary.bytes_transferred / 1048576 / (summary.elapsed_seconds || 0.1)).toFixed(1) + ' MB/s', '00:00:00']);
    // While it ran, the monitor never showed more files than the run did.
    assert.ok(events.every((e) => e.files_completed <= 5), JSON.stringify(events.map((e) => e.files_completed)));
    // Every event's message is a line, between the start line and the result's lines.
    const lines = await feed(page);
    const expectedLines = [['Initializing backup engine...', 'copied']]
      .concat(events.filter((e) => e.message).map((e) => [e.message, 'copied']))
      .concat([['Transferred 4 file(s) (' + size + ') in ' + summary.elapsed_seconds.toFixed(2) + 's', 'copied'],
        ['Backup process completed successfully!', 'copied']]);
    assert.deepEqual(lines.map(([t, k]) => [lineText(t), k]), expectedLines);
    assert.ok(lines.every(([t]) => /^\[[^\]]+\] /.test(t)));
    assert.equal(await page.textContent('#feed-entry-count'), lines.length + ' operations');
    assert.deepEqual(await texts(page, ['completion-headline', 'completion-subtext', 'global-status-text']), ['Backup Completed Successfully!',
      '4 file(s) copied (' + size + ') in ' + summary.elapsed_seconds.toFixed(2) + 's. 1 file(s) deleted.', 'Status: Backup Completed Successfully']);
    assert.equal(await page.isVisible('#completion-banner-card'), true);
    assert.equal(await page.isVisible('#monitor-controls-wrap'), false);

    // The destination holds the selection (the orphan is gone: Exact Mirror),
    // and the replaced and deleted files among the kept versions.
    const held = listFiles(dest);
    assert.deepEqual(held.filter((f) => !f.includes('_KovaVersions/')), ['Documents/' + QUOTED_FILE, 'Documents/notes.txt',
      'Documents/sub/deep.txt', 'Documents/' + HOSTILE_FILE, 'backup_report.txt'].sort());
    assert.deepEqual(held.filter((f) => f.includes('_KovaVersions/')).map((f) => f.replace(/\.[^./]+\.bak$/, '')),
      ['Documents/_KovaVersions/notes.txt', 'Documents/_KovaVersions/orphan.txt']);
    assert.equal(fs.readFileSync(path.join(dest, 'Documents', HOSTILE_FILE), 'utf8'), 'h'.repeat(7));

    // The report: its path from the summary, its exact text in the dialog, opened with the system too.
    assert.equal(summary.log_path, dest + '/backup_report.txt');
    assert.equal(await page.inputValue('#log-path-input'), summary.log_path);
    await page.click('text=📄 View Log Report');
    await page.waitForFunction(() => document.getElementById('log-report-content').textContent !== 'Loading log file content…');
    assert.equal(await page.textContent('#log-report-content'), fs.readFileSync(summary.log_path, 'utf8'));
    assert.match(await page.textContent('#log-report-content'), /notes\.txt/);
    assert.equal(await page.textContent('#log-modal-subtitle'), summary.log_path);
    await page.click('#log-report-modal .btn-dialog-primary');
    await page.click('text=📂 Open Backup Folder');
    await server.answered('open_system_path', 2);
    assert.deepEqual(server.callsOf('open_system_path').map((c) => c.args.path), [summary.log_path, dest]);
    assert.equal(server.callsOf('read_log_file')[0].args.path, summary.log_path);

    // The history: stored and listed.
    const history = await page.evaluate(() => JSON.parse(localStorage.getItem('kova_history')));
    assert.equal(history.length, 1);
    assert.deepEqual(Object.assign({}, history[0], { timestamp: '', date: '' }),
      { timestamp: '', date: '', profile: 'Default Profile', files: 4, status: 'Success' });
    await page.click('#nav-btn-history');
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('#history-list-container .history-row'))
      .map((r) => [r.querySelector('.history-profile').textContent, r.querySelector('.history-meta').textContent,
        r.querySelector('.history-status').textContent])),
    [['Default Profile', history[0].date + ' at ' + history[0].timestamp + ' • 4 files', 'Success']]);
    await page.click('#history-modal .history-clear-btn');
    assert.equal(await page.evaluate(() => localStorage.getItem('kova_history')), null);
    assert.equal(await page.textContent('#history-list-container'), 'No backup history logs yet. Completed backups will appear here.');
    await page.keyboard.press('Escape');

    // Back on Step 6 from another step: the review again, ready for the next run.
    await page.click('.step-tab-btn[data-step="5"]');
    await page.click('.step-tab-btn[data-step="6"]');
    assert.deepEqual([await page.isVisible('#preflight-review-view'), await page.isVisible('#live-monitor-view'),
      await page.isEnabled('#btn-start-backup')], [true, false, true]);
    assert.equal(await page.evaluate(() => typeof window.pwnRow), 'undefined');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

// Starts a run of the many files into `dest` and pauses it with the page's
// button once the monitor shows a copied file. The harness's output is held
// from the run's first report on, so the run waits at a later report until
// the pause has reached the native side: it cannot end first.
async function startAndPause(page, server, harness, dest) {
  await openFolder(page, path.dirname(big));
  await clickTreeBox(page, big);
  await settled(page);
  await page.evaluate((d) => { document.getElementById('dest-path-input').value = d; syncDefaultLogPath(d); goToStep(6); }, dest);
  const stop = harness.onEvent((name) => {
    if (name !== 'backup-progress') return;
    harness.holdOutput();
    stop();
  });
  await page.click('#btn-start-backup');
  await page.waitForFunction(() => /^[1-9]/.test(document.getElementById('stat-files-processed').textContent));
  await page.click('#btn-pause-backup');
  await server.requested('pause_sync');
  harness.releaseOutput();
  const pauseCall = await server.answered('pause_sync');
  assert.deepEqual([pauseCall.args, pauseCall.outcome], [{ paused: true }, { ok: true }]);
  assert.equal(server.callsOf('run_profile_sync')[0].outcome, null, 'the run ended before its pause');
}

test('pause, a second start and a restore while paused, then resume to the end', async () => {
  const dest = path.join(tmp, 'paused-resumed');
  const h = await openNativePage({ home });
  try {
    const { page, server, harness } = h;
    await startAndPause(page, server, harness, dest);
    assert.equal(await page.textContent('#btn-pause-backup'), '▶ Resume');
    assert.ok((await feed(page)).some(([t, k]) => lineText(t) === 'Backup execution paused.' && k === 'skipped'));

    // The start controls wait; a start that gets through leaves the monitor alone.
    assert.deepEqual(await page.evaluate(() => ['btn-start-backup', 'btn-proceed-backup', 'btn-nav-next']
      .map((id) => document.getElementById(id).disabled)), [true, true, true]);
    // Before and after in one turn of the page's script: no event comes between.
    const [before, after] = await page.evaluate((ids) => {
      const snapshot = () => ids.map((id) => document.getElementById(id).textContent)
        .concat([document.querySelectorAll('#live-activity-viewport .feed-line').length, pendingFeedLines.length]);
      const first = snapshot();
      startBackupExecution();
      return [first, snapshot()];
    }, MONITOR);
    assert.deepEqual(after, before);
    assert.deepEqual(await page.evaluate(() => window.__kovaTest.messages), ['A backup operation is already running!']);
    assert.equal(server.callsOf('run_profile_sync').length, 1);

    // A restore waits while the run holds: its start is disabled, and one
    // that gets through anyway is refused.
    const target = path.join(tmp, 'restore-during-run');
    await page.click('#nav-btn-restore');
    await page.fill('#restore-src-input', docs);
    await page.fill('#restore-dst-input', target);
    assert.equal(await page.isEnabled('#btn-start-restore'), false);
    await page.evaluate(() => executeRestore());
    await page.waitForFunction(() => !document.getElementById('restore-error-banner').classList.contains('hidden'));
    assert.equal(await page.textContent('#restore-error-text'), 'A backup operation is already running!');
    assert.ok((await feed(page)).some(([t, k]) => lineText(t) === 'Restore error: A backup operation is already running!' && k === 'error'));
    assert.equal(await page.isEnabled('#btn-start-restore'), false);
    assert.equal(fs.existsSync(target), false);
    await page.click('#restore-modal .modal-close-btn');

    await page.click('#btn-pause-backup');
    await waitForRunEnd(page);
    assert.deepEqual(server.callsOf('pause_sync').map((c) => c.args), [{ paused: true }, { paused: false }]);
    const summary = server.callsOf('run_profile_sync')[0].outcome.ok;
    assert.deepEqual([summary.success, summary.files_copied, summary.errors], [true, MANY, []]);
    assert.equal(listFiles(path.join(dest, 'many')).length, MANY);
    assert.ok((await feed(page)).some(([t, k]) => lineText(t) === 'Backup execution resumed.' && k === 'copied'));
    assert.deepEqual(await texts(page, ['monitor-headline', 'stat-files-processed']), ['Backup Complete', String(MANY)]);
    // Proceed waits for a plan on screen; the other starts are free again.
    assert.deepEqual(await page.evaluate(() => ['btn-start-backup', 'btn-proceed-backup', 'btn-nav-next']
      .map((id) => document.getElementById(id).disabled)), [false, true, false]);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('pause then cancel: the monitor says it is cancelling, then shows a cancelled run where it stopped', async () => {
  const dest = path.join(tmp, 'paused-cancelled');
  const h = await openNativePage({ home });
  try {
    const { page, server, harness } = h;
    const events = recordEvents(harness);
    await startAndPause(page, server, harness, dest);
    await page.click('#btn-cancel-backup');
    assert.equal(await page.textContent('#cancel-question-text'), 'Are you sure you want to cancel the live backup?');
    // The run's reply is held back until the state after the cancel is read.
    harness.holdOutput();
    await page.click('#btn-confirm-cancel');
    await server.requested('cancel_sync');
    const stateAfterCancel = await page.evaluate(async () => {
      const visible = (id) => !document.getElementById(id).classList.contains('hidden');
      const state = [isBackupRunning, backupFinishedProcessed, visible('monitor-controls-wrap'),
        document.getElementById('monitor-headline').textContent];
      // The native run has not answered yet: a start now is still refused.
      await startBackupExecution();
      return state.concat([visible('cancel-question-modal'), window.__kovaTest.messages]);
    });
    assert.deepEqual(stateAfterCancel, [false, false, true, 'Cancelling the backup…', false, ['A backup operation is already running!']]);
    harness.releaseOutput();
    await waitForRunEnd(page);
    const summary = server.callsOf('run_profile_sync')[0].outcome.ok;
    assert.equal(summary.success, false);
    assert.ok(summary.errors.includes('Operation cancelled by user'), JSON.stringify(summary.errors));
    const others = summary.errors.filter((e) => e !== 'Operation cancelled by user' && !/: Copy cancelled$/.test(e));
    const n = summary.files_copied;
    assert.ok(n > 0 && n < MANY, String(n));
    // Paused, nothing more was copied: the destination holds what the summary counts.
    const copied = listFiles(path.join(dest, 'many'));
    assert.equal(copied.length, n);
    assert.ok(copied.every((f) => !f.startsWith('.kova_tmp_')));
    // The run's last report says 100 %; the monitor keeps the share its last item reached.
    const items = events.filter((e) => !e.is_finished);
    const last = items[items.length - 1];
    assert.equal(events[events.length - 1].percent, 100);
    const reached = Math.round(last.percent) + '%';
    assert.ok(last.percent < 100, String(last.percent));
    const size = await page.evaluate((b) => formatBytesJs(b), summary.bytes_transferred);
    assert.deepEqual(await texts(page, ['monitor-headline', 'live-percent-num', 'live-current-file', 'stat-files-processed',
      'stat-bytes-transferred', 'stat-time-remaining', 'completion-headline', 'completion-subtext', 'global-status-text']), [
      'Backup Cancelled', reached, 'Cancelled after ' + n + ' file(s).', String(n),
      size + ' / ' + await page.evaluate((b) => formatBytesJs(b), last.total_bytes), '—', 'Backup Cancelled',
      'Cancelled after ' + n + ' file(s) (' + size + ') in ' + summary.elapsed_seconds.toFixed(2) + 's; the rest was not backed up. ' +
        'Start the backup again to finish it.' + (others.length > 0 ? ' Errors: ' + others.join('; ') : ''), 'Status: Backup Cancelled']);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('live-progress-fill').style.width,
      document.getElementById('completion-banner-card').className, document.getElementById('global-status-dot').className]),
    [reached, 'completion-banner-card warning cancelled', 'global-status-dot cancelled']);
    const tail = (await feed(page)).map(([t, k]) => [lineText(t), k]);
    const cancelledAt = tail.findIndex(([t]) => t === 'Backup cancelled by user.');
    assert.ok(cancelledAt > 0);
    assert.deepEqual(tail.slice(-2), [['[ERROR] ' + summary.errors[summary.errors.length - 1], 'error'],
      ['Backup cancelled after ' + n + ' file(s).', 'error']]);
    assert.equal(server.callsOf('cancel_sync').length, 1);
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('kova_history')).map((e) => [e.files, e.status])),
      [[n, 'Cancelled']]);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('validation messages of the native side reach the dry run, the run and the history', async () => {
  const h = await openNativePage({ home });
  try {
    const { page, server } = h;
    const name = '<img src=x onerror=window.pwnHist=1> "Q"';
    await page.evaluate((n) => { document.getElementById('profile-name-input').value = n; saveCurrentProfile(); }, name);
    await openFolder(page, docs);
    await clickTreeBox(page, docs);
    await settled(page);
    const inside = docs + '/sub';
    await page.evaluate((d) => { document.getElementById('dest-path-input').value = d; goToStep(6); }, inside);
    const message = "Destination folder cannot be located inside source folder '" + docs + "'.";

    await page.click('#btn-dry-run');
    await page.waitForFunction(() => document.getElementById('modal-summary-banner').textContent === 'Preview Notice');
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('#preview-table-body .preview-row'))
      .map((r) => [r.textContent, !!r.querySelector('b.preview-error')])), [['Unable to generate preview: ' + message, true]]);
    await page.click('#preview-modal .btn-dialog-secondary');

    await page.click('#btn-start-backup');
    await waitForRunEnd(page);
    assert.deepEqual(server.callsOf('run_profile_sync')[0].outcome, { err: message });
    assert.deepEqual((await feed(page)).map(([t, k]) => [lineText(t), k]), [['Initializing backup engine...', 'copied'],
      ['Sync error: ' + message, 'error'], ['[ERROR] ' + message, 'error'], ['Backup failed: no file was backed up.', 'error']]);
    // A run refused before it began has failed.
    assert.deepEqual(await texts(page, ['monitor-headline', 'live-current-file', 'stat-files-processed', 'stat-transfer-speed',
      'completion-headline', 'completion-subtext', 'global-status-text']), ['Backup Failed', 'Failed with 1 error(s): no file was backed up.',
      '0', 'Done', 'Backup Failed', 'No file was backed up. Errors: ' + message, 'Status: Backup Failed']);

    // A source gone from the disk: the native side names it.
    const gone = path.join(tmp, 'gone');
    fs.mkdirSync(gone);
    await page.evaluate((g) => { selectedSources.clear(); selectedSources.add(g); }, gone);
    fs.rmdirSync(gone);
    await page.evaluate((d) => { document.getElementById('dest-path-input').value = d; goToStep(6); }, path.join(tmp, 'anywhere'));
    // The monitor of the last run stays on Step 6; the bottom bar starts the next one.
    await page.click('#btn-nav-next');
    await waitForRunEnd(page);
    assert.equal(await page.textContent('#completion-subtext'), 'No file was backed up. Errors: Source path does not exist: ' + gone);

    const history = await page.evaluate(() => JSON.parse(localStorage.getItem('kova_history')).map((e) => [e.profile, e.files, e.status]));
    assert.deepEqual(history, [[name, 0, 'Failed'], [name, 0, 'Failed']]);
    await page.click('#nav-btn-history');
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.history-row'))
      .map((r) => [r.querySelector('.history-profile').textContent, r.querySelector('.history-status').textContent])),
    [[name, 'Failed'], [name, 'Failed']]);
    assert.equal(await page.evaluate(() => typeof window.pwnHist), 'undefined');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

const statusOf = (page) => page.evaluate(() => [document.getElementById('global-status-text').textContent,
  document.getElementById('global-status-dot').className, document.getElementById('global-status-dot').textContent]);
// What the monitor shows of the last wizard run, the feed's length aside.
const monitorShows = (page) => page.evaluate((ids) => ids.map((id) => document.getElementById(id).textContent)
  .concat([document.getElementById('live-progress-fill').style.width, document.getElementById('completion-banner-card').className]),
['monitor-headline', 'live-percent-num', 'live-current-file', 'stat-files-processed', 'stat-bytes-transferred', 'stat-transfer-speed',
  'stat-time-remaining', 'completion-headline', 'completion-subtext']);

test('the bottom bar and the monitor say what goes on: a run after a finished one, paused on another step; a restore leaves the monitor alone', async () => {
  const dest = path.join(tmp, 'status-runs');
  const h = await openNativePage({ home });
  try {
    const { page, server, harness } = h;
    await openFolder(page, docs);
    await clickTreeBox(page, docs);
    await settled(page);
    await page.evaluate((d) => { document.getElementById('dest-path-input').value = d; syncDefaultLogPath(d); goToStep(6); }, dest);
    await page.click('#btn-start-backup');
    await waitForRunEnd(page);
    assert.deepEqual(await statusOf(page), ['Status: Backup Completed Successfully', 'global-status-dot success', '✔']);

    // The next run (the many files too), held at its first report: the bar names the run, not the last result.
    await page.evaluate(() => goToStep(1));
    await openFolder(page, path.dirname(big));
    await clickTreeBox(page, big);
    await settled(page);
    await page.evaluate(() => goToStep(6));
    const stop = harness.onEvent((name) => {
      if (name !== 'backup-progress') return;
      harness.holdOutput();
      stop();
    });
    await page.click('#btn-start-backup');
    await page.waitForFunction(() => /^[1-9]/.test(document.getElementById('stat-files-processed').textContent));
    const running = await statusOf(page);
    assert.match(running[0], /^Status: Backing up files… \d+%$/);
    assert.deepEqual(running.slice(1), ['global-status-dot running', '']);

    // Paused: the monitor says so and nothing moves; on another step the bar says so.
    await page.click('#btn-pause-backup');
    await server.requested('pause_sync');
    harness.releaseOutput();
    await server.answered('pause_sync');
    await page.click('.step-tab-btn[data-step="2"]');
    assert.deepEqual(await texts(page, ['monitor-headline', 'stat-transfer-speed', 'stat-time-remaining']), ['Backup paused', '0.0 MB/s', 'Paused']);
    const paused = await statusOf(page);
    assert.match(paused[0], /^Status: Backup paused at \d+%$/);
    assert.deepEqual(paused.slice(1), ['global-status-dot paused', '❚❚']);
    assert.equal(await page.isVisible('#global-status-text'), true);

    await page.click('.step-tab-btn[data-step="6"]');
    await page.click('#btn-pause-backup');
    assert.equal(await page.textContent('#monitor-headline'), 'Backing up files…');
    await waitForRunEnd(page);
    const summary = server.callsOf('run_profile_sync')[1].outcome.ok;
    assert.equal(summary.success, true, JSON.stringify(summary.errors));
    const finished = await monitorShows(page);
    assert.deepEqual([finished[0], finished[3]], ['Backup Complete', String(summary.files_copied)]);
    const feedLength = (await feed(page)).length;

    // A restore of that backup: its progress is drawn in its dialog, the monitor keeps the backup's result.
    const target = path.join(tmp, 'status-restored');
    await page.click('#nav-btn-restore');
    await page.fill('#restore-src-input', dest);
    await page.fill('#restore-dst-input', target);
    const hold = harness.onEvent((name) => {
      if (name !== 'backup-progress') return;
      harness.holdOutput();
      hold();
    });
    await page.click('#btn-start-restore');
    await page.waitForFunction(() => /^Restoring: /.test(document.getElementById('restore-status-text').textContent));
    assert.match(await page.textContent('#restore-percent-text'), /^\d+%$/);
    assert.match((await statusOf(page))[0], /^Status: Restoring files… \d+%$/);
    assert.deepEqual(await monitorShows(page), finished);
    harness.releaseOutput();
    await page.waitForFunction(() => !document.getElementById('restore-success-banner').classList.contains('hidden'));
    const restored = server.callsOf('run_sync')[0].outcome.ok;
    assert.equal(restored.success, true, JSON.stringify(restored.errors));
    assert.deepEqual(await monitorShows(page), finished);
    // The feed got the restore's two lines of its own, not its file reports.
    assert.deepEqual((await feed(page)).slice(feedLength).map(([t]) => lineText(t)), [
      'Starting file restoration from "' + dest + '" to "' + target + '"...',
      'File restoration completed: ' + restored.files_copied + ' file(s) restored to "' + target + '".']);
    assert.deepEqual(await statusOf(page), ['Status: Restore Completed Successfully', 'global-status-dot success', '✔']);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('a destination that cannot be made: every item fails, the run has failed, the card names the first errors and keeps its buttons in view', async () => {
  const blocker = path.join(tmp, 'a file, not a folder');
  fs.writeFileSync(blocker, 'x');
  const dest = path.join(blocker, 'Backups');
  const h = await openNativePage({ home, viewport: { width: 1280, height: 720 } });
  try {
    const { page, server } = h;
    await openFolder(page, path.dirname(big));
    await clickTreeBox(page, big);
    await settled(page);
    await page.evaluate((d) => { document.getElementById('dest-path-input').value = d; syncDefaultLogPath(d); goToStep(6); }, dest);
    await page.click('#btn-start-backup');
    await waitForRunEnd(page);
    const summary = server.callsOf('run_profile_sync')[0].outcome.ok;
    assert.equal(summary.files_copied, 0);
    assert.ok(summary.errors.length > MANY, String(summary.errors.length));
    assert.deepEqual(await texts(page, ['monitor-headline', 'live-percent-num', 'live-current-file', 'stat-files-processed',
      'completion-headline', 'completion-subtext']), [
      'Backup Failed', '0%', 'Failed with ' + summary.errors.length + ' error(s): no file was backed up.', '0', 'Backup Failed',
      'No file was backed up. Errors: ' + summary.errors.slice(0, 3).join('; ') +
        '; … and ' + (summary.errors.length - 3) + ' more in the Live Activity Feed']);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('completion-banner-card').className,
      document.getElementById('completion-icon').textContent, JSON.parse(localStorage.getItem('kova_history'))[0].status]),
    ['completion-banner-card warning failed', '❌', 'Failed']);
    await page.click('#nav-btn-history');
    assert.deepEqual(await page.evaluate(() => [document.querySelector('.history-status').textContent,
      document.querySelector('.history-status').className]), ['Failed', 'history-status history-status-failed']);
    await page.keyboard.press('Escape');
    // Every error is a line of the feed.
    const errorLines = (await page.evaluate(() => feedRows.data.map((row) => row[1])))
      .map(lineText).filter((l) => l.startsWith('[ERROR] '));
    assert.deepEqual(errorLines, summary.errors.map((e) => '[ERROR] ' + e));
    // The card stays a card: its icon and both buttons on screen.
    const box = await page.locator('#completion-banner-card').boundingBox();
    assert.ok(box.height < 160, JSON.stringify(box));
    for (const selector of ['#completion-icon', '#completion-banner-card .btn-outline-action', '#completion-banner-card .btn-blue-action']) {
      const b = await page.locator(selector).boundingBox();
      assert.ok(b && b.y >= 0 && b.y + b.height <= 720, selector + ' ' + JSON.stringify(b));
    }
    assert.deepEqual(await statusOf(page), ['Status: Backup Failed', 'global-status-dot failed', '✖']);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});
