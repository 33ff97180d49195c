// Placeholder page of the application window: lists the drives through the
// native bridge, and answers the native side's exit confirmation. In a plain
// browser (no bridge) it shows sample data instead.
'use strict';

const hasBridge = typeof window.kova === 'object' && window.kova !== null;

function mockBridgeInvoke(command) {
  if (command === 'list_drives') {
    return Promise.resolve([{
      name: 'System (C:\\)', mount_point: 'C:\\', total_bytes: 512110190592, available_bytes: 201863462912,
      is_removable: false, formatted_total: '476.94 GB', formatted_available: '188.00 GB'
    }]);
  }
  return Promise.resolve(null);
}

const invoke = hasBridge ? (window.kova.core ? window.kova.core.invoke : window.kova.invoke) : mockBridgeInvoke;

function escapeHtml(text) {
  if (text === undefined || text === null || text === '') return '';
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function renderDrives(drives) {
  const list = document.getElementById('drive-list');
  const status = document.getElementById('drives-status');
  list.innerHTML = drives.map(function (drive) {
    return '<li class="drive">' +
      '<span class="drive-name">' + escapeHtml(drive.name) + '</span>' +
      '<span class="drive-space">' + escapeHtml(drive.formatted_available) + ' free of ' +
      escapeHtml(drive.formatted_total) + (drive.is_removable ? ' · removable' : '') + '</span>' +
      '</li>';
  }).join('');
  status.textContent = drives.length === 1 ? '1 drive' : drives.length + ' drives';
}

// The native side refused to close the window because a backup runs.
async function windowClose() {
  const ok = await window.confirm('⚠️ Warning: A backup process is currently in progress!\n\n' +
    'Closing the software now will cancel and stop the active backup.\n\n' +
    'Are you sure you want to cancel the backup and exit?');
  if (!ok) return;
  try {
    await invoke('cancel_sync', {});
  } catch (e) {
    console.error('cancel_sync error:', e);
  }
  try {
    await invoke('exit_app', {});
  } catch (e) {
    console.error('exit_app fallback:', e);
  }
}

document.addEventListener('DOMContentLoaded', async function () {
  document.getElementById('bridge-status').textContent =
    hasBridge ? 'Connected — path separator “' + window.kova.path.sep + '”' : 'Browser preview (no native bridge)';
  if (hasBridge) {
    window.kova.app.getVersion().then(function (version) {
      document.getElementById('app-version').textContent = 'v' + version;
    }, console.error);
    window.kova.event.listen('request_exit_confirmation', windowClose).catch(console.error);
  }
  try {
    renderDrives(await invoke('list_drives', {}));
  } catch (e) {
    document.getElementById('drives-status').textContent = 'Could not list the drives: ' + e;
  }
});
