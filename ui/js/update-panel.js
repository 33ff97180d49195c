// The update checker's dialog and pill: checks, downloads, installing,
// preferences and timers (the readings are in update-check.js).
'use strict';

// -- drawing --

function showUpdatePart(id, shown) {
  const el = document.getElementById(id);
  if (el) el.classList.toggle('hidden', !shown);
}

function setUpdateButtonEnabled(id, enabled) {
  const el = document.getElementById(id);
  if (el) el.disabled = !enabled;
}

function showUpdatePill(text) {
  setText('topbar-update-pill-text', text);
  showUpdatePart('topbar-update-pill', true);
}

function setUpdateStatus(icon, headline, detail) {
  showUpdatePart('update-spinner', icon === null);
  showUpdatePart('update-icon-badge', icon !== null);
  if (icon !== null) setText('update-icon-badge', icon);
  setText('update-headline', headline);
  setText('update-detail', detail);
}

function showUpdateActions(download, installed) {
  showUpdatePart('btn-download-update', download);
  showUpdatePart('btn-install-update', installed);
  showUpdatePart('btn-update-open-folder', installed);
}

function setUpdateProgress(percent, label) {
  const area = document.getElementById('update-progress-area');
  if (area) area.classList.remove('update-progress-failed');
  setText('update-progress-percent', percent + '%');
  const fill = document.getElementById('update-progress-fill');
  if (fill) fill.style.width = percent + '%';
  if (label !== undefined) setText('update-progress-label', label);
}

// Every text here may come from the network: it is set as text, never as markup.
function drawUpdateFound(info) {
  setUpdateStatus('🚀', 'New Version Available: v' + info.latestVersion,
    'An official update is ready for download from ' + info.server + '.');
  setText('update-curr-badge', 'Installed: v' + info.currentVersion);
  setText('update-latest-badge', 'Latest: v' + info.latestVersion);
  showUpdatePart('update-version-comparison', true);
  const hasNotes = !!info.releaseNotes;
  showUpdatePart('update-notes-container', hasNotes);
  if (hasNotes) {
    setText('update-release-date', 'Released: ' + info.releaseDate);
    setText('update-release-notes', info.releaseNotes);
  }
  showUpdateActions(!downloadedUpdatePath, !!downloadedUpdatePath);
}

function drawUpToDate() {
  setUpdateStatus('✅', "You're Running the Latest Version!",
    'KovaBackup v' + CURRENT_APP_VERSION + ' is currently the newest release available on ' + UPDATE_SERVER_LABEL + '.');
  showUpdatePart('update-version-comparison', false);
  showUpdatePart('update-notes-container', false);
  showUpdateActions(false, false);
}

// A visible check that no source answered says so; the installer already
// downloaded, if any, stays on offer.
function drawCheckFailed(info) {
  setUpdateStatus('⚠️', 'Could Not Reach the Update Server',
    'The update check at ' + UPDATE_SERVER_LABEL + ' failed: ' + info.failure + '. Check the connection and try again.');
  showUpdatePart('update-version-comparison', false);
  showUpdatePart('update-notes-container', false);
  showUpdateActions(false, !!downloadedUpdatePath);
}

// The rail's Updates button carries the outcome of the last check in its
// tooltip: a silent check that failed says so there and nowhere louder.
function noteUpdateCheckOutcome(failed) {
  const button = document.getElementById('nav-btn-updates');
  if (button) button.title = failed ? 'Check for Updates (the last check could not reach the update server)' : 'Check for Updates';
}

function beginVisibleCheck() {
  setUpdateStatus(null, 'Checking for updates…', 'Querying ' + UPDATE_SERVER_LABEL + '...');
  showUpdatePart('update-version-comparison', false);
  showUpdatePart('update-notes-container', false);
  showUpdatePart('update-progress-area', false);
  showUpdateActions(false, false);
  setUpdateButtonEnabled('btn-recheck-update', false);
}

function applyUpdateCheckResult(info, isSilent) {
  showUpdatePart('update-spinner', false);
  setUpdateButtonEnabled('btn-recheck-update', true);
  noteUpdateCheckOutcome(!!info.checkFailed);
  if (info.checkFailed) {
    // Nothing was learnt: what an earlier check found (the pill, a package
    // to download) stays as it was.
    if (!isSilent) drawCheckFailed(info);
    return;
  }
  cachedUpdateInfo = info;
  if (info.hasUpdate) {
    showUpdatePill(downloadedUpdatePath ? '🚀 Update Ready: Click to Install' : 'Update v' + info.latestVersion + ' Available');
    if (!isSilent) drawUpdateFound(info);
    if (autoDownloadEnabled() && !downloadedUpdatePath && !isUpdateDownloading) startUpdateDownload(true);
  } else {
    if (!downloadedUpdatePath) showUpdatePart('topbar-update-pill', false);
    if (!isSilent) drawUpToDate();
  }
}

// -- checking --

async function runCheckForUpdates(isSilent) {
  if (!isSilent) beginVisibleCheck();
  const info = await fetchUpdateManifest();
  applyUpdateCheckResult(info, isSilent);
}

// -- downloading --

function showDownloadProgress(payload) {
  const p = payload || {};
  const percent = Math.min(Math.round(Number(p.percent) || 0), 100);
  const downloaded = Number(p.downloaded) || 0;
  const total = Number(p.total) || 0;
  setUpdateProgress(percent, 'Downloading update package...');
  setText('update-progress-transferred', (downloaded / MIB).toFixed(2) + ' MB / ' + ((total || downloaded) / MIB).toFixed(2) + ' MB');
  setText('update-progress-speed', ((Number(p.speed_bps) || 0) / MIB).toFixed(1) + ' MB/s');
}

// The browser preview has no native side: a sample download fills the bar.
function simulatePackageDownload(fileName, silent) {
  return new Promise(function (resolve) {
    let step = 0;
    const tick = function () {
      step += 1;
      if (!silent) showDownloadProgress({ downloaded: step * 2.5 * MIB, total: 30 * MIB, percent: step * 100 / 12, speed_bps: 12.4 * MIB });
      if (step < 12) setTimeout(tick, 80);
      else resolve(mockBridgeInvoke('save_update_chunk', { filename: fileName }));
    };
    setTimeout(tick, 80);
  });
}

async function startUpdateDownload(silent) {
  if (isUpdateDownloading || !cachedUpdateInfo) return;
  isUpdateDownloading = true;
  const info = cachedUpdateInfo;
  const fileName = updatePackageFileName(info.latestVersion);
  if (!silent) {
    showUpdatePart('update-progress-area', true);
    showUpdatePart('btn-download-update', false);
    setUpdateButtonEnabled('btn-recheck-update', false);
    setUpdateProgress(0, 'Initializing package download...');
  }
  let unlisten = null;
  try {
    let path;
    if (hasBridge) {
      unlisten = await window.kova.event.listen('update-download-progress', function (event) {
        if (!silent) showDownloadProgress(event && event.payload);
      });
      path = await invoke('download_update_installer', { url: info.downloadUrl, filename: fileName });
    } else {
      path = await simulatePackageDownload(fileName, silent);
    }
    downloadedUpdatePath = path || fileName;
    setUpdateProgress(100, '✅ Update downloaded and verified successfully!');
    showUpdateActions(false, true);
    showUpdatePill('🚀 Update Ready: Click to Install');
    if (silent) setText('global-status-text', 'Update v' + info.latestVersion + ' downloaded in background. Click topbar to install.');
  } catch (e) {
    setText('update-progress-label', 'Download failed: ' + (e instanceof Error ? e.message : String(e)));
    const area = document.getElementById('update-progress-area');
    if (area) area.classList.add('update-progress-failed');
    showUpdatePart('btn-download-update', true);
  } finally {
    if (unlisten) {
      try {
        await unlisten();
      } catch (e) {
        console.error('update-download-progress unsubscribe failed:', e);
      }
    }
    isUpdateDownloading = false;
    setUpdateButtonEnabled('btn-recheck-update', true);
  }
}

// -- installing and the folder --

function waitMs(ms) {
  return new Promise(function (resolve) { setTimeout(resolve, ms); });
}

async function installDownloadedUpdate() {
  if (!downloadedUpdatePath) {
    window.alert('Please download the update package first.');
    return;
  }
  try {
    await invoke('launch_installer', { path: downloadedUpdatePath });
  } catch (e) {
    window.alert('Could not launch installer automatically:\n' + (e instanceof Error ? e.message : String(e)) +
      "\n\nYou can click 'Open Folder' and launch it manually.");
    return;
  }
  await waitMs(500);
  const ok = await window.confirm('The installer has launched in the background.\n\n' +
    'Would you like to close KovaBackup now so the update can complete?');
  if (!ok) return;
  try {
    await invoke('exit_app', {});
  } catch (e) {
    console.error('exit_app fallback:', e);
    window.close();
  }
}

// The folder of a downloaded path; '\' separates only where the platform
// says so (on Linux it is an ordinary character of a name).
function updateFolderOf(path, sep) {
  const text = (sep === undefined ? bridgePathSep : sep) === '\\' ? String(path).replace(/\\/g, '/') : String(path);
  const cut = text.lastIndexOf('/');
  if (cut < 0) return null;
  return cut === 0 ? '/' : text.slice(0, cut);
}

async function openUpdateFolder() {
  try {
    let folder = downloadedUpdatePath ? updateFolderOf(downloadedUpdatePath) : null;
    if (folder === null) folder = await invoke('get_update_cache_dir', {});
    await invoke('open_system_path', { path: folder });
  } catch (e) {
    console.error('openUpdateFolder error:', e);
  }
}

// -- preferences and timers --

function autoCheckEnabled() {
  return storageGet('kova_auto_check_update') !== 'false';
}

function autoDownloadEnabled() {
  return storageGet('kova_auto_download_update') === 'true';
}

function syncAutoUpdateCheckboxes() {
  const check = document.getElementById('modal-auto-check-update');
  if (check) check.checked = autoCheckEnabled();
  const download = document.getElementById('modal-auto-download-update');
  if (download) download.checked = autoDownloadEnabled();
}

function silentCheckIfEnabled() {
  if (autoCheckEnabled()) runCheckForUpdates(true);
}

function startUpdateIntervalTimer() {
  if (updateIntervalTimer !== null) clearInterval(updateIntervalTimer);
  updateIntervalTimer = setInterval(silentCheckIfEnabled, UPDATE_CHECK_INTERVAL_MS);
}

function stopUpdateIntervalTimer() {
  if (updateIntervalTimer !== null) clearInterval(updateIntervalTimer);
  updateIntervalTimer = null;
}

function toggleAutoCheckSetting(checked) {
  storageSet('kova_auto_check_update', checked ? 'true' : 'false');
  if (checked) startUpdateIntervalTimer();
  else stopUpdateIntervalTimer();
}

function toggleAutoDownloadSetting(checked) {
  storageSet('kova_auto_download_update', checked ? 'true' : 'false');
}

function initAutoUpdateChecker() {
  setText('update-source-host', UPDATE_SERVER_HOST);
  syncAutoUpdateCheckboxes();
  if (!autoCheckEnabled()) return;
  setTimeout(silentCheckIfEnabled, UPDATE_CHECK_DELAY_MS);
  startUpdateIntervalTimer();
}

// -- the dialog --

function openUpdateModal() {
  syncAutoUpdateCheckboxes();
  showModal('update-modal');
  runCheckForUpdates(false);
}

function closeUpdateModal() {
  hideModal('update-modal');
  resetNavRailToHome();
}

// -- the browser preview's URL hooks --

const SAMPLE_UPDATE_VERSION = '1.1.3';

function sampleUpdateInfo() {
  return {
    hasUpdate: true,
    currentVersion: CURRENT_APP_VERSION,
    latestVersion: SAMPLE_UPDATE_VERSION,
    downloadUrl: defaultInstallerUrl(SAMPLE_UPDATE_VERSION),
    platform: UPDATE_PLATFORM,
    releaseNotes: '• Faster folder scans on large drives\n• Two-way sync keeps newer files on both sides\n' +
      '• Clearer messages when a destination is full\n• Bug fixes and performance enhancements',
    releaseDate: '2025-06-02',
    server: UPDATE_SERVERS[0]
  };
}

// Shows the dialog in one of its states without asking any server.
function simulateUpdateUrlHook(stage) {
  syncAutoUpdateCheckboxes();
  showModal('update-modal');
  beginVisibleCheck();
  applyUpdateCheckResult(sampleUpdateInfo(), false);
  if (stage === 'downloading') {
    setTimeout(function () {
      showUpdatePart('update-progress-area', true);
      showUpdatePart('btn-download-update', false);
      showDownloadProgress({ downloaded: 19.2 * MIB, total: 30 * MIB, percent: 64, speed_bps: 8.6 * MIB });
    }, 100);
  } else if (stage === 'ready') {
    setTimeout(function () {
      const fileName = updatePackageFileName(SAMPLE_UPDATE_VERSION);
      mockBridgeInvoke('save_update_chunk', { filename: fileName }).then(function (path) {
        downloadedUpdatePath = path;
        showUpdatePart('update-progress-area', true);
        showDownloadProgress({ downloaded: 30 * MIB, total: 30 * MIB, percent: 100, speed_bps: 9.1 * MIB });
        setUpdateProgress(100, '✅ Update downloaded and verified successfully!');
        showUpdateActions(false, true);
        showUpdatePill('🚀 Update Ready: Click to Install');
      });
    }, 100);
  }
}
