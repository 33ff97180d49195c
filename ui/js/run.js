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
// From the call of run_profile_sync to its reply; a cancel ends
// isBackupRunning at once, but the native run goes on until that reply.
let wizardRunInFlight = false;
let previewRequestCount = 0;
let previewRunTimer = null;

let pendingProgress = null;
let pendingFeedLines = [];
let monitorFlushQueued = false;
let feedStampSecond = -1;
let feedStampText = '';
let feedRows = null;
let previewRows = null;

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

function progressView(progress) {
  const p = progress || {};
  const percent = progressPercent(p.percent);
  const view = {
    width: percent + '%',
    percent: percent + '%',
    currentFile: p.current_file ? 'Copying: ' + p.current_file : 'Finalizing…',
    files: (p.files_completed || 0) + ' / ' + (p.total_files || 0),
    data: formatBytesJs(p.bytes_completed) + ' / ' + formatBytesJs(p.total_bytes),
    speed: Number(p.speed_mb_s || 0).toFixed(1) + ' MB/s',
    remaining: remainingTimeText(percent, p.total_bytes, p.bytes_completed, p.speed_mb_s)
  };
  if (p.is_finished) Object.assign(view, { width: '100%', percent: '100%', currentFile: 'Finalizing backup session…' });
  return view;
}

// What a run's summary shows: texts of the monitor, the completion card, the
// feed lines and the history status.
function runResultView(summary) {
  const s = summary || {};
  const files = s.files_copied || 0;
  const bytes = s.bytes_transferred || 0;
  const seconds = s.elapsed_seconds || 0.1;
  const errors = Array.isArray(s.errors) ? s.errors : null;
  const success = s.success === true && (!errors || errors.length === 0);
  const size = formatBytesJs(bytes);
  const feed = (errors || []).map(function (e) { return ['[ERROR] ' + e, 'error']; });
  if ((!errors || errors.length === 0) && files > 0) {
    feed.push(['Transferred ' + files + ' file(s) (' + size + ') in ' + seconds.toFixed(2) + 's', 'copied']);
  }
  feed.push(success ? ['Backup process completed successfully!', 'copied'] : ['Backup finished with warnings.', 'error']);
  return {
    success: success,
    files: files,
    currentFile: success ? 'Completed: ' + files + ' file(s) backed up successfully.'
      : 'Completed with ' + (errors ? errors.length : 1) + ' error(s).',
    filesText: files + ' / ' + files,
    data: size + ' / ' + size,
    speed: seconds > 0 && bytes > 0 ? (bytes / 1048576 / seconds).toFixed(1) + ' MB/s' : 'Done',
    remaining: '00:00:00',
    headline: success ? 'Backup Complete' : 'Backup Finished with Warnings',
    status: success ? 'Backup Completed Successfully' : 'Completed with Warnings',
    completionHeadline: success ? 'Backup Completed Successfully!' : 'Backup Completed with Warnings',
    completionText: success ? files + ' file(s) copied (' + size + ') in ' + seconds.toFixed(2) + 's.'
      : files + ' file(s) processed. Errors: ' + (errors ? errors.join('; ') : 'See log'),
    feed: feed,
    historyStatus: success ? 'Success' : 'Warnings'
  };
}

function historyEntry(when, profile, files, success) {
  return { timestamp: when.toLocaleTimeString(), date: when.toLocaleDateString(), profile: profile, files: files,
    status: success ? 'Success' : 'Warnings' };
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

// The start controls wait while a wizard run is in progress, and until the
// reply of a cancelled one.
function updateStartControls() {
  const busy = isBackupRunning || wizardRunInFlight;
  ['btn-start-backup', 'btn-proceed-backup'].forEach(function (id) {
    const button = document.getElementById(id);
    if (button) button.disabled = busy;
  });
  const next = document.getElementById('btn-nav-next');
  if (next) next.disabled = busy && currentStep === 6;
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
  setHidden('preflight-review-view', true);
  setHidden('live-monitor-view', false);
  setHidden('completion-banner-card', true);
  setHidden('monitor-controls-wrap', false);
  setHidden('monitor-pulse-dot', false);
  const dot = document.getElementById('monitor-pulse-dot');
  if (dot) dot.classList.remove('paused');
  setText('btn-pause-backup', '⏸ Pause');
  applyProgressView({ width: '0%', percent: '0%', currentFile: 'Initializing file queue…', files: '0 / 0',
    data: '0 B / 0 B', speed: '0.0 MB/s', remaining: 'Calculating…' });
  setText('monitor-headline', 'Backing up files…');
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
  resetMonitor();
  const profile = wizardProfile('active_run', currentProfileName, getAllEffectiveExclusions());
  currentLogReportPath = profile.log_path;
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

function onProgressUpdate(progress) {
  pendingProgress = progress || {};
  if (pendingProgress.message) addFeedLine(pendingProgress.message, 'copied');
  else queueMonitorFlush();
}

function queueMonitorFlush() {
  if (monitorFlushQueued) return;
  monitorFlushQueued = true;
  queueMicrotask(flushMonitor);
}

function flushMonitor() {
  monitorFlushQueued = false;
  if (pendingProgress) {
    applyProgressView(progressView(pendingProgress));
    pendingProgress = null;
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
function addFeedLine(text, kind) {
  const k = FEED_KINDS.indexOf(kind) >= 0 ? kind : 'copied';
  pendingFeedLines.push(['feed-line ' + k, '[' + feedTimeStamp() + '] ' + text]);
  queueMonitorFlush();
}

// Every line is kept; one insertion per batch. Only the newest lines are
// made at once: older ones when the user scrolls back to them.
function appendFeedLines(lines) {
  const rows = feedRowList();
  rows.append(lines, 'last');
  setText('feed-entry-count', rows.count() + ' operations');
}

function drawRunResult(view) {
  setHidden('monitor-controls-wrap', true);
  setHidden('monitor-pulse-dot', true);
  applyProgressView({ width: '100%', percent: '100%', currentFile: view.currentFile, files: view.filesText,
    data: view.data, speed: view.speed, remaining: view.remaining });
  setText('monitor-headline', view.headline);
  const status = document.getElementById('global-status-text');
  if (status) {
    status.innerHTML = 'Status: <b class="status-strong' + (view.success ? '' : ' status-warning') + '">' +
      escapeHtml(view.status) + '</b>';
  }
  const card = document.getElementById('completion-banner-card');
  if (card) {
    card.classList.toggle('warning', !view.success);
    card.classList.remove('hidden');
  }
  setText('completion-icon', view.success ? '✅' : '⚠️');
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
  const view = runResultView(summary);
  drawRunResult(view);
  const logPath = summary && summary.log_path;
  if (logPath) {
    currentLogReportPath = logPath;
    const logField = document.getElementById('log-path-input');
    if (logField) logField.value = logPath;
  }
  view.feed.forEach(function (line) { addFeedLine(line[0], line[1]); });
  backupHistory.unshift(historyEntry(new Date(), currentProfileName, view.files, view.success));
  storageSet('kova_history', JSON.stringify(backupHistory));
  updateStartControls();
  const card = document.getElementById('completion-banner-card');
  if (card) card.scrollIntoView({ block: 'nearest' });
}

function togglePauseBackup() {
  if (!isBackupRunning) return;
  isBackupPaused = !isBackupPaused;
  const paused = isBackupPaused;
  setText('btn-pause-backup', paused ? '▶ Resume' : '⏸ Pause');
  const dot = document.getElementById('monitor-pulse-dot');
  if (dot) dot.classList.toggle('paused', paused);
  if (hasBridge) {
    invoke('pause_sync', { paused: paused }).catch(function (e) { console.error('pause_sync failed:', e); });
  }
  addFeedLine(paused ? 'Backup execution paused.' : 'Backup execution resumed.', paused ? 'skipped' : 'copied');
}

async function cancelBackupExecution() {
  const ok = await window.confirm('Are you sure you want to cancel the live backup?');
  // The run may have ended while the question was open.
  if (!ok || !isBackupRunning) return;
  isBackupRunning = false;
  isBackupPaused = false;
  if (hasBridge) {
    invoke('cancel_sync', {}).catch(function (e) { console.error('cancel_sync failed:', e); });
  }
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
