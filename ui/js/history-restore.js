// History and restore.
// The history lists finished wizard runs, newest first (kova_history). A
// restore copies a backup folder back with one run_sync in SafeBackup mode.
'use strict';

let backupHistory = [];
let restoreRunInFlight = false;
// Set when the user stops the restore going on.
let restoreStopped = false;
let pendingRestoreProgress = null;

function textField(value) {
  if (typeof value === 'string') return value;
  return typeof value === 'number' && isFinite(value) ? String(value) : '';
}

// The stored list as entries the page can show: anything but a JSON array
// counts as empty, entries that are not objects are dropped, and each field
// is read as the text or number it should be (storage may have been edited by
// hand).
function historyFromStorage(text) {
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch (e) {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter(function (e) { return e !== null && typeof e === 'object' && !Array.isArray(e); }).map(function (e) {
    const files = Number(e.files);
    return { timestamp: textField(e.timestamp), date: textField(e.date), profile: textField(e.profile),
      files: isFinite(files) && files >= 0 ? Math.floor(files) : 0, status: textField(e.status) || 'Warnings' };
  });
}

// A run that did not go through is not shown in the green of a finished one.
const HISTORY_STATUS_CLASSES = { Cancelled: ' history-status-cancelled', Failed: ' history-status-failed' };

function initHistory() {
  backupHistory = historyFromStorage(storageGet('kova_history'));
}

function renderHistoryView() {
  const container = document.getElementById('history-list-container');
  if (!container) return;
  if (backupHistory.length === 0) {
    container.innerHTML = '<div class="history-empty">No backup history logs yet. Completed backups will appear here.</div>';
    return;
  }
  const rows = backupHistory.map(function (entry) {
    const e = entry || {};
    return '<div class="history-row"><div class="history-text"><div class="history-profile" title="' + escapeHtml(e.profile) + '">' +
      escapeHtml(e.profile) + '</div>' +
      '<div class="history-meta">' + escapeHtml(e.date + ' at ' + e.timestamp + ' • ' + e.files + ' files') + '</div></div>' +
      '<span class="history-status' + (HISTORY_STATUS_CLASSES[e.status] || '') + '">' +
      escapeHtml(e.status) + '</span></div>';
  });
  container.innerHTML = groupedRowsMarkup(rows, 'history-row-group');
}

function clearHistoryLog() {
  backupHistory = [];
  storageRemove('kova_history');
  renderHistoryView();
}

// A blank source (or the old sample "E:/KovaBackup") takes the destination of
// Step 4, a blank target the platform's default; other texts are kept.
function restoreFieldDefaults(source, target, destination, fallbackSource, fallbackTarget) {
  const src = String(source === undefined || source === null ? '' : source);
  const dst = String(target === undefined || target === null ? '' : target);
  const dest = String(destination === undefined || destination === null ? '' : destination).trim();
  return {
    source: src.trim() === '' || src === 'E:/KovaBackup' ? dest || fallbackSource : src,
    target: dst.trim() === '' ? fallbackTarget : dst
  };
}

function defaultRestoreTarget() {
  return usesDriveLetters() ? 'D:/Restored_Files' : joinFolderName(currentTreeRoot, 'Restored_Files');
}

// The message of a refused restore, or null. With drive letters the two
// folders are compared as that platform does (either separator, any case);
// elsewhere names differ by case and '\' is a character of a name.
function restoreCheck(source, target, sep) {
  if (!source) return 'Please specify the backup folder to restore from.';
  if (!target) return 'Please specify the local destination folder to restore to.';
  const comparable = usesDriveLetters(sep)
    ? function (p) { return p.replace(/\\/g, '/').toLowerCase(); }
    : function (p) { return p; };
  if (comparable(source) === comparable(target)) return 'Restore destination must be different from the backup source folder.';
  return null;
}

function restoreErrorMessage(error, source) {
  const text = String(error);
  if (text.indexOf('does not exist') >= 0) {
    return 'The backup source folder "' + source + '" does not exist. Please check the path or click Browse to select an existing backup folder.';
  }
  return text;
}

function fieldValue(id) {
  const el = document.getElementById(id);
  return el ? el.value : '';
}

function setRestoreBanners(errorText, successText) {
  setText('restore-error-text', errorText || '');
  setText('restore-success-text', successText || '');
  setHidden('restore-error-banner', !errorText);
  setHidden('restore-success-banner', !successText);
}

function openRestoreModal() {
  const defaults = restoreFieldDefaults(fieldValue('restore-src-input'), fieldValue('restore-dst-input'), destinationText(),
    defaultDestinationText(), defaultRestoreTarget());
  document.getElementById('restore-src-input').value = defaults.source;
  document.getElementById('restore-dst-input').value = defaults.target;
  setRestoreBanners('', '');
  setHidden('restore-progress-area', true);
  updateStartControls();
  showRestoreStop();
  showModal('restore-modal');
}

async function executeRestore() {
  const source = fieldValue('restore-src-input').trim();
  const target = fieldValue('restore-dst-input').trim();
  setRestoreBanners('', '');
  const problem = restoreCheck(source, target);
  if (problem) {
    setRestoreBanners(problem, '');
    return;
  }
  if (anyRunUnderWay()) {
    // A start that gets through anyway (a script): the native side refuses it.
    addFeedLine('Restore error: A backup operation is already running!', 'error');
    setRestoreBanners('A backup operation is already running!', '');
    return;
  }
  restoreRunInFlight = true;
  restoreStopped = false;
  updateStartControls();
  showRestoreStop();
  pendingRestoreProgress = null;
  // A wizard run going on keeps the bottom bar (the native side refuses the restore).
  const ownsStatus = !wizardRunInFlight;
  if (ownsStatus) setGlobalStatus('running', 'Restoring files…');
  setHidden('restore-progress-area', false);
  setText('restore-status-text', 'Verifying backup source and copying files…');
  setText('restore-percent-text', 'Connecting…');
  document.getElementById('restore-progress-bar').style.width = '35%';
  addFeedLine('Starting file restoration from "' + source + '" to "' + target + '"...', 'copied');
  try {
    const outcome = hasBridge ? await runRestore(source, target) : await simulatePreviewRestore(source, target);
    if (ownsStatus) {
      if (outcome === 'success') setGlobalStatus('success', 'Restore Completed Successfully');
      else if (outcome === 'warning') setGlobalStatus('warning', 'Restore Completed with Warnings');
      else if (outcome === 'cancelled') setGlobalStatus('cancelled', 'Restore Cancelled');
      else setGlobalStatus('failed', 'Restore Failed');
    }
  } finally {
    restoreRunInFlight = false;
    restoreStopped = false;
    showRestoreStop();
    updateStartControls();
  }
}

// "Stop Restore" is shown while a restore runs.
function showRestoreStop() {
  const stop = document.getElementById('btn-stop-restore');
  if (!stop) return;
  stop.classList.toggle('hidden', !restoreRunInFlight);
  stop.disabled = restoreStopped;
}

// Stops the restore going on with the run's own cancel; its reply says how
// far it got.
function stopRestore() {
  if (!restoreRunInFlight || restoreStopped) return;
  restoreStopped = true;
  showRestoreStop();
  setText('restore-status-text', 'Stopping the restore…');
  if (!wizardRunInFlight) setGlobalStatus('running', 'Stopping the restore…');
  if (hasBridge) invoke('cancel_sync', {}).catch(function (e) { console.error('cancel_sync failed:', e); });
  else if (previewRestoreTimer !== null) finishPreviewRestore();
}

async function runRestore(source, target) {
  let summary;
  try {
    summary = await invoke('run_sync', { sourceDir: source, destDir: target, mode: 'SafeBackup',
      missingPolicy: 'RestoreToDestination', exclusions: [] });
  } catch (e) {
    setHidden('restore-progress-area', true);
    const message = restoreErrorMessage(e, source);
    setRestoreBanners(message, '');
    addFeedLine('Restore error: ' + message, 'error');
    return 'failed';
  }
  setHidden('restore-progress-area', true);
  const s = summary || {};
  const errors = Array.isArray(s.errors) ? s.errors : [];
  const stop = stopOf(errors);
  if (s.success !== true && stop.cancelled) {
    const copied = countOf(s.files_copied);
    const others = stop.others;
    setRestoreBanners('Restore stopped after ' + copied + ' file(s); the rest was not restored.' +
      (others.length > 0 ? ' Errors: ' + errorsSummary(others) : ''), '');
    others.forEach(function (e) { addFeedLine('Restore warning: ' + e, 'error'); });
    addFeedLine('Restore cancelled after ' + copied + ' file(s).', 'error');
    return 'cancelled';
  }
  if (s.success === true) {
    setRestoreBanners('', '✅ Restored ' + (s.files_copied || 0) + ' file(s) (' + formatBytesJs(s.bytes_transferred) +
      ') successfully in ' + Number(s.elapsed_seconds || 0).toFixed(2) + 's!');
    addFeedLine('File restoration completed: ' + (s.files_copied || 0) + ' file(s) restored to "' + target + '".', 'copied');
    return 'success';
  }
  const message = errors.length > 0 ? errorsSummary(errors) : 'Restoration completed with warnings.';
  setRestoreBanners(message, '');
  // Each error as its own line: the banner names only the first few.
  errors.forEach(function (e) { addFeedLine('Restore warning: ' + e, 'error'); });
  if (errors.length === 0) addFeedLine('Restore warning: ' + message, 'error');
  return 'warning';
}

// A restore's progress reports, drawn in its dialog once per batch.
function onRestoreProgress(progress) {
  const queued = pendingRestoreProgress !== null;
  pendingRestoreProgress = progress;
  if (!queued) queueMicrotask(drawRestoreProgress);
}

function drawRestoreProgress() {
  const p = pendingRestoreProgress;
  pendingRestoreProgress = null;
  if (!p || !restoreRunInFlight) return;
  const percent = progressPercent(p.percent) + '%';
  setText('restore-status-text', p.is_finished ? 'Finishing the restore…' : p.current_file ? 'Restoring: ' + p.current_file : 'Restoring files…');
  setText('restore-percent-text', percent);
  const bar = document.getElementById('restore-progress-bar');
  if (bar) bar.style.width = percent;
  if (!wizardRunInFlight) setGlobalStatus('running', 'Restoring files… ' + percent);
}

// The preview's restore: a second's wait, which Stop Restore cuts short.
let previewRestoreTimer = null;
let previewRestoreDone = null;

function finishPreviewRestore() {
  clearTimeout(previewRestoreTimer);
  previewRestoreTimer = null;
  if (previewRestoreDone) previewRestoreDone();
  previewRestoreDone = null;
}

async function simulatePreviewRestore(source, target) {
  await new Promise(function (resolve) {
    previewRestoreDone = resolve;
    previewRestoreTimer = setTimeout(finishPreviewRestore, 1000);
  });
  setHidden('restore-progress-area', true);
  if (restoreStopped) {
    setRestoreBanners('Restore stopped after 0 file(s); the rest was not restored.', '');
    addFeedLine('Restore cancelled after 0 file(s).', 'error');
    return 'cancelled';
  }
  if (/nonexistent/i.test(source) || /^[EX]:/.test(source)) {
    setRestoreBanners(restoreErrorMessage('does not exist', source), '');
    addFeedLine('Restore error: Source folder "' + source + '" does not exist', 'error');
    return 'failed';
  }
  setRestoreBanners('', '✅ Restored files successfully to "' + target + '"!');
  addFeedLine('Restored files from "' + source + '" to "' + target + '".', 'copied');
  return 'success';
}

async function openRestoredFolder() {
  const target = fieldValue('restore-dst-input').trim();
  if (!target) return;
  try {
    await invoke('open_system_path', { path: target });
  } catch (e) {
    window.alert('Path: ' + target + '\n' + e);
  }
}

function closeRestoreModal() {
  hideModal('restore-modal');
  resetNavRailToHome();
}

// The preview's sample of a refused restore (the restore-error address hook).
function showSampleRestoreError() {
  setRestoreBanners(restoreErrorMessage('Source path does not exist', fieldValue('restore-src-input')), '');
}
