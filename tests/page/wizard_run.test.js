// The wizard's road on the real native side (kova-harness) and real folders:
// choose, preview, run, watch, pause, cancel, read the report, find the run in
// the history. Runs are held with the pause flag, never with sleeps.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openNativePage, writeTree, byAttribute, clickTreeBox, listFiles, openerRecorder } = require('./support');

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
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kova-wizard-'));
  home = path.join(tmp, 'home');
  writeTree(home, {
    Documents: {
      'notes.txt': 'n'.repeat(29), 'draft.log': 'l'.repeat(11), 'cache.tmp': 't', [HOSTILE_FILE]: 'h'.repeat(7),
      [QUOTED_FILE]: 'q'.repeat(3), node_modules: { 'm.js': 'm' }, skip: { 's.txt': 's' }, sub: { 'deep.txt': 'd'.repeat(5) }
    },
    Music: {}
  });
  docs = path.join(home, 'Documents');
  big = path.join(home, 'Music', 'many');
  fs.mkdirSync(big, { recursive: true });
  for (let i = 0; i < MANY; i++) fs.writeFileSync(path.join(big, 'f' + String(i).padStart(4, '0') + '.bin'), 'b'.repeat(4096));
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
  writeTree(path.join(dest, 'Documents'), { 'orphan.txt': 'o' });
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
    // The total of the last selection change: patterns added later count from the next one.
    const selected = 29 + 11 + 7 + 3 + 5;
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
    assert.equal(await page.textContent('#modal-summary-banner'), 'Dry Run Summary: ' + plan.total_files_to_copy + ' file(s) to copy (' +
      await fmt(plan.total_bytes_to_copy) + '), 1 file(s) to delete.');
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
    assert.deepEqual(await texts(page, MONITOR.slice(0, 7)), ['Backup Complete', '100%', 'Completed: 4 file(s) backed up successfully.',
      '4 / 4', size + ' / ' + size, (summary.bytes_transferred / 1048576 / (summary.elapsed_seconds || 0.1)).toFixed(1) + ' MB/s', '00:00:00']);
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
      '4 file(s) copied (' + size + ') in ' + summary.elapsed_seconds.toFixed(2) + 's.', 'Status: Backup Completed Successfully']);
    assert.equal(await page.isVisible('#completion-banner-card'), true);
    assert.equal(await page.isVisible('#monitor-controls-wrap'), false);

    // The destination holds the selection (the orphan is gone: Exact Mirror).
    assert.deepEqual(listFiles(dest), ['Documents/' + QUOTED_FILE, 'Documents/notes.txt', 'Documents/sub/deep.txt',
      'Documents/' + HOSTILE_FILE, 'backup_report.txt'].sort());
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

    // A restore is refused by the native side while the run holds.
    const target = path.join(tmp, 'restore-during-run');
    await page.click('#nav-btn-restore');
    await page.fill('#restore-src-input', docs);
    await page.fill('#restore-dst-input', target);
    await page.click('#btn-start-restore');
    await page.waitForFunction(() => !document.getElementById('restore-error-banner').classList.contains('hidden'));
    assert.equal(await page.textContent('#restore-error-text'), 'A backup operation is already running!');
    assert.ok((await feed(page)).some(([t, k]) => lineText(t) === 'Restore error: A backup operation is already running!' && k === 'error'));
    assert.equal(await page.isEnabled('#btn-start-restore'), true);
    assert.equal(fs.existsSync(target), false);
    await page.click('#restore-modal .modal-close-btn');

    await page.click('#btn-pause-backup');
    await waitForRunEnd(page);
    assert.deepEqual(server.callsOf('pause_sync').map((c) => c.args), [{ paused: true }, { paused: false }]);
    const summary = server.callsOf('run_profile_sync')[0].outcome.ok;
    assert.deepEqual([summary.success, summary.files_copied, summary.errors], [true, MANY, []]);
    assert.equal(listFiles(path.join(dest, 'many')).length, MANY);
    assert.ok((await feed(page)).some(([t, k]) => lineText(t) === 'Backup execution resumed.' && k === 'copied'));
    assert.deepEqual(await texts(page, ['monitor-headline', 'stat-files-processed']), ['Backup Complete', MANY + ' / ' + MANY]);
    assert.deepEqual(await page.evaluate(() => ['btn-start-backup', 'btn-proceed-backup', 'btn-nav-next']
      .map((id) => document.getElementById(id).disabled)), [false, false, false]);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('pause then cancel: the monitor stays until the reply, which shows the cancellation', async () => {
  const dest = path.join(tmp, 'paused-cancelled');
  const h = await openNativePage({ home });
  try {
    const { page, server, harness } = h;
    await startAndPause(page, server, harness, dest);
    const stateAfterCancel = await page.evaluate(async () => {
      window.__kovaTest.confirmAnswers.push(true);
      await cancelBackupExecution();
      const visible = (id) => !document.getElementById(id).classList.contains('hidden');
      const state = [isBackupRunning, backupFinishedProcessed, visible('monitor-controls-wrap'),
        document.getElementById('monitor-headline').textContent];
      // The native run has not answered yet: a start now is still refused.
      await startBackupExecution();
      return state.concat([window.__kovaTest.questions, window.__kovaTest.messages]);
    });
    assert.deepEqual(stateAfterCancel, [false, false, true, 'Backing up files…', ['Are you sure you want to cancel the live backup?'],
      ['A backup operation is already running!']]);
    await waitForRunEnd(page);
    const summary = server.callsOf('run_profile_sync')[0].outcome.ok;
    assert.equal(summary.success, false);
    assert.ok(summary.errors.includes('Operation cancelled by user'), JSON.stringify(summary.errors));
    assert.ok(summary.files_copied > 0 && summary.files_copied < MANY, String(summary.files_copied));
    // Paused, nothing more was copied: the destination holds what the summary counts.
    const copied = listFiles(path.join(dest, 'many'));
    assert.equal(copied.length, summary.files_copied);
    assert.ok(copied.every((f) => !f.startsWith('.kova_tmp_')));
    assert.deepEqual(await texts(page, ['monitor-headline', 'completion-headline']), ['Backup Finished with Warnings', 'Backup Completed with Warnings']);
    assert.equal(await page.textContent('#completion-subtext'), summary.files_copied + ' file(s) processed. Errors: ' + summary.errors.join('; '));
    const tail = (await feed(page)).map(([t, k]) => [lineText(t), k]);
    const cancelledAt = tail.findIndex(([t]) => t === 'Backup cancelled by user.');
    assert.ok(cancelledAt > 0);
    assert.deepEqual(tail.slice(-2), [['[ERROR] Operation cancelled by user', 'error'], ['Backup finished with warnings.', 'error']]);
    assert.equal(server.callsOf('cancel_sync').length, 1);
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('kova_history')).map((e) => [e.files, e.status])),
      [[summary.files_copied, 'Warnings']]);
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
      ['Sync error: ' + message, 'error'], ['[ERROR] ' + message, 'error'], ['Backup finished with warnings.', 'error']]);
    assert.deepEqual(await texts(page, ['monitor-headline', 'live-current-file', 'stat-files-processed', 'stat-transfer-speed',
      'completion-headline', 'completion-subtext', 'global-status-text']), ['Backup Finished with Warnings', 'Completed with 1 error(s).',
      '0 / 0', 'Done', 'Backup Completed with Warnings', '0 file(s) processed. Errors: ' + message, 'Status: Completed with Warnings']);

    // A source gone from the disk: the native side names it.
    const gone = path.join(tmp, 'gone');
    fs.mkdirSync(gone);
    await page.evaluate((g) => { selectedSources.clear(); selectedSources.add(g); }, gone);
    fs.rmdirSync(gone);
    await page.evaluate((d) => { document.getElementById('dest-path-input').value = d; goToStep(6); }, path.join(tmp, 'anywhere'));
    // The monitor of the last run stays on Step 6; the bottom bar starts the next one.
    await page.click('#btn-nav-next');
    await waitForRunEnd(page);
    assert.equal(await page.textContent('#completion-subtext'), '0 file(s) processed. Errors: Source path does not exist: ' + gone);

    const history = await page.evaluate(() => JSON.parse(localStorage.getItem('kova_history')).map((e) => [e.profile, e.files, e.status]));
    assert.deepEqual(history, [[name, 0, 'Warnings'], [name, 0, 'Warnings']]);
    await page.click('#nav-btn-history');
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.history-row'))
      .map((r) => [r.querySelector('.history-profile').textContent, r.querySelector('.history-status').textContent])),
    [[name, 'Warnings'], [name, 'Warnings']]);
    assert.equal(await page.evaluate(() => typeof window.pwnHist), 'undefined');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});
