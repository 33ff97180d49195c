// Step 6: the run and its monitor.
// During a run the monitor is fed by backup-progress events of any run (a
// restore's too). The events of one delivered batch are applied together: the
// monitor shows the last one and the feed gets all their lines in one
// insertion. The review and dry run are in review.js, the lists in
// row-lists.js, the report in results.js.
'use strict';

let isBackupRunning = false;
let isBackupPaused = false;
let backupFinishedProcessed = false;
let isProgressListenerRegistered = false;
let progressListenerPromise = null;
let currentLogReportPath = '';
// The destination of the last wizard run, as it was sent: its completion
// card opens this folder, whatever Step 4's field holds by then.
let lastRunDestination = '';
// Counts the wizard's runs: a question asked during one run answers for that
// run only.
let wizardRunSerial = 0;
// The open cancel question's answer ({serial, resolve}), or null.
let pendingCancelQuestion = null;
// From the call of run_profile_sync to its reply; a cancel ends
// isBackupRunning at once, but the native run goes on until that reply.
let wizardRunInFlight = false;
let previewRequestCount = 0;
// Set while the dry-run dialog shows a plan that was worked out for the
// wizard's settings; Proceed starts a run only then.
let previewPlanShown = false;
let previewRunTimer = null;

let pendingProgress = null;
let pendingFeedLines = [];
let monitorFlushQueued = false;
let feedStampSecond = -1;
let feedStampText = '';
let feedRows = null;
let previewRows = null;
// Set when the user cancels the wizard run going on, until the next start.
let wizardRunCancelled = false;
// What the monitor knows of the wizard run going on (newRunTrack).
let runTrack = newRunTrack();

const SAMPLE_RUN_SUMMARY = { success: true, files_copied: 1050, files_deleted: 0, bytes_transferred: 3200000000,
  errors: [], elapsed_seconds: 4.2, log_path: 'D:/KovaBackup/backup_report.txt' };

const SAMPLE_LOG_REPORT = [
  '=== KOVA BACKUP LOG REPORT ===',
  'Date: 2024-05-14 21:30:12',
  'Mode: SafeBackup',
  'Source: D:/Projects',
  'Destination: D:/KovaBackup',
  '',
  '--- SUMMARY ---',
  'Files copied: 1050',
  'Files deleted: 0',
  'Data transferred: 2.98 GB',
  'Errors: 0',
  'Elapsed: 4.2s'
].join('\n');

// The error a run reports when it stopped because it was cancelled.
const CANCELLED_ERROR = 'Operation cancelled by user';
// A copy the cancel stopped midway: part of the stop, not a fault of its own
// (the engine names it even when the stopped copy was the run's last item).
const COPY_CANCELLED = /^Error copying .*: Copy cancelled$/;

// Whether a run's errors say it was cancelled, and the errors that are not
// the cancel itself.
function stopOf(errors) {
  const list = Array.isArray(errors) ? errors : [];
  const isStop = function (e) { return e === CANCELLED_ERROR || COPY_CANCELLED.test(e); };
  return { cancelled: list.some(isStop), others: list.filter(function (e) { return !isStop(e); }) };
}
// The reasons of plan items that only remove a folder; their reports count in
// files_completed although they remove no file.
const FOLDER_REMOVAL_REASONS = ['Orphan directory in destination (Exact Mirror)',
  'A folder in a folder that became a file in the source: removing it from the destination'];

function removesFolderOnly(reason) {
  return FOLDER_REMOVAL_REASONS.indexOf(String(reason)) >= 0;
}
// The first errors a run's card names; the rest are lines of the feed.
const ERRORS_SHOWN = 3;

// The share of the data the run's last item report showed (null before the
// first), the files it processed (copied or deleted: creating or removing a
// folder is no file), and the totals it gave.
function newRunTrack() {
  return { percent: null, filesDone: 0, lastCompleted: 0, foldersRemoved: 0, totalBytes: 0, totalFiles: 0, finishedSeen: false };
}

// Takes one progress report of a run into its track. The last report of a run
// says 100 % whatever the run reached, so only item reports move the share.
function trackRunProgress(track, progress) {
  const p = progress || {};
  const completed = Number(p.files_completed) || 0;
  if (p.is_finished) {
    track.finishedSeen = true;
  } else {
    const message = String(p.message || '');
    if (completed > track.lastCompleted && FOLDER_REMOVAL_REASONS.some(function (r) { return message.indexOf(r + ': ') === 0; })) {
      track.foldersRemoved += completed - track.lastCompleted;
    }
    track.percent = progressPercent(p.percent);
  }
  track.lastCompleted = completed;
  track.totalBytes = Number(p.total_bytes) || 0;
  track.totalFiles = Number(p.total_files) || 0;
  track.filesDone = Math.max(0, completed - track.foldersRemoved);
  return track;
}

// A list of errors for a card or banner: the first few, then how many more
// there are. Every error is also a line of the feed.
function errorsSummary(errors) {
  const list = Array.isArray(errors) ? errors.map(String) : [];
  const shown = list.slice(0, ERRORS_SHOWN).join('; ');
  const more = list.length - ERRORS_SHOWN;
  return more > 0 ? shown + '; … and ' + more + ' more in the Live Activity Feed' : shown;
}

function progressPercent(percent) {
  const rounded = Math.round(Number(percent));
  return isFinite(rounded) ? Math.min(100, Math.max(0, rounded)) : 0;
}

function formatHms(totalSeconds) {
  const s = Math.max(0, Math.round(totalSeconds));
  const two = function (n) { return n < 10 ? '0' + n : String(n); };
  return two(Math.floor(s / 3600)) + ':' + two(Math.floor((s % 3600) / 60)) + ':' + two(s % 60);
}

// From the run's own average speed, in units of 1,048,576 bytes a second.
function remainingTimeText(percent, totalBytes, bytesCompleted, speedMbS) {
  if (percent === 100) return '00:00:00';
  const left = (totalBytes || 0) - (bytesCompleted || 0);
  if (speedMbS > 0 && left > 0) return formatHms(left / (speedMbS * 1048576));
  return 'Calculating…';
}

// The monitor's texts for one progress report. Files count files: the run's
// own total counts the folders it makes too, so the monitor shows the files
// done (`state.filesDone`, else the report's count) and no total that the
// result would contradict. While paused nothing moves: no speed, no estimate.
// The last report of a cancelled run keeps the share reached
// (`state.percent`) instead of its 100 %.
function progressView(progress, state) {
  const p = progress || {};
  const s = state || {};
  const percent = progressPercent(p.percent);
  const view = {
    width: percent + '%',
    percent: percent + '%',
    currentFile: p.current_file ? 'Copying: ' + p.current_file : 'Finalizing…',
    files: String(s.filesDone === undefined ? Number(p.files_completed) || 0 : s.filesDone),
    data: formatBytesJs(p.bytes_completed) + ' / ' + formatBytesJs(p.total_bytes),
    speed: Number(p.speed_mb_s || 0).toFixed(1) + ' MB/s',
    remaining: remainingTimeText(percent, p.total_bytes, p.bytes_completed, p.speed_mb_s)
  };
  if (p.is_finished && s.cancelled) {
    const reached = (s.percent || 0) + '%';
    Object.assign(view, { width: reached, percent: reached, currentFile: 'Stopping…', remaining: '—' });
  } else if (p.is_finished) {
    Object.assign(view, { width: '100%', percent: '100%', currentFile: 'Finalizing backup session…' });
  } else if (s.paused) {
    Object.assign(view, { speed: '0.0 MB/s', remaining: 'Paused' });
  }
  return view;
}

function countOf(value) {
  const n = Number(value);
  return isFinite(n) && n > 0 ? n : 0;
}

// What a run's summary shows: texts of the monitor, the completion card, the
// feed lines and the history status. `track` is what the monitor saw of the
// run (newRunTrack): a run that did not go through (cancelled, or ended with
// errors) keeps the share its last item report showed (all of it when the run
// had nothing to do), and shows the data against the run's own total. A run
// is cancelled when its errors say so; it failed when it ended with errors
// having copied and deleted nothing although it had something to do (a run
// refused before it began had too).
function runResultView(summary, track) {
  const s = summary || {};
  const t = track || {};
  const copied = countOf(s.files_copied);
  const files = copied + countOf(s.files_deleted);
  const bytes = countOf(s.bytes_transferred);
  const seconds = countOf(s.elapsed_seconds) || 0.1;
  const errors = Array.isArray(s.errors) ? s.errors : null;
  const success = s.success === true && (!errors || errors.length === 0);
  const stop = stopOf(errors);
  const cancelled = !success && stop.cancelled;
  const nothingToDo = !!t.finishedSeen && !countOf(t.totalFiles);
  const failed = !success && !cancelled && files === 0 && !nothingToDo;
  const kind = success ? 'success' : cancelled ? 'cancelled' : failed ? 'failed' : 'warning';
  const size = formatBytesJs(bytes);
  // A run that went through moved all it had to; one that did not is shown
  // against what it had to move (its total counts deleted bytes too).
  const total = !success && countOf(t.totalBytes) > bytes ? countOf(t.totalBytes) : bytes;
  const reached = success ? 100 : t.percent !== null && t.percent !== undefined ? t.percent : nothingToDo ? 100 : 0;
  const time = seconds.toFixed(2) + 's';
  const feed = (errors || []).map(function (e) { return ['[ERROR] ' + e, 'error']; });
  if ((!errors || errors.length === 0) && copied > 0) {
    feed.push(['Transferred ' + copied + ' file(s) (' + size + ') in ' + time, 'copied']);
  }
  const others = stop.others;
  const texts = {
    success: {
      currentFile: 'Completed: ' + copied + ' file(s) backed up successfully.',
      headline: 'Backup Complete', status: 'Backup Completed Successfully', completionHeadline: 'Backup Completed Successfully!',
      completionText: copied + ' file(s) copied (' + size + ') in ' + time + '.' +
        (files > copied ? ' ' + (files - copied) + ' file(s) deleted.' : ''),
      last: ['Backup process completed successfully!', 'copied'], history: 'Success', icon: '✅'
    },
    cancelled: {
      currentFile: 'Cancelled after ' + files + ' file(s).',
      headline: 'Backup Cancelled', status: 'Backup Cancelled', completionHeadline: 'Backup Cancelled',
      completionText: 'Cancelled after ' + files + ' file(s) (' + size + ') in ' + time + '; the rest was not backed up. ' +
        'Start the backup again to finish it.' + (others.length > 0 ? ' Errors: ' + errorsSummary(others) : ''),
      last: ['Backup cancelled after ' + files + ' file(s).', 'error'], history: 'Cancelled', icon: '⏹️'
    },
    warning: {
      currentFile: 'Completed with ' + (errors ? errors.length : 1) + ' error(s).',
      headline: 'Backup Finished with Warnings', status: 'Completed with Warnings', completionHeadline: 'Backup Completed with Warnings',
      completionText: files + ' file(s) processed. Errors: ' + (errors ? errorsSummary(errors) : 'See log'),
      last: ['Backup finished with warnings.', 'error'], history: 'Warnings', icon: '⚠️'
    },
    failed: {
      currentFile: 'Failed with ' + (errors ? errors.length : 1) + ' error(s): no file was backed up.',
      headline: 'Backup Failed', status: 'Backup Failed', completionHeadline: 'Backup Failed',
      completionText: 'No file was backed up. Errors: ' + (errors && errors.length > 0 ? errorsSummary(errors) : 'See log'),
      last: ['Backup failed: no file was backed up.', 'error'], history: 'Failed', icon: '❌'
    }
  }[kind];
  feed.push(texts.last);
  return {
    success: success,
    kind: kind,
    files: copied,
    width: reached + '%',
    percent: reached + '%',
    currentFile: texts.currentFile,
    filesText: String(files),
    data: size + ' / ' + formatBytesJs(total),
    speed: bytes > 0 ? (bytes / 1048576 / seconds).toFixed(1) + ' MB/s' : 'Done',
    remaining: cancelled ? '—' : '00:00:00',
    headline: texts.headline,
    status: texts.status,
    completionHeadline: texts.completionHeadline,
    completionText: texts.completionText,
    icon: texts.icon,
    feed: feed,
    historyStatus: texts.history
  };
}

// `status`: "Success", "Warnings", "Failed" or "Cancelled" (true and false
// stand for the first two).
function historyEntry(when, profile, files, status) {
  const word = typeof status === 'string' ? status : status ? 'Success' : 'Warnings';
  return { timestamp: when.toLocaleTimeString(), date: when.toLocaleDateString(), profile: profile, files: files, status: word };
}

// -- the run --

function setupBackupProgressListener() {
  if (isProgressListenerRegistered || !hasBridge || !window.kova.event) return Promise.resolve();
  // Callers at start-up and at a run's start share one subscription attempt.
  if (!progressListenerPromise) {
    progressListenerPromise = window.kova.event.listen('backup-progress', function (e) { onProgressUpdate(e.payload); })
      .then(function () { isProgressListenerRegistered = true; })
      .catch(function (e) {
        console.error('backup-progress subscription failed:', e);
        progressListenerPromise = null;
      });
  }
  return progressListenerPromise;
}

// Whether any run, the wizard's or a restore, is under way (a cancelled
// wizard run until its reply).
function anyRunUnderWay() {
  return isBackupRunning || wizardRunInFlight || restoreRunInFlight;
}

// The start controls wait while any run is under way; the dry run's Proceed
// also waits for a plan on screen.
function updateStartControls() {
  const busy = anyRunUnderWay();
  const start = document.getElementById('btn-start-backup');
  if (start) start.disabled = busy;
  const proceed = document.getElementById('btn-proceed-backup');
  if (proceed) proceed.disabled = busy || !previewPlanShown;
  const next = document.getElementById('btn-nav-next');
  if (next) next.disabled = busy && currentStep === 6;
  const restore = document.getElementById('btn-start-restore');
  if (restore) restore.disabled = busy;
}

// Step 6 opened from another step shows the review again once no run is in
// progress; the last result stays in the history and the report.
function showPreflightWhenIdle() {
  if (isBackupRunning || wizardRunInFlight) return;
  setHidden('preflight-review-view', false);
  setHidden('live-monitor-view', true);
}

function setHidden(id, hidden) {
  const el = document.getElementById(id);
  if (el) el.classList.toggle('hidden', hidden);
}

function applyProgressView(view) {
  const fill = document.getElementById('live-progress-fill');
  if (fill) fill.style.width = view.width;
  setText('live-percent-num', view.percent);
  setText('live-current-file', view.currentFile);
  setText('stat-files-processed', view.files);
  setText('stat-bytes-transferred', view.data);
  setText('stat-transfer-speed', view.speed);
  setText('stat-time-remaining', view.remaining);
}

function feedRowList() {
  if (!feedRows) {
    feedRows = createRowList({ container: document.getElementById('live-activity-lines'),
      scroller: document.getElementById('live-activity-viewport'), template: null,
      fill: function (line, entry) { line.className = entry[0]; line.textContent = entry[1]; }, rowHeight: 16.5, onDemand: true });
  }
  return feedRows;
}

function clearFeed() {
  pendingFeedLines = [];
  feedRowList().clear();
  setText('feed-entry-count', '0 operations');
}

function resetMonitor() {
  pendingProgress = null;
  runTrack = newRunTrack();
  setHidden('preflight-review-view', true);
  setHidden('live-monitor-view', false);
  setHidden('completion-banner-card', true);
  setHidden('monitor-controls-wrap', false);
  setHidden('monitor-pulse-dot', false);
  const dot = document.getElementById('monitor-pulse-dot');
  if (dot) dot.classList.remove('paused');
  setText('btn-pause-backup', '⏸ Pause');
  applyProgressView({ width: '0%', percent: '0%', currentFile: 'Initializing file queue…', files: '0',
    data: '0 B / 0 B', speed: '0.0 MB/s', remaining: 'Calculating…' });
  setText('monitor-headline', 'Backing up files…');
  setGlobalStatus('running', 'Backing up files… 0%');
  clearFeed();
  addFeedLine('Initializing backup engine...', 'copied');
}

async function startBackupExecution() {
  // A second start while a run goes on leaves that run's monitor alone.
  if (isBackupRunning || wizardRunInFlight || restoreRunInFlight) {
    window.alert('A backup operation is already running!');
    return;
  }
  if (selectedSources.size === 0) {
    window.alert('Please select at least one source file or folder in Step 1 before starting the backup.');
    goToStep(1);
    return;
  }
  if (!destinationText().trim()) {
    window.alert('Please specify a destination directory in Step 4 before starting the backup.');
    goToStep(4);
    return;
  }
  goToStep(6);
  isBackupRunning = true;
  isBackupPaused = false;
  backupFinishedProcessed = false;
  wizardRunCancelled = false;
  resetMonitor();
  const profile = wizardProfile('active_run', currentProfileName, getAllEffectiveExclusions());
  currentLogReportPath = profile.log_path;
  lastRunDestination = profile.destination;
  wizardRunSerial++;
  wizardRunInFlight = true;
  updateStartControls();
  await setupBackupProgressListener();
  if (!hasBridge) {
    simulatePreviewRun();
    return;
  }
  let summary;
  try {
    summary = await invoke('run_profile_sync', { profile: profile });
  } catch (e) {
    const text = String(e);
    addFeedLine('Sync error: ' + text, 'error');
    summary = { success: false, files_copied: 0, bytes_transferred: 0, elapsed_seconds: 0.1, errors: [text] };
  }
  wizardRunInFlight = false;
  onBackupFinished(summary);
}

// The browser preview's run: a tick every 400 ms until 100 %.
function simulatePreviewRun() {
  let tick = 0;
  previewRunTimer = setInterval(function () {
    if (isBackupPaused) return;
    tick++;
    const percent = Math.min(100, tick * 12);
    const file = 'Projects/KovaBackup/report-' + tick + '.docx';
    onProgressUpdate({ current_file: file, files_completed: Math.min(1050, tick * 117), total_files: 1050,
      bytes_completed: Math.round(32000000 * percent), total_bytes: 3200000000, percent: percent, speed_mb_s: 86.4,
      is_finished: false, message: 'New file: ' + file });
    if (tick >= 9) endPreviewRun(SAMPLE_RUN_SUMMARY);
  }, 400);
}

function endPreviewRun(summary) {
  clearInterval(previewRunTimer);
  previewRunTimer = null;
  wizardRunInFlight = false;
  onBackupFinished(summary);
}

// Reports carry no run's name: while a restore runs and no wizard run is in
// flight (the native side runs one at a time) they are the restore's, and go
// to its dialog; the monitor keeps showing the wizard's last run.
function onProgressUpdate(progress) {
  const p = progress || {};
  if (restoreRunInFlight && !wizardRunInFlight) {
    onRestoreProgress(p);
    return;
  }
  trackRunProgress(runTrack, p);
  pendingProgress = p;
  // The last report of a run the user cancelled says it "completed"; the
  // result's own line says how far it got.
  if (p.message && !(p.is_finished && wizardRunCancelled)) pendingFeedLines.push(feedLine(p.message, 'copied'));
  queueMonitorFlush(!p.is_finished);
}

// The monitor is drawn a few times a second at most. Without a graphics
// processor each drawing repaints much of the window, and a run of small
// files reports far more often than that: drawing every report kept the page
// too busy to take a click on Pause at once.
const MONITOR_DRAW_MS = 150;
let monitorDrawnAt = -Infinity;

let monitorFlushTimer = null;

// A run's reports wait for the monitor's next turn; anything else (a line of
// the page's own) is drawn at once, with whatever reports wait.
function queueMonitorFlush(paced) {
  const wait = paced ? monitorDrawnAt + MONITOR_DRAW_MS - performance.now() : 0;
  if (wait > 0) {
    if (!monitorFlushQueued && monitorFlushTimer === null) monitorFlushTimer = setTimeout(flushMonitor, wait);
    return;
  }
  if (monitorFlushQueued) return;
  monitorFlushQueued = true;
  queueMicrotask(flushMonitor);
}

function flushMonitor() {
  monitorFlushQueued = false;
  if (monitorFlushTimer !== null) clearTimeout(monitorFlushTimer);
  monitorFlushTimer = null;
  monitorDrawnAt = performance.now();
  if (pendingProgress) {
    const view = progressView(pendingProgress, { filesDone: runTrack.filesDone, paused: isBackupPaused,
      cancelled: wizardRunCancelled, percent: runTrack.percent });
    applyProgressView(view);
    pendingProgress = null;
    if (wizardRunInFlight && !backupFinishedProcessed) showRunStatus(view.percent);
  }
  if (pendingFeedLines.length > 0) {
    const lines = pendingFeedLines;
    pendingFeedLines = [];
    appendFeedLines(lines);
  }
}

const FEED_KINDS = ['copied', 'error', 'skipped'];

function feedTimeStamp() {
  const now = Date.now();
  const second = Math.floor(now / 1000);
  if (second !== feedStampSecond) {
    feedStampSecond = second;
    feedStampText = new Date(now).toLocaleTimeString();
  }
  return feedStampText;
}

// Lines wait for the flush of their batch: [class, text] pairs.
function feedLine(text, kind) {
  const k = FEED_KINDS.indexOf(kind) >= 0 ? kind : 'copied';
  return ['feed-line ' + k, '[' + feedTimeStamp() + '] ' + text];
}

function addFeedLine(text, kind) {
  pendingFeedLines.push(feedLine(text, kind));
  queueMonitorFlush(false);
}

// Every line is kept; one insertion per batch. Only the newest lines are
// made at once: older ones when the user scrolls back to them.
function appendFeedLines(lines) {
  const rows = feedRowList();
  rows.append(lines, 'last');
  setText('feed-entry-count', rows.count() + ' operations');
}

// The bottom bar while the wizard's run goes on, on every step.
function showRunStatus(percent) {
  if (wizardRunCancelled) setGlobalStatus('running', 'Cancelling the backup…');
  else if (isBackupPaused) setGlobalStatus('paused', 'Backup paused at ' + percent);
  else setGlobalStatus('running', 'Backing up files… ' + percent);
}

function drawRunResult(view) {
  setHidden('monitor-controls-wrap', true);
  setHidden('monitor-pulse-dot', true);
  applyProgressView({ width: view.width, percent: view.percent, currentFile: view.currentFile, files: view.filesText,
    data: view.data, speed: view.speed, remaining: view.remaining });
  setText('monitor-headline', view.headline);
  setGlobalStatus(view.kind, view.status);
  const card = document.getElementById('completion-banner-card');
  if (card) {
    card.classList.toggle('warning', !view.success);
    card.classList.toggle('cancelled', view.kind === 'cancelled');
    card.classList.toggle('failed', view.kind === 'failed');
    card.classList.remove('hidden');
  }
  setText('completion-icon', view.icon);
  setText('completion-headline', view.completionHeadline);
  setText('completion-subtext', view.completionText);
}

function onBackupFinished(summary) {
  if (backupFinishedProcessed) return;
  backupFinishedProcessed = true;
  isBackupRunning = false;
  isBackupPaused = false;
  // The run's last progress is drawn before its result.
  flushMonitor();
  const view = runResultView(summary, runTrack);
  drawRunResult(view);
  const logPath = summary && summary.log_path;
  if (logPath) {
    currentLogReportPath = logPath;
    const logField = document.getElementById('log-path-input');
    if (logField) logField.value = logPath;
  }
  view.feed.forEach(function (line) { addFeedLine(line[0], line[1]); });
  backupHistory.unshift(historyEntry(new Date(), currentProfileName, view.files, view.historyStatus));
  storageSet('kova_history', JSON.stringify(backupHistory));
  updateStartControls();
  const card = document.getElementById('completion-banner-card');
  if (card) card.scrollIntoView({ block: 'nearest' });
  // A question about cancelling a run that has ended has nothing left to ask.
  closeCancelQuestion();
}

function togglePauseBackup() {
  if (!isBackupRunning) return;
  isBackupPaused = !isBackupPaused;
  const paused = isBackupPaused;
  setText('btn-pause-backup', paused ? '▶ Resume' : '⏸ Pause');
  const dot = document.getElementById('monitor-pulse-dot');
  if (dot) dot.classList.toggle('paused', paused);
  // Nothing moves while paused; the next report after resuming brings the
  // run's speed and estimate again.
  setText('monitor-headline', paused ? 'Backup paused' : 'Backing up files…');
  setText('stat-transfer-speed', '0.0 MB/s');
  setText('stat-time-remaining', paused ? 'Paused' : 'Calculating…');
  showRunStatus(document.getElementById('live-percent-num').textContent);
  if (hasBridge) {
    invoke('pause_sync', { paused: paused }).catch(function (e) { console.error('pause_sync failed:', e); });
  }
  addFeedLine(paused ? 'Backup execution paused.' : 'Backup execution resumed.', paused ? 'skipped' : 'copied');
}

// The question before a cancel, in the page (a box of the system could not
// be taken away when the run ends). Resolves true for "Cancel Backup"; false
// for "Keep Backing Up", Escape, the backdrop, or the run's end.
function askCancelQuestion() {
  closeCancelQuestion();
  return new Promise(function (resolve) {
    pendingCancelQuestion = { serial: wizardRunSerial, resolve: resolve };
    showModal('cancel-question-modal');
  });
}

function answerCancelQuestion(yes) {
  const question = pendingCancelQuestion;
  pendingCancelQuestion = null;
  hideModal('cancel-question-modal');
  if (question) question.resolve(!!yes && question.serial === wizardRunSerial);
}

function closeCancelQuestion() {
  if (pendingCancelQuestion || isModalOpen('cancel-question-modal')) answerCancelQuestion(false);
}

onModalHidden(function (id) {
  if (id === 'cancel-question-modal' && pendingCancelQuestion) answerCancelQuestion(false);
});

async function cancelBackupExecution() {
  if (!isBackupRunning) return;
  const serial = wizardRunSerial;
  const ok = await askCancelQuestion();
  // The run may have ended while the question was open, and another begun.
  if (!ok || !isBackupRunning || serial !== wizardRunSerial) return;
  isBackupRunning = false;
  isBackupPaused = false;
  wizardRunCancelled = true;
  if (hasBridge) {
    invoke('cancel_sync', {}).catch(function (e) { console.error('cancel_sync failed:', e); });
  }
  // The run stops at its next item; its reply shows how far it got.
  setText('monitor-headline', 'Cancelling the backup…');
  setText('stat-transfer-speed', '0.0 MB/s');
  setText('stat-time-remaining', '—');
  showRunStatus('');
  addFeedLine('Backup cancelled by user.', 'error');
  if (!hasBridge && previewRunTimer !== null) {
    endPreviewRun({ success: false, files_copied: 0, bytes_transferred: 0, elapsed_seconds: 0.1,
      errors: ['Operation cancelled by user'], log_path: '' });
  }
}

// The preview's fixed completion (the step6-complete address hook).
function showSampleCompletion() {
  setHidden('preflight-review-view', true);
  setHidden('live-monitor-view', false);
  drawRunResult(runResultView(SAMPLE_RUN_SUMMARY));
}
