// History and restore.
// The history lists finished wizard runs, newest first (kova_history). A
// restore copies a backup folder back with one run_sync in SafeBackup mode.
'use strict';

let backupHistory = [];
let restoreRunInFlight = false;

function initHistory() {
  try {
    const parsed = JSON.parse(storageGet('kova_history'));
    backupHistory = Array.isArray(parsed) ? parsed : [];
  } catch (e) {
    backupHistory = [];
  }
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
      '<span class="history-status">' + escapeHtml(e.status) + '</span></div>';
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
  document.getElementById('btn-start-restore').disabled = restoreRunInFlight;
  showModal('restore-modal');
}

function wait(ms) {
  return new Promise(function (resolve) { setTimeout(resolve, ms); });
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
  const start = document.getElementById('btn-start-restore');
  start.disabled = true;
  restoreRunInFlight = true;
  setHidden('restore-progress-area', false);
  setText('restore-status-text', 'Verifying backup source and copying files…');
  setText('restore-percent-text', 'Connecting…');
  document.getElementById('restore-progress-bar').style.width = '35%';
  addFeedLine('Starting file restoration from "' + source + '" to "' + target + '"...', 'copied');
  try {
    if (hasBridge) await runRestore(source, target);
    else await simulatePreviewRestore(source, target);
  } finally {
    restoreRunInFlight = false;
    start.disabled = false;
  }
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
    return;
  }
  setHidden('restore-progress-area', true);
  const s = summary || {};
  if (s.success === true) {
    setRestoreBanners('', '✅ Restored ' + (s.files_copied || 0) + ' file(s) (' + formatBytesJs(s.bytes_transferred) +
      ') successfully in ' + Number(s.elapsed_seconds || 0).toFixed(2) + 's!');
    addFeedLine('File restoration completed: ' + (s.files_copied || 0) + ' file(s) restored to "' + target + '".', 'copied');
    return;
  }
  const errors = Array.isArray(s.errors) ? s.errors : [];
  const message = errors.length > 0 ? errors.join('; ') : 'Restoration completed with warnings.';
  setRestoreBanners(message, '');
  addFeedLine('Restore warning: ' + message, 'error');
}

async function simulatePreviewRestore(source, target) {
  await wait(1000);
  setHidden('restore-progress-area', true);
  if (/nonexistent/i.test(source) || /^[EX]:/.test(source)) {
    setRestoreBanners(restoreErrorMessage('does not exist', source), '');
    addFeedLine('Restore error: Source folder "' + source + '" does not exist', 'error');
    return;
  }
  setRestoreBanners('', '✅ Restored files successfully to "' + target + '"!');
  addFeedLine('Restored files from "' + source + '" to "' + target + '".', 'copied');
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
