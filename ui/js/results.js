// Step 6 after a run: the backup folder and the log report.
'use strict';

// -- opening the results --

// The folder of the run whose card is shown, as the run was given it; before
// any run (the preview's sample card), Step 4's field.
async function openDestinationFolder() {
  const path = lastRunDestination || destinationText();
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
  // Null once the report has been handed to the system's program, else the
  // reason it was not.
  const opening = hasBridge
    ? invoke('open_system_path', { path: path }).then(function () { return null; }, function (e) {
      console.error('opening the report failed:', e);
      return String(e);
    })
    : null;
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
    // What was opened outside is said once it is known. The system opens a
    // missing report's folder instead, so an opening is not said to be the
    // report's own.
    const notOpened = await opening;
    const opened = notOpened === null
      ? '(The report, or its folder where the report is missing, has also been opened with your system)'
      : '(Opening it with your system failed too: ' + notOpened + ')';
    text = ['=== KOVA BACKUP LOG REPORT ===', 'File: ' + path, '', 'Notice: ' + e, opened].join('\n');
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
