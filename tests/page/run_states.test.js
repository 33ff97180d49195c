// The page tells the truth about runs, on the real native side: sizes that
// follow the patterns, a dry run being planned, what the log dialog says was
// opened, the folder a finished run opens, a restore that can be stopped
// while every start waits, and a cancel question that goes with its run.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openNativePage, writeRunHome, byAttribute, clickTreeBox, openerRecorder } = require('./support');

// Files enough that a run is still going when its output is held.
const MANY = 300;

let tmp;
let home;
let docs;
let big;
let opener;
test.before(() => {
  ({ tmp, home, docs, big } = writeRunHome('kova-states-', { 'notes.txt': 'n'.repeat(29), 'draft.log': 'l'.repeat(11),
    node_modules: { 'm.js': 'm'.repeat(100) }, sub: { 'deep.txt': 'd'.repeat(5) } }, MANY));
  opener = openerRecorder(tmp);
  process.env.KOVA_OPENER = opener.program;
});
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));

const texts = (page, ids) => page.evaluate((ids) => ids.map((id) => document.getElementById(id).textContent), ids);
const lineText = (line) => line.replace(/^\[[^\]]*\] /, '');
const feedTexts = (page) => page.evaluate(() => feedRows.data.map((row) => row[1])).then((lines) => lines.map(lineText));

async function openFolder(page, p) {
  await (await byAttribute(page, '.tree-node-row', 'data-node-path', p)).click();
  await page.waitForFunction((d) => findTreeNode(sourceTreeItems, d).children !== null, p);
}

async function settled(page) {
  await page.waitForFunction(() => !/Calculating/.test(document.getElementById('stat-source-bytes').textContent));
}

async function waitForRunEnd(page) {
  await page.waitForFunction(() => backupFinishedProcessed && !wizardRunInFlight, null, { timeout: 120000 });
}

// Ticks `folder` (a root of the tree, or an entry of one) and sets the destination.
async function select(page, folder, dest) {
  if ((await (await byAttribute(page, '.tree-node-row', 'data-node-path', folder)).jsonValue()) === undefined) {
    await openFolder(page, path.dirname(folder));
  }
  await clickTreeBox(page, folder);
  await settled(page);
  await page.evaluate((d) => { document.getElementById('dest-path-input').value = d; syncDefaultLogPath(d); }, dest);
}

// Holds the harness's output from the next progress report on: the run waits
// at its following report until the output is released.
function holdAtFirstReport(harness) {
  const stop = harness.onEvent((name) => {
    if (name !== 'backup-progress') return;
    harness.holdOutput();
    stop();
  });
}

const startControls = (page) => page.evaluate(() => ['btn-start-backup', 'btn-nav-next', 'btn-start-restore']
  .map((id) => document.getElementById(id).disabled));

test('every change of the patterns sizes the selection again, and every screen agrees with the dry run', async () => {
  const h = await openNativePage({ home });
  try {
    const { page, server } = h;
    await select(page, docs, path.join(tmp, 'sized'));
    // The default patterns leave node_modules out.
    const shown = () => texts(page, ['stat-source-count', 'stat-source-bytes', 'panel-selected-bytes', 'capacity-req-label', 'summary-sources-val']);
    const expect = (files, bytes) => ['1 source(s) selected (' + files + ' files)', bytes + ' B total', bytes + ' B',
      '📦 Source Required: ' + bytes + ' B', '1 source(s) configured (' + bytes + ' B)'];
    assert.deepEqual(await shown(), expect(3, 45));
    await page.click('.step-tab-btn[data-step="2"]');
    const changes = [
      ['a rule typed in', async () => { await page.fill('#custom-wildcard-input', 'log'); await page.press('#custom-wildcard-input', 'Enter'); }, 2, 34],
      ['a preset switched off', () => page.click('#preset-dev-junk + .ios-switch-slider'), 3, 134],
      ['a chip removed', () => page.click('.wildcard-chip[data-pattern="*.log"] .btn-chip-remove'), 4, 145],
      ['a preset switched on', () => page.click('#preset-dev-junk + .ios-switch-slider'), 3, 45],
      ['a suggestion', () => page.click('text=+ *.log'), 2, 34]
    ];
    for (const [what, change, files, bytes] of changes) {
      const asked = server.callsOf('calculate_selection_size').length;
      await change();
      await server.answered('calculate_selection_size', asked + 1);
      await settled(page);
      const call = server.callsOf('calculate_selection_size')[asked];
      assert.deepEqual(call.args, { paths: [docs], exclusions: await page.evaluate(() => getAllEffectiveExclusions()) }, what);
      assert.deepEqual(await shown(), expect(files, bytes), what);
    }
    // The dry run plans what the screens say.
    await page.click('.step-tab-btn[data-step="6"]');
    await page.click('#btn-dry-run');
    await page.waitForFunction(() => /^Dry Run Summary/.test(document.getElementById('modal-summary-banner').textContent));
    const plan = server.callsOf('preview_profile_sync')[0].outcome.ok;
    assert.deepEqual([await page.evaluate((p) => planCounts(p).filesToCopy, plan), plan.total_bytes_to_copy], [2, 34]);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('a dry run being planned says so, and Proceed starts a run only from the plan on screen', async () => {
  const h = await openNativePage({ home });
  try {
    const { page, server } = h;
    await select(page, docs, path.join(tmp, 'planned'));
    await page.evaluate(() => goToStep(6));
    await page.click('#btn-dry-run');
    await page.waitForFunction(() => /^Dry Run Summary/.test(document.getElementById('modal-summary-banner').textContent));
    const firstSummary = await page.textContent('#modal-summary-banner');
    assert.equal(await page.isEnabled('#btn-proceed-backup'), true);
    await page.click('#preview-modal .btn-dialog-secondary');

    // The next plan is held: neither the last plan's figures nor a Proceed meanwhile.
    await page.evaluate(() => { window.__kovaTest.holdCommands.preview_profile_sync = true; });
    await page.click('#btn-dry-run');
    await page.waitForFunction(() => window.__kovaTest.held.length === 1);
    const planning = async () => [await page.textContent('#modal-summary-banner'), await page.isEnabled('#btn-proceed-backup'),
      await page.getAttribute('.preview-table-wrap', 'aria-busy'), await page.textContent('#preview-table-body')];
    assert.deepEqual(await planning(), ['Working out the plan…', false, 'true', 'Scanning 1 source(s) for preview…']);
    await page.evaluate(() => confirmPreviewBackup());
    assert.equal(await page.isVisible('#preview-modal'), true);
    await page.evaluate(() => window.__kovaTest.release('preview_profile_sync'));
    await page.waitForFunction(() => /^Dry Run Summary/.test(document.getElementById('modal-summary-banner').textContent));
    assert.deepEqual((await planning()).slice(0, 3), [firstSummary, true, 'false']);
    // Closed, the dialog shows no plan: Proceed waits for the next one.
    await page.click('#preview-modal .btn-dialog-secondary');
    assert.equal(await page.isEnabled('#btn-proceed-backup'), false);

    // A plan that could not be made leaves nothing to proceed with.
    await page.evaluate(() => { window.__kovaTest.failCommands.preview_profile_sync = 'Destination folder cannot be empty.'; });
    await page.click('#btn-dry-run');
    await page.waitForFunction(() => document.getElementById('modal-summary-banner').textContent === 'Preview Notice');
    assert.equal(await page.isEnabled('#btn-proceed-backup'), false);
    await page.evaluate(() => confirmPreviewBackup());
    assert.deepEqual(server.callsOf('run_profile_sync'), []);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('the log dialog says the report was opened outside only when something was', async () => {
  const h = await openNativePage({ home });
  try {
    const { page } = h;
    const folder = path.join(tmp, 'reports');
    fs.mkdirSync(folder);
    const missingReport = path.join(folder, 'backup_report.txt');
    const missingFolder = path.join(tmp, 'no such folder', 'backup_report.txt');
    const cases = [
      [missingReport, null, '(The report, or its folder where the report is missing, has also been opened with your system)', [folder]],
      [missingReport, 'no opener here', '(Opening it with your system failed too: no opener here)', []],
      [missingFolder, null, '(Opening it with your system failed too: File or folder does not exist: ' + missingFolder + ')', []]
    ];
    for (const [report, openFails, line, opened] of cases) {
      const before = opener.opened().length;
      await page.evaluate(([p, fails]) => {
        currentLogReportPath = p;
        window.__kovaTest.failCommands = fails ? { open_system_path: fails } : {};
      }, [report, openFails]);
      await page.evaluate(() => openGeneratedLogFile());
      await page.waitForFunction(() => /^=== KOVA BACKUP LOG REPORT ===/.test(document.getElementById('log-report-content').textContent));
      const shown = (await page.textContent('#log-report-content')).split('\n');
      assert.deepEqual([shown.length, shown[1], shown[4]], [5, 'File: ' + report, line], report);
      assert.ok(/^Notice: /.test(shown[3]), shown[3]);
      // The opener runs on its own: wait for what it recorded.
      for (let i = 0; i < 50 && opener.opened().length - before < opened.length; i++) await new Promise((r) => setTimeout(r, 100));
      assert.deepEqual(opener.opened().slice(before), opened, report);
      await page.click('#log-report-modal .btn-dialog-primary');
    }
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('Open Backup Folder opens the finished run\'s destination, whatever Step 4 holds by then', async () => {
  const h = await openNativePage({ home });
  try {
    const { page, server } = h;
    const dest = path.join(tmp, 'own-destination');
    await select(page, docs, dest);
    await page.evaluate(() => goToStep(6));
    await page.click('#btn-start-backup');
    await waitForRunEnd(page);
    await page.evaluate((d) => { document.getElementById('dest-path-input').value = d; }, path.join(tmp, 'typed later'));
    const before = opener.opened().length;
    await page.click('text=📂 Open Backup Folder');
    await server.answered('open_system_path');
    assert.deepEqual(server.callsOf('open_system_path').map((c) => [c.args.path, c.outcome]), [[dest, { ok: null }]]);
    for (let i = 0; i < 50 && opener.opened().length === before; i++) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(opener.opened().slice(before), [dest]);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('a restore can be stopped with the run\'s own cancel, and every start waits while it runs', async () => {
  const dest = path.join(tmp, 'to-restore');
  const target = path.join(tmp, 'restored-part');
  const h = await openNativePage({ home });
  try {
    const { page, server, harness } = h;
    await select(page, big, dest);
    await page.evaluate(() => goToStep(6));
    await page.click('#btn-start-backup');
    await waitForRunEnd(page);
    assert.deepEqual(await startControls(page), [false, false, false]);
    await page.click('.step-tab-btn[data-step="5"]');
    await page.click('.step-tab-btn[data-step="6"]');

    await page.click('#nav-btn-restore');
    assert.equal(await page.isVisible('#btn-stop-restore'), false);
    await page.fill('#restore-src-input', dest);
    await page.fill('#restore-dst-input', target);
    holdAtFirstReport(harness);
    await page.click('#btn-start-restore');
    await page.waitForFunction(() => /^Restoring: /.test(document.getElementById('restore-status-text').textContent));
    // Every start waits: the restore's own and Step 6's.
    assert.deepEqual(await startControls(page), [true, true, true]);
    assert.deepEqual([await page.isVisible('#btn-stop-restore'), await page.isEnabled('#btn-stop-restore')], [true, true]);
    await page.click('#btn-stop-restore');
    await server.requested('cancel_sync');
    assert.deepEqual([await page.isEnabled('#btn-stop-restore'), await page.textContent('#restore-status-text')],
      [false, 'Stopping the restore…']);
    harness.releaseOutput();
    await page.waitForFunction(() => !restoreRunInFlight);
    const summary = server.callsOf('run_sync')[0].outcome.ok;
    assert.ok(summary.errors.includes('Operation cancelled by user'), JSON.stringify(summary.errors));
    const n = summary.files_copied;
    assert.ok(n < MANY, String(n));
    assert.equal(await page.textContent('#restore-error-text'), 'Restore stopped after ' + n + ' file(s); the rest was not restored.');
    assert.deepEqual(await texts(page, ['global-status-text']), ['Status: Restore Cancelled']);
    assert.equal(await page.getAttribute('#global-status-dot', 'class'), 'global-status-dot cancelled');
    assert.equal((await feedTexts(page)).pop(), 'Restore cancelled after ' + n + ' file(s).');
    assert.equal(await page.isVisible('#btn-stop-restore'), false);
    assert.deepEqual(await startControls(page), [false, false, false]);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('the cancel question goes when its run ends, and a late answer cancels nothing', async () => {
  const h = await openNativePage({ home });
  try {
    const { page, server, harness } = h;
    await select(page, big, path.join(tmp, 'question'));
    await page.evaluate(() => goToStep(6));
    holdAtFirstReport(harness);
    await page.click('#btn-start-backup');
    await page.waitForFunction(() => /^[1-9]/.test(document.getElementById('stat-files-processed').textContent));

    // Escape answers "keep going".
    await page.click('#btn-cancel-backup');
    assert.equal(await page.getByRole('alertdialog', { name: 'Cancel Backup' }).isVisible(), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-keep-running');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#cancel-question-modal'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-cancel-backup');

    // Asked again, and left open while the run finishes behind it: the
    // question goes, and an answer given after the end cancels nothing.
    await page.click('#btn-cancel-backup');
    assert.equal(await page.isVisible('#cancel-question-modal'), true);
    harness.releaseOutput();
    await waitForRunEnd(page);
    assert.equal(await page.isVisible('#cancel-question-modal'), false);
    await page.evaluate(() => answerCancelQuestion(true));
    await page.evaluate(() => document.getElementById('btn-confirm-cancel').click());
    assert.deepEqual(server.callsOf('cancel_sync'), []);
    assert.deepEqual(await texts(page, ['monitor-headline', 'global-status-text']), ['Backup Complete', 'Status: Backup Completed Successfully']);
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('kova_history'))[0].status), 'Success');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});
