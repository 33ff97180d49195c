// Steps 3 and 4: mode and destination.
// The mode is a variant name; the destination is the text of its field, read
// when a profile, preview or run needs it. Drive rules follow the platform:
// drive letters where '\' separates paths (the browser preview's samples
// too), mount points elsewhere.
'use strict';

let currentSyncMode = 'SafeBackup';
let selectedDestDrive = null;
let destDrivesListed = false;
// The user's home folder, once the common folders have named it.
let userHomeFolder = '';
// The destination text the page itself last wrote: while the field still
// holds it, a better default (once the home folder is known) replaces it.
let automaticDestination = '';

const MODE_CARD_IDS = { SafeBackup: 'mode-select-safebackup', ExactMirror: 'mode-select-exactmirror', TwoWaySync: 'mode-select-twowaysync' };

function modeLabel(mode) {
  if (mode === 'SafeBackup') return 'Safe Backup';
  if (mode === 'ExactMirror') return 'Exact Mirror';
  return 'Two-Way Sync';
}

// Two-way runs copy newer files back into the sources, so only the one-way
// modes promise to leave them alone.
function modeNote(mode) {
  return mode === 'SafeBackup' || mode === 'ExactMirror' ? 'Zero risk to source data' : 'Source files may be updated';
}

function selectSyncMode(mode) {
  currentSyncMode = mode;
  Object.keys(MODE_CARD_IDS).forEach(function (name) {
    const card = document.getElementById(MODE_CARD_IDS[name]);
    if (!card) return;
    const chosen = name === mode;
    card.classList.toggle('active', chosen);
    card.setAttribute('aria-checked', chosen ? 'true' : 'false');
    // One stop for Tab in the group: the chosen card.
    card.tabIndex = chosen ? 0 : -1;
  });
  setText('stat-active-mode-label', modeLabel(mode));
  setText('stat-active-mode-note', modeNote(mode));
}

// The cards behave as one group of radio buttons: the arrow keys move to the
// next or previous mode and choose it, Space and Enter choose the card with
// the focus.
function handleModeCardKey(event) {
  const names = Object.keys(MODE_CARD_IDS);
  const card = event.target.closest('.mode-card');
  if (!card) return;
  const at = names.findIndex(function (name) { return MODE_CARD_IDS[name] === card.id; });
  if (at < 0) return;
  let next = null;
  if (event.key === 'ArrowRight' || event.key === 'ArrowDown') next = (at + 1) % names.length;
  else if (event.key === 'ArrowLeft' || event.key === 'ArrowUp') next = (at + names.length - 1) % names.length;
  else if (event.key === 'Home') next = 0;
  else if (event.key === 'End') next = names.length - 1;
  else if (event.key === ' ' || event.key === 'Enter') next = at;
  if (next === null) return;
  event.preventDefault();
  selectSyncMode(names[next]);
  const target = document.getElementById(MODE_CARD_IDS[names[next]]);
  if (target) target.focus();
}

function usesDriveLetters(sep) {
  return (sep === undefined ? bridgePathSep : sep) === '\\';
}

// The first drive that is not the system's (a mount point not beginning with
// "C" where drives have letters, not the root folder elsewhere), else the first.
function defaultDestDrive(drives, sep) {
  const list = Array.isArray(drives) ? drives : [];
  const letters = usesDriveLetters(sep);
  const other = list.find(function (drive) {
    const mount = String(drive.mount_point || '');
    return letters ? mount.toUpperCase().charAt(0) !== 'C' : mount !== '/';
  });
  return other || list[0] || null;
}

// A name inside a folder: glued to a folder that ends in a separator
// (D:\ gives D:\KovaBackup, / gives /KovaBackup), else after a '/'.
function joinFolderName(folder, name, sep) {
  const base = String(folder === undefined || folder === null ? '' : folder);
  const endsInSeparator = usesDriveLetters(sep) ? /[\\/]$/.test(base) : base.endsWith('/');
  return endsInSeparator ? base + name : base + '/' + name;
}

// A file name after a chosen folder. With drive letters always after a '/'
// (a drive root E:/ gives E://name, which that platform reads as E:/name);
// elsewhere joined, so the root folder gives /name.
function appendFileName(folder, name, sep) {
  return usesDriveLetters(sep) ? folder + '/' + name : joinFolderName(folder, name, '/');
}

// The deepest of the drives whose mount point holds `folder`, or null.
function driveHolding(drives, folder) {
  let best = null;
  for (const drive of Array.isArray(drives) ? drives : []) {
    const mount = normalizePath(drive.mount_point, '/');
    if (!mount || !(mount === folder || isBelowNormalized(folder, mount))) continue;
    if (!best || mount.length > normalizePath(best.mount_point, '/').length) best = drive;
  }
  return best;
}

// The folder a backup goes to on a drive: its "KovaBackup". Where drives
// have mount points, the top of the drive that holds the home folder (the
// root folder, /home) belongs to the system and a normal user cannot make a
// folder there, so on that drive the backup goes into the home folder.
function destinationOnDrive(mountPoint, drives, home, sep) {
  if (usesDriveLetters(sep) || !home) return joinFolderName(mountPoint, 'KovaBackup', sep);
  const holder = driveHolding(drives, normalizePath(home, '/'));
  return holder && holder.mount_point === mountPoint ? joinFolderName(normalizePath(home, '/'), 'KovaBackup', '/')
    : joinFolderName(mountPoint, 'KovaBackup', sep);
}

// The destination offered when there is none: D:/KovaBackup with drive
// letters; elsewhere "KovaBackup" on the default drive, or in the pickers'
// start folder (the home folder) while no drive is known.
function defaultDestinationText() {
  if (usesDriveLetters()) return 'D:/KovaBackup';
  const drive = defaultDestDrive(availableDrives);
  return drive ? destinationOnDrive(drive.mount_point, availableDrives, userHomeFolder) : joinFolderName(currentTreeRoot, 'KovaBackup');
}

function setAutomaticDestination(text) {
  const field = document.getElementById('dest-path-input');
  if (!field) return;
  field.value = text;
  automaticDestination = text;
  syncDefaultLogPath(text);
}

// Called once the common folders have named the home folder: a destination
// the page chose itself before that moves into the home folder where the
// drive's top is the system's; one the user typed or picked stays.
function learnHomeFolder(home) {
  if (usesDriveLetters() || !home) return;
  userHomeFolder = home;
  const field = document.getElementById('dest-path-input');
  if (!field || field.value !== automaticDestination) return;
  const mount = selectedDestDrive ? selectedDestDrive.mount_point : null;
  setAutomaticDestination(mount !== null ? destinationOnDrive(mount, availableDrives, home) : defaultDestinationText());
}

function logPathForDestination(destination, fallback, sep) {
  const folder = normalizePath(destination, sep) || normalizePath(fallback, sep);
  return appendFileName(folder, 'backup_report.txt', sep);
}

function setPlaceholder(id, text) {
  const el = document.getElementById(id);
  if (el) el.placeholder = text;
}

// The markup's examples and start values name drive letters; with mount
// points they become paths of this system.
function initPlatformDefaults() {
  if (usesDriveLetters()) return;
  setPlaceholder('dest-path-input', 'e.g. /media/usb/KovaBackup or /home/user/Backups/Work_PC');
  setPlaceholder('restore-src-input', 'e.g. /media/usb/KovaBackup');
  setPlaceholder('restore-dst-input', 'e.g. /home/user/Restored_Files');
  setAutomaticDestination(defaultDestinationText());
}

function destinationText() {
  const field = document.getElementById('dest-path-input');
  return field ? field.value : '';
}

function syncDefaultLogPath(destination) {
  const field = document.getElementById('log-path-input');
  if (field) field.value = logPathForDestination(destination, defaultDestinationText());
}

function renderDestDropdown() {
  const select = document.getElementById('dest-drive-dropdown');
  destDrivesListed = true;
  if (select) {
    select.innerHTML = availableDrives.map(function (drive) {
      return '<option value="' + escapeHtml(drive.mount_point) + '">' +
        escapeHtml(drive.name + ' (' + drive.formatted_available + ' free)') + '</option>';
    }).join('');
  }
  const drive = defaultDestDrive(availableDrives);
  if (!drive) {
    // A drive no longer listed is not measured against.
    selectedDestDrive = null;
    updateCapacityGauge();
    return;
  }
  if (select) select.value = drive.mount_point;
  onDestDriveChanged(drive.mount_point);
}

function onDestDriveChanged(mountPoint) {
  selectedDestDrive = availableDrives.find(function (drive) { return drive.mount_point === mountPoint; }) || null;
  if (selectedDestDrive) setAutomaticDestination(destinationOnDrive(selectedDestDrive.mount_point, availableDrives, userHomeFolder));
  updateCapacityGauge();
}

function applyDestinationFolder(folder) {
  const field = document.getElementById('dest-path-input');
  if (field) field.value = folder;
  syncDefaultLogPath(folder);
  updateCapacityGauge();
}

// The native dialog, with the browser's folder input where it fails.
function openNativeDestFolderDialog() {
  return pickFolderNative('dest');
}

// The gauge compares the selection's total with the drive's free space; its
// fill is the share of the drive's whole size.
function capacityGaugeView(drive, requiredBytes, requiredText) {
  const view = { freeBanner: drive.formatted_available + ' Available', driveName: drive.name, free: drive.formatted_available };
  if (!requiredBytes) {
    return Object.assign(view, { required: '0 B', fill: '0%', status: 'green',
      message: 'No folders selected yet. Go to Step 1 to choose files or folders.' });
  }
  const share = Math.max(1, Math.min(100, requiredBytes / drive.total_bytes * 100));
  Object.assign(view, { required: requiredText, fill: share.toFixed(1) + '%' });
  if (drive.available_bytes >= requiredBytes) {
    return Object.assign(view, { status: 'green', message: 'Sufficient space available on destination. (~' +
      formatBytesJs(drive.available_bytes - requiredBytes) + ' will remain free after backup).' });
  }
  return Object.assign(view, { status: 'red', message: 'Warning: Insufficient storage! Backup requires ' + requiredText +
    ', but only ' + drive.formatted_available + ' is available on ' + drive.name + '.' });
}

function updateCapacityGauge() {
  if (!destDrivesListed) return;
  const banner = document.getElementById('capacity-status-banner');
  const fill = document.getElementById('gauge-source-fill');
  const drive = selectedDestDrive || defaultDestDrive(availableDrives);
  if (!drive) {
    setText('stat-dest-free-label', '—');
    setText('stat-dest-name-label', 'No drive found');
    setBoldLabel('capacity-free-label', '💾 Destination Free:', '—');
    if (fill) fill.style.width = '0%';
    if (banner) banner.className = 'capacity-status-banner';
    setText('capacity-status-icon', '💽');
    setText('capacity-status-msg', 'No drive was found. Type a destination folder or choose one with Browse Folder…');
    return;
  }
  const view = capacityGaugeView(drive, totalSourceBytes, totalSourceFormatted);
  setText('stat-dest-free-label', view.freeBanner);
  setText('stat-dest-name-label', view.driveName);
  setBoldLabel('capacity-free-label', '💾 Destination Free:', view.free);
  setBoldLabel('capacity-req-label', '📦 Source Required:', view.required);
  if (fill) fill.style.width = view.fill;
  if (banner) banner.className = 'capacity-status-banner ' + view.status;
  setText('capacity-status-icon', view.status === 'green' ? '✅' : '⚠️');
  setText('capacity-status-msg', view.message);
}

function setBoldLabel(id, label, value) {
  const el = document.getElementById(id);
  if (el) el.innerHTML = escapeHtml(label) + ' <b>' + escapeHtml(value) + '</b>';
}
