// Step 6 after a run: the backup folder and the log report.
'use strict';

// -- opening the results --

async function openDestinationFolder() {
  const path = destinationText();
  if (!hasBridge) {
    window.alert('Destination folder: ' + path);
    return;
  }
  try {
    await invoke('open_system_path', { path: path });
  } catch (e) {
    window.alert('Path: ' + path + ' (' + e + ')');
  }
}

function currentReportPath() {
  if (currentLogReportPath) return currentLogReportPath;
  const logField = document.getElementById('log-path-input');
  return logField ? logField.value : '';
}

async function openGeneratedLogFile() {
  const path = currentReportPath();
  currentLogReportPath = path;
  if (hasBridge) {
    invoke('open_system_path', { path: path }).catch(function (e) { console.error('opening the report failed:', e); });
  }
  setText('log-modal-subtitle', path);
  setText('log-report-content', 'Loading log file content…');
  showModal('log-report-modal');
  if (!hasBridge) {
    setText('log-report-content', SAMPLE_LOG_REPORT);
    return;
  }
  let text;
  try {
    text = await invoke('read_log_file', { path: path });
  } catch (e) {
    text = ['=== KOVA BACKUP LOG REPORT ===', 'File: ' + path, '', 'Notice: ' + e,
      '(The report has also been opened in your default text editor)'].join('\n');
  }
  setText('log-report-content', text);
}

async function openSystemLogExternal() {
  const path = currentReportPath();
  if (!hasBridge) return;
  try {
    await invoke('open_system_path', { path: path });
  } catch (e) {
    window.alert('Log: ' + path + '\n' + e);
  }
}

function closeLogReportModal() {
  hideModal('log-report-modal');
}
