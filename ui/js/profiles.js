// Step 5: profiles and run options, and the folder pickers.
// Profiles live in browser storage (kova_profiles); each save also writes a
// profile file through the native side. The run options are read from their
// controls whenever a save, preview or run needs them.
'use strict';

let currentProfileName = 'Default Profile';
let savedProfiles = [];

const SAFETY_OPTIONS = [['keep_versions', 'opt-keep-versions'], ['verify_copy', 'opt-verify-copy'],
  ['auto_eject', 'opt-auto-eject'], ['shutdown_after', 'opt-shutdown-after']];

function defaultProfile() {
  return { id: 'prof_default', name: 'Default Profile', sources: [], destination: '', mode: 'SafeBackup' };
}

const SYNC_MODES = ['SafeBackup', 'ExactMirror', 'TwoWaySync'];
const MISSING_POLICIES = ['RestoreToDestination', 'DeleteFromSource'];

// A stored profile as the page uses it. Storage may have been edited by
// hand, so each field is kept only in the type it must have (a number where
// a text belongs is taken as its text); a field that cannot be read is
// dropped, as if absent, and loading then leaves that part of the wizard as
// it is. A profile of well-formed fields comes out equal to what went in.
function cleanStoredProfile(stored, index) {
  const out = {};
  const text = function (value) {
    if (typeof value === 'string') return value;
    return typeof value === 'number' && isFinite(value) ? String(value) : null;
  };
  const texts = function (list) {
    return list.map(text).filter(function (v) { return v !== null && v !== ''; });
  };
  out.id = text(stored.id) || 'prof_stored_' + index;
  out.name = text(stored.name) || 'My Backup Profile';
  Object.keys(stored).forEach(function (key) {
    const value = stored[key];
    if (key === 'id' || key === 'name') return;
    if (key === 'sources' || key === 'exclusions') {
      if (Array.isArray(value)) out[key] = texts(value);
    } else if (key === 'destination' || key === 'log_level' || key === 'log_path') {
      if (typeof value === 'string') out[key] = value;
    } else if (key === 'mode') {
      if (SYNC_MODES.indexOf(value) >= 0) out[key] = value;
    } else if (key === 'missing_policy') {
      if (MISSING_POLICIES.indexOf(value) >= 0) out[key] = value;
    } else if (SAFETY_OPTIONS.some(function (pair) { return pair[0] === key; })) {
      if (typeof value === 'boolean') out[key] = value;
    } else {
      // Keys the page does not use are kept as they were stored.
      out[key] = value;
    }
  });
  return out;
}

// The stored list: anything but a JSON array counts as absent, entries that
// are not objects are dropped, every entry is read defensively
// (cleanStoredProfile), and the two sample profiles that early versions
// stored are discarded.
function profilesFromStorage(text) {
  let list = [];
  try {
    const parsed = JSON.parse(text);
    if (Array.isArray(parsed)) list = parsed.filter(function (p) { return p !== null && typeof p === 'object' && !Array.isArray(p); });
  } catch (e) {
    list = [];
  }
  if (list.length === 2 && list[0].name === 'Daily Coding & Projects') list = [];
  return list.map(cleanStoredProfile);
}

// A save replaces the stored profile of the same name in its place, or appends.
function upsertProfileByName(list, profile) {
  const at = list.findIndex(function (p) { return p.name === profile.name; });
  const copy = list.slice();
  if (at >= 0) copy[at] = profile;
  else copy.push(profile);
  return copy;
}

function findProfile(id) {
  return savedProfiles.find(function (p) { return String(p.id) === String(id); }) || null;
}

function storeProfiles() {
  storageSet('kova_profiles', JSON.stringify(savedProfiles));
}

function showActiveProfileName(name) {
  setText('global-active-profile-name', '🕒 Profile: ' + name);
}

function readRunOptions() {
  const options = {};
  SAFETY_OPTIONS.forEach(function (pair) {
    const box = document.getElementById(pair[1]);
    options[pair[0]] = !!(box && box.checked);
  });
  const level = document.querySelector('input[name="log-level-choice"]:checked');
  options.log_level = level ? level.value : 'errors_only';
  const logField = document.getElementById('log-path-input');
  options.log_path = logField ? logField.value : '';
  return options;
}

// The wizard as a BackupProfile, fields in their declared order.
function wizardProfile(id, name, exclusions) {
  const options = readRunOptions();
  return {
    id: id,
    name: name,
    sources: Array.from(selectedSources),
    destination: destinationText(),
    mode: currentSyncMode,
    missing_policy: 'RestoreToDestination',
    exclusions: exclusions,
    keep_versions: options.keep_versions,
    verify_copy: options.verify_copy,
    auto_eject: options.auto_eject,
    shutdown_after: options.shutdown_after,
    log_level: options.log_level,
    log_path: options.log_path
  };
}

function initProfiles() {
  savedProfiles = profilesFromStorage(storageGet('kova_profiles'));
  if (savedProfiles.length === 0) {
    savedProfiles = [defaultProfile()];
    storeProfiles();
  }
  const active = savedProfiles.find(function (p) { return p.name === currentProfileName; }) || savedProfiles[0];
  currentProfileName = active.name;
  renderProfilesList();
  renderTopProfileDropdown();
  showActiveProfileName(currentProfileName);
  const nameField = document.getElementById('profile-name-input');
  if (nameField) nameField.value = currentProfileName;
}

// Rows carry their profile's id in data-profile-id; the buttons read it back.
function renderProfilesList() {
  const list = document.getElementById('saved-profiles-list');
  if (!list) return;
  list.innerHTML = savedProfiles.map(function (profile) {
    return '<div class="saved-profile-row" data-profile-id="' + escapeHtml(profile.id) + '">' +
      '<span class="saved-profile-text" title="' + escapeHtml(profile.name) + '"><b class="saved-profile-name">' + escapeHtml(profile.name) + '</b> ' +
      '<span class="saved-profile-mode">(' + escapeHtml(profile.mode) + ')</span></span>' +
      '<button type="button" class="btn-small-outline" onclick="loadProfileById(this.parentNode.dataset.profileId)">📂 Load</button>' +
      '<button type="button" class="btn-small-outline btn-profile-delete" title="Delete this profile" ' +
      'onclick="deleteProfileById(this.parentNode.dataset.profileId)">🗑️</button></div>';
  }).join('');
}

function renderTopProfileDropdown() {
  const select = document.getElementById('quick-profile-select');
  if (!select) return;
  select.innerHTML = savedProfiles.map(function (profile) {
    return '<option value="' + escapeHtml(profile.id) + '"' + (profile.name === currentProfileName ? ' selected' : '') + '>' +
      escapeHtml(profile.name) + '</option>';
  }).join('');
}

function switchProfile(id) {
  loadProfileById(id);
}

// The browser storage holds the page's own list of profiles; each save also
// writes a profile file. The user hears the outcome of both: a file that
// could not be written is a failure, named with the system's reason.
async function saveCurrentProfile() {
  const nameField = document.getElementById('profile-name-input');
  const name = (nameField ? nameField.value.trim() : '') || 'My Backup Profile';
  currentProfileName = name;
  const profile = wizardProfile('prof_' + Date.now(), name, Array.from(activeExclusions));
  savedProfiles = upsertProfileByName(savedProfiles, profile);
  storeProfiles();
  renderProfilesList();
  renderTopProfileDropdown();
  showActiveProfileName(name);
  if (hasBridge) {
    try {
      await invoke('save_profile_file', { profile: profile });
    } catch (e) {
      window.alert('Profile "' + name + '" could not be saved to its profile file: ' + (e instanceof Error ? e.message : String(e)) +
        '\n\nIt is kept in KovaBackup\'s own list of profiles.');
      return;
    }
  }
  window.alert('Profile "' + name + '" saved successfully!');
}

function loadProfileById(id) {
  const profile = findProfile(id);
  if (!profile) return;
  currentProfileName = profile.name;
  const nameField = document.getElementById('profile-name-input');
  if (nameField) nameField.value = profile.name;
  showActiveProfileName(profile.name);

  selectedSources.clear();
  excludedSubPaths.clear();
  (Array.isArray(profile.sources) ? profile.sources : []).forEach(function (source) {
    const path = normalizePath(source);
    if (path) selectedSources.add(path);
  });

  if (profile.destination) {
    const field = document.getElementById('dest-path-input');
    if (field) field.value = profile.destination;
    syncDefaultLogPath(profile.destination);
  }
  if (profile.mode) selectSyncMode(profile.mode);
  if (Array.isArray(profile.exclusions)) {
    activeExclusions = new Set(profile.exclusions);
    renderWildcardChips();
  }
  SAFETY_OPTIONS.forEach(function (pair) {
    const box = document.getElementById(pair[1]);
    if (box && Object.prototype.hasOwnProperty.call(profile, pair[0])) box.checked = !!profile[pair[0]];
  });
  if (profile.log_level) {
    document.querySelectorAll('input[name="log-level-choice"]').forEach(function (radio) {
      if (radio.value === profile.log_level) radio.checked = true;
    });
  }
  if (profile.log_path) {
    const logField = document.getElementById('log-path-input');
    if (logField) logField.value = profile.log_path;
  }
  // The selection is sized once the profile's patterns are in force.
  renderTreeItems();
  renderSelectedSourcesPanel();
  updateSourceStats();
  updatePreflightSummary();
  updateCapacityGauge();
  renderTopProfileDropdown();
}

async function deleteProfileById(id) {
  if (savedProfiles.length <= 1) {
    window.alert('You must keep at least one backup profile.');
    return;
  }
  const ok = await window.confirm('Delete this backup profile?');
  if (!ok) return;
  savedProfiles = savedProfiles.filter(function (p) { return String(p.id) !== String(id); });
  if (savedProfiles.length === 0) savedProfiles = [defaultProfile()];
  storeProfiles();
  loadProfileById(savedProfiles[0].id);
  renderProfilesList();
  renderTopProfileDropdown();
}

// -- folder pickers --

const FOLDER_FIELDS = { dest: 'dest-path-input', 'restore-src': 'restore-src-input', 'restore-dst': 'restore-dst-input', log: 'log-path-input' };

function folderFieldOf(role) {
  return Object.prototype.hasOwnProperty.call(FOLDER_FIELDS, role) ? document.getElementById(FOLDER_FIELDS[role]) : null;
}

function applyPickedFolder(role, folder) {
  if (role === 'dest') {
    applyDestinationFolder(folder);
    return;
  }
  const field = folderFieldOf(role);
  if (field) field.value = role === 'log' ? appendFileName(folder, 'kova_backup.log') : folder;
}

async function pickFolderNative(role) {
  const field = folderFieldOf(role);
  if (!field) return;
  if (hasBridge) {
    const start = field.value.trim();
    try {
      const chosen = await invoke('select_folder_dialog', { defaultPath: start || null });
      if (chosen) applyPickedFolder(role, normalizePath(chosen));
      return;
    } catch (e) {
      console.error('Native select_folder_dialog error, falling back:', e);
    }
  }
  if (role === 'dest') {
    const input = document.getElementById('hidden-dest-folder-picker');
    if (input) input.click();
    return;
  }
  const answer = window.prompt('Enter folder path for ' + role + ':', field.value);
  if (answer !== null && answer !== '') field.value = normalizePath(answer.trim());
}

// The browser's folder input names the files of the chosen folder; only
// browsers that reveal a file's full path let the destination follow it.
function initFilePickers() {
  const input = document.getElementById('hidden-dest-folder-picker');
  if (!input) return;
  input.addEventListener('change', function () {
    const file = input.files && input.files[0];
    const full = file && file.path ? String(file.path).replace(/\\/g, '/') : '';
    if (full && full.lastIndexOf('/') > 0) applyDestinationFolder(full.slice(0, full.lastIndexOf('/')));
    input.value = '';
  });
}
