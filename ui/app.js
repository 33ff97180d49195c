// KovaBackup page: one classic script of globals, called from the markup's
// inline handlers. Sections follow the screens in the order a user meets them;
// inside each: state, pure helpers (values in, values out), drawing, handlers.
'use strict';

// ==== Frame: bridge, page-wide state, storage, dialogs, navigation, shortcuts, theme ====

const CURRENT_APP_VERSION = '1.1.2';
const ONLINE_HELP_URL = 'https://kovabackup.app/help';

const hasBridge = typeof window.kova === 'object' && window.kova !== null;

// The separator of the platform the page runs on: '\' only makes a separator
// where the bridge says so; a browser preview works with Windows-like samples.
const bridgePathSep = hasBridge && window.kova.path && window.kova.path.sep ? window.kova.path.sep : '\\';

const SAMPLE_DRIVES = [
  { name: 'Data (D:\\)', mount_point: 'D:\\', total_bytes: 1000202039296, available_bytes: 612811358208,
    is_removable: false, formatted_total: '931.51 GB', formatted_available: '570.72 GB' },
  { name: 'System (C:\\)', mount_point: 'C:\\', total_bytes: 511101108224, available_bytes: 187904819200,
    is_removable: false, formatted_total: '476.00 GB', formatted_available: '175.00 GB' }
];
const SAMPLE_COMMON_FOLDER_NAMES = ['Desktop', 'Documents', 'Downloads', 'Pictures', 'Music', 'Videos'];
const SAMPLE_HOME = 'C:/Users/demo';

function sampleFolderEntries(path) {
  const base = normalizePath(path || 'D:/');
  const join = function (name) { return base.endsWith('/') ? base + name : base + '/' + name; };
  return [
    { name: 'Projects', path: join('Projects'), is_dir: true, size: 734003200, formatted_size: '700.0 MB', children: null },
    { name: 'Photos', path: join('Photos'), is_dir: true, size: 2469606195, formatted_size: '2.30 GB', children: null },
    { name: 'budget-2024.xlsx', path: join('budget-2024.xlsx'), is_dir: false, size: 48128, formatted_size: '47.0 KB', children: null },
    { name: 'notes.txt', path: join('notes.txt'), is_dir: false, size: 3174, formatted_size: '3.1 KB', children: null }
  ];
}

// Stands in for the native side in a plain browser: sample data, never fails.
function mockBridgeInvoke(command, args) {
  const a = args || {};
  switch (command) {
    case 'list_drives': return Promise.resolve(SAMPLE_DRIVES.map(function (d) { return Object.assign({}, d); }));
    case 'list_quick_folders': return Promise.resolve([]);
    case 'scan_folder': return Promise.resolve(sampleFolderEntries(a.path || 'D:/'));
    case 'save_update_chunk':
      return Promise.resolve('C:\\Users\\demo\\AppData\\Local\\Temp\\KovaBackup_Updates\\' + (a.filename || 'KovaBackup-Setup-v1.1.3.exe'));
    case 'get_update_cache_dir': return Promise.resolve('C:\\Users\\demo\\AppData\\Local\\Temp\\KovaBackup_Updates');
    case 'launch_installer': return Promise.resolve(true);
    default: return Promise.resolve(null);
  }
}

const invoke = hasBridge
  ? (window.kova.core && window.kova.core.invoke ? window.kova.core.invoke : window.kova.invoke)
  : mockBridgeInvoke;

let currentStep = 1;
let currentTheme = 'light';

function storageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (e) {
    console.error('storage read failed:', key, e);
    return null;
  }
}

function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (e) {
    console.error('storage write failed:', key, e);
  }
}

function storageRemove(key) {
  try {
    window.localStorage.removeItem(key);
  } catch (e) {
    console.error('storage removal failed:', key, e);
  }
}

function formatBytesJs(bytes) {
  if (!bytes) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  const i = Math.floor(Math.log(bytes) / Math.log(1024));
  // Beyond TB there is no unit: keep counting in TB.
  const index = Math.max(0, Math.min(i, units.length - 1));
  const value = Math.round((bytes / Math.pow(1024, index)) * 10) / 10;
  return value + ' ' + units[index];
}

function escapeHtml(text) {
  if (text === undefined || text === null || text === '') return '';
  const s = String(text);
  // Most names hold none of the four characters; the tree escapes thousands at a time.
  if (!/[&<>"]/.test(s)) return s;
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function platformLabel(platformText) {
  const text = String(platformText || '').toLowerCase();
  const arm = /arm|aarch/.test(text);
  const arch = arm ? 'ARM64' : 'x64';
  if (text.indexOf('win') === 0 || text.indexOf('windows') >= 0) return 'Windows ' + arch;
  if (text.indexOf('mac') >= 0) return 'macOS';
  if (text.indexOf('linux') >= 0) return 'Linux ' + arch;
  return 'Linux x64';
}

// -- dialogs --

function showModal(id) {
  const el = document.getElementById(id);
  if (el) el.classList.remove('hidden');
}

function hideModal(id) {
  const el = document.getElementById(id);
  if (el) el.classList.add('hidden');
}

function closeAllModals() {
  document.querySelectorAll('.modal-overlay').forEach(function (el) { el.classList.add('hidden'); });
}

function resetNavRailToHome() {
  setActiveRailButton('home');
}

function setActiveRailButton(target) {
  document.querySelectorAll('.nav-rail-btn').forEach(function (btn) {
    btn.classList.toggle('active', btn.id === 'nav-btn-' + target);
  });
}

function navRailSelect(target) {
  setActiveRailButton(target);
  switch (target) {
    case 'home': closeAllModals(); break;
    case 'history': openHistoryModal(); break;
    case 'restore': openRestoreModal(); break;
    case 'settings': openSettingsModal(); break;
    case 'updates': openUpdateModal(); break;
    case 'help': openOnlineHelp(); resetNavRailToHome(); break;
    case 'about': openAboutModal(); break;
  }
}

function openAboutModal() {
  showModal('about-modal');
}

function closeAboutModal() {
  hideModal('about-modal');
  resetNavRailToHome();
}

function openPreviewModal() {
  showModal('preview-modal');
}

function closePreviewModal() {
  hideModal('preview-modal');
}

function openHistoryModal() {
  renderHistoryView();
  showModal('history-modal');
}

function closeHistoryModal() {
  hideModal('history-modal');
  resetNavRailToHome();
}

function initModalBackdrops() {
  document.querySelectorAll('.modal-overlay').forEach(function (overlay) {
    overlay.addEventListener('click', function (e) {
      if (e.target !== overlay) return;
      closeAllModals();
      resetNavRailToHome();
    });
  });
}

// -- outside addresses and leaving --

async function openExternalUrl(url) {
  if (hasBridge) {
    try {
      await invoke('open_system_path', { path: url });
      return;
    } catch (e) {
      console.error('open_system_path failed, opening in the browser:', e);
    }
  }
  window.open(url, '_blank');
}

function openOnlineHelp() {
  return openExternalUrl(ONLINE_HELP_URL);
}

const EXIT_QUESTION = '⚠️ Warning: A backup process is currently in progress!\n\n' +
  'Closing the software now will cancel and stop the active backup.\n\n' +
  'Are you sure you want to cancel the backup and exit?';

async function windowClose() {
  if (isBackupRunning) {
    const ok = await window.confirm(EXIT_QUESTION);
    if (!ok) return;
    try {
      await invoke('cancel_sync', {});
    } catch (e) {
      console.error('cancel_sync error:', e);
    }
  }
  try {
    await invoke('exit_app', {});
  } catch (e) {
    console.error('exit_app fallback:', e);
    if (hasBridge) {
      window.kova.window.getCurrent().close().catch(function (err) { console.error('window close refused:', err); });
    } else {
      window.close();
    }
  }
}

// -- step navigation --

function goToStep(step) {
  if (typeof step !== 'number' || !Number.isInteger(step) || step < 1 || step > 6) return;
  const previousStep = currentStep;
  currentStep = step;
  document.querySelectorAll('.step-tab-btn').forEach(function (tab) {
    const n = Number(tab.getAttribute('data-step'));
    tab.classList.toggle('active', n === step);
    tab.classList.toggle('completed', n < step);
  });
  document.querySelectorAll('.step-view').forEach(function (view) {
    view.classList.toggle('active', view.id === 'step-view-' + step);
  });
  document.getElementById('btn-nav-prev').disabled = step === 1;
  const next = document.getElementById('btn-nav-next');
  if (step === 6) {
    next.textContent = '▶ Start Backup';
    next.onclick = function () { startBackupExecution(); };
    if (previousStep !== 6) showPreflightWhenIdle();
    updatePreflightSummary();
  } else {
    next.textContent = 'Next Step ▶';
    next.onclick = function () { goToNextStep(); };
  }
  updateStartControls();
  if (step === 4) updateCapacityGauge();
}

function goToPrevStep() {
  if (currentStep > 1) goToStep(currentStep - 1);
}

function goToNextStep() {
  if (currentStep < 6) goToStep(currentStep + 1);
}

// -- keyboard --

async function menuNewProfile() {
  const ok = await window.confirm('Create a new backup profile? Current selections will be reset.');
  if (!ok) return;
  selectedSources.clear();
  excludedSubPaths.clear();
  currentProfileName = 'Untitled Backup';
  const nameField = document.getElementById('profile-name-input');
  if (nameField) nameField.value = 'Untitled Backup';
  resetExclusionsDefault();
  renderTreeItems();
  renderSelectedSourcesPanel();
  goToStep(1);
  await updateSourceStats();
}

function menuOpenProfile() {
  goToStep(5);
}

function menuSaveProfile() {
  saveCurrentProfile();
}

function handleGlobalKeydown(e) {
  const key = e.key;
  if (key === 'F1') {
    e.preventDefault();
    openOnlineHelp();
    return;
  }
  if (key === 'Escape') {
    closeAllModals();
    resetNavRailToHome();
    return;
  }
  if (!e.ctrlKey) return;
  const lower = typeof key === 'string' ? key.toLowerCase() : '';
  if (lower === 'n') { e.preventDefault(); menuNewProfile(); }
  else if (lower === 'o') { e.preventDefault(); menuOpenProfile(); }
  else if (lower === 's') { e.preventDefault(); menuSaveProfile(); }
  else if (lower === 't') { e.preventDefault(); toggleTheme(); }
  else if (key === ',') { e.preventDefault(); openSettingsModal(); }
}

// -- colour theme --

function initTheme() {
  applyTheme(storageGet('kova_theme') || 'light');
}

function applyTheme(theme) {
  currentTheme = theme;
  document.documentElement.setAttribute('data-theme', theme);
  storageSet('kova_theme', theme);
  const btn = document.getElementById('theme-toggle-btn');
  if (btn) btn.textContent = theme === 'dark' ? '☀️' : '🌙';
}

function toggleTheme() {
  applyTheme(currentTheme === 'dark' ? 'light' : 'dark');
}

// -- start-up --

function fragmentStep(search, hash) {
  let step = parseInt(new URLSearchParams(search).get('step'), 10);
  if (isNaN(step) && hash) {
    const digits = hash.match(/\d+/);
    if (digits) step = parseInt(digits[0], 10);
  }
  return step >= 1 && step <= 6 ? step : null;
}

function initUrlHooks() {
  try {
    const hash = window.location.hash || '';
    const step = fragmentStep(window.location.search, hash);
    if (step !== null) goToStep(step);
    if (hash.indexOf('step6-run') >= 0) { goToStep(6); startBackupExecution(); }
    if (hash.indexOf('step6-complete') >= 0) { goToStep(6); showSampleCompletion(); }
    if (hash.indexOf('log-modal') >= 0) { goToStep(6); openGeneratedLogFile(); }
    if (hash.indexOf('restore-modal') >= 0) openRestoreModal();
    if (hash.indexOf('restore-error') >= 0) { openRestoreModal(); showSampleRestoreError(); }
    if (hash.indexOf('update-modal') >= 0) openUpdateModal();
    if (hash.indexOf('update-available') >= 0) simulateUpdateUrlHook('available');
    if (hash.indexOf('update-downloading') >= 0) simulateUpdateUrlHook('downloading');
    if (hash.indexOf('update-ready') >= 0) simulateUpdateUrlHook('ready');
    if (hash.indexOf('settings-modal') >= 0) openSettingsModal();
    initAutoUpdateChecker();
  } catch (e) {
    console.error('URL param initialization error:', e);
  }
}

async function initPage() {
  initTheme();
  document.addEventListener('keydown', handleGlobalKeydown);
  initModalBackdrops();
  initFilePickers();
  initPlatformDefaults();
  initPresets();
  renderWildcardChips();
  initProfiles();
  initHistory();
  initAboutBadge();
  if (hasBridge) {
    // Refused by the capability table; the window is maximised by its configuration anyway.
    window.kova.window.getCurrent().maximize().catch(function () {});
    window.kova.event.listen('request_exit_confirmation', function () { windowClose(); })
      .catch(function (e) { console.error('request_exit_confirmation subscription failed:', e); });
  }
  await setupBackupProgressListener();
  await loadDrives();
  await initUnifiedComputerTree();
  // Start-up benchmarks measure the window's start to this point.
  performance.mark('kova-tree-drawn');
  renderSelectedSourcesPanel();
  updatePreflightSummary();
  updateCapacityGauge();
}

document.addEventListener('DOMContentLoaded', initPage);
document.addEventListener('DOMContentLoaded', initUrlHooks);

// ==== Step 1: source selection tree ====

let sourceTreeItems = [];
let selectedSources = new Set();
let excludedSubPaths = new Set();
let cachedPathSizes = new Map();
let availableDrives = [];
let totalSourceFiles = 0;
let totalSourceBytes = 0;
let totalSourceFormatted = '0 B';
let currentTreeFilterQuery = '';
// The start folder the pickers offer when no other folder applies: on a
// platform with drive letters the data drive, else the user's home folder.
let currentTreeRoot = bridgePathSep === '\\' ? 'D:/' : '/';

function normalizePath(p, sep) {
  if (p === undefined || p === null || p === '') return '';
  let text = String(p).trim();
  if ((sep === undefined ? bridgePathSep : sep) === '\\') text = text.replace(/\\/g, '/');
  text = text.replace(/([^:\/])\/{2,}/g, '$1/');
  text = text.replace(/^\/{3,}/, '//').replace(/:\/{3,}/g, '://');
  if (text.length > 3 && text.endsWith('/')) text = text.slice(0, -1);
  return text;
}

// Ancestry on texts already in normal form: the drawing calls these per row
// and per set member, so they must not normalise again.
function isBelowNormalized(child, parent) {
  if (!child || !parent || child === parent) return false;
  if (parent.endsWith('/')) return child.startsWith(parent);
  return child.length > parent.length && child.charCodeAt(parent.length) === 47 && child.startsWith(parent);
}

function isPathDescendant(c, p) {
  return isBelowNormalized(normalizePath(c), normalizePath(p));
}

function isPathOrDescendant(c, p) {
  const child = normalizePath(c);
  const parent = normalizePath(p);
  if (!child || !parent) return false;
  return child === parent || isBelowNormalized(child, parent);
}

function anyBelow(paths, path) {
  for (const member of paths) {
    if (isBelowNormalized(member, path)) return true;
  }
  return false;
}

function anyAbove(paths, path) {
  for (const member of paths) {
    if (isBelowNormalized(path, member)) return true;
  }
  return false;
}

function atOrAbove(paths, path) {
  for (const member of paths) {
    if (member === path || isBelowNormalized(path, member)) return true;
  }
  return false;
}

// The tri-state rule on the two sets (or arrays of their members); pure, so
// tests hand it their own.
function checkStateFor(path, selected, excluded) {
  if (!path) return 'unchecked';
  if (atOrAbove(excluded, path)) return 'unchecked';
  if (atOrAbove(selected, path)) return anyBelow(excluded, path) ? 'indeterminate' : 'checked';
  return anyBelow(selected, path) ? 'indeterminate' : 'unchecked';
}

function getNodeCheckState(path) {
  return checkStateFor(normalizePath(path), selectedSources, excludedSubPaths);
}

// One click on a box: changes the two sets in place.
function applySelectionTransition(path, selected, excluded) {
  if (!path) return;
  const state = checkStateFor(path, selected, excluded);
  if (state === 'checked') {
    if (selected.has(path)) selected.delete(path);
    else excluded.add(path);
    for (const root of Array.from(selected)) if (isBelowNormalized(root, path)) selected.delete(root);
    for (const sub of Array.from(excluded)) if (isBelowNormalized(sub, path)) excluded.delete(sub);
    return;
  }
  excluded.delete(path);
  for (const sub of Array.from(excluded)) if (isBelowNormalized(sub, path)) excluded.delete(sub);
  if (!anyAbove(selected, path)) {
    for (const root of Array.from(selected)) if (isBelowNormalized(root, path)) selected.delete(root);
    selected.add(path);
  }
}

// -- building the roots and listing folders --

function makeTreeNode(fields) {
  return Object.assign({ is_dir: true, formatted_size: '', expanded: false, children: null }, fields);
}

function rootsFromLists(commonFolders, drives) {
  const roots = [];
  (commonFolders || []).forEach(function (folder, i) {
    const node = makeTreeNode({ name: folder.name, path: normalizePath(folder.path) });
    if (i === 0) node.section = 'Common Shortcuts';
    roots.push(node);
  });
  (drives || []).forEach(function (drive, i) {
    const path = normalizePath(drive.mount_point);
    const node = makeTreeNode({
      name: drive.name || path,
      path: path,
      is_drive: true,
      formatted_size: drive.formatted_available ? drive.formatted_available + ' free' : ''
    });
    if (i === 0) node.section = 'Connected Drives';
    roots.push(node);
  });
  return roots;
}

// The home folder is what every common folder's path starts with.
function homeFolderFromCommonFolders(commonFolders) {
  for (const folder of commonFolders || []) {
    const path = normalizePath(folder.path);
    const suffix = '/' + folder.name;
    if (folder.name && path.length > suffix.length && path.endsWith(suffix)) {
      return path.slice(0, path.length - suffix.length) || '/';
    }
  }
  return '';
}

function sampleCommonFolders() {
  return SAMPLE_COMMON_FOLDER_NAMES.map(function (name) {
    return { name: name, path: SAMPLE_HOME + '/' + name, exists: true };
  });
}

async function loadDrives() {
  try {
    const drives = await invoke('list_drives', {});
    availableDrives = Array.isArray(drives) && drives.length > 0 ? drives : [];
  } catch (e) {
    console.error('list_drives failed:', e);
    availableDrives = [];
  }
  renderDestDropdown();
}

async function initUnifiedComputerTree() {
  setTreeLoading(true);
  sourceTreeItems = [];
  let commonFolders = [];
  try {
    const reply = await invoke('list_quick_folders', {});
    commonFolders = Array.isArray(reply) ? reply : [];
  } catch (e) {
    console.error('list_quick_folders failed:', e);
  }
  if (!hasBridge && commonFolders.length === 0) commonFolders = sampleCommonFolders();
  if (availableDrives.length === 0) {
    try {
      const drives = await invoke('list_drives', {});
      if (Array.isArray(drives) && drives.length > 0) availableDrives = drives;
    } catch (e) {
      console.error('list_drives failed:', e);
    }
  }
  const roots = rootsFromLists(commonFolders, availableDrives);
  if (bridgePathSep !== '\\') {
    const firstDrive = roots.find(function (node) { return node.is_drive; });
    currentTreeRoot = homeFolderFromCommonFolders(commonFolders) || (firstDrive ? firstDrive.path : '/');
  }
  sourceTreeItems = roots;
  const drivesOnly = roots.filter(function (node) { return node.is_drive; });
  const opened = drivesOnly.find(function (node) { return node.path.toLowerCase().startsWith('d:'); }) || drivesOnly[0];
  if (opened) {
    opened.expanded = true;
    await loadNodeChildren(opened);
  }
  setTreeLoading(false);
  renderTreeItems();
}

function setTreeLoading(visible) {
  const line = document.getElementById('tree-loading');
  if (line) line.classList.toggle('hidden', !visible);
}

function childNodesFromListing(reply, sizeCache) {
  if (!Array.isArray(reply)) return [];
  return reply.map(function (entry) {
    const path = normalizePath(entry.path);
    const formatted = entry.formatted_size || '';
    if (formatted && formatted !== '0 B') sizeCache.set(path, formatted);
    return {
      name: entry.name,
      path: path,
      is_dir: !!entry.is_dir,
      size: entry.size,
      formatted_size: formatted,
      expanded: false,
      children: null
    };
  });
}

async function loadNodeChildren(node) {
  if (Array.isArray(node.children) && node.children.length > 0) return;
  let reply = null;
  try {
    reply = await invoke('scan_folder', { path: node.path, depth: 1 });
  } catch (e) {
    console.error('scan_folder failed:', node.path, e);
  }
  node.children = childNodesFromListing(reply, cachedPathSizes);
}

function findTreeNode(nodes, path) {
  for (const node of nodes || []) {
    if (node.path === path) return node;
    const found = findTreeNode(node.children, path);
    if (found) return found;
  }
  return null;
}

async function toggleFolderExpand(path) {
  const node = findTreeNode(sourceTreeItems, normalizePath(path));
  if (!node || !node.is_dir) return;
  node.expanded = !node.expanded;
  if (node.expanded && node.children === null) await loadNodeChildren(node);
  renderTreeItems();
}

// The tree's click handler: a click on a box only changes the box (its change
// event follows), one on the expander opens or closes, any other goes to the row.
function handleTreeClick(event) {
  const target = event.target;
  const row = target.closest('.tree-node-row');
  if (!row || target.classList.contains('tree-node-checkbox')) return;
  const path = row.getAttribute('data-node-path');
  const folder = row.classList.contains('tree-node-folder');
  if (target.classList.contains('tree-node-expander')) {
    if (folder) toggleFolderExpand(path);
    return;
  }
  handleRowClick(event, path, folder);
}

function handleTreeChange(event) {
  const box = event.target;
  if (!box.classList.contains('tree-node-checkbox')) return;
  const row = box.closest('.tree-node-row');
  handleTreeCheckboxClick(row.getAttribute('data-node-path'), row.classList.contains('tree-node-folder'));
}

function handleRowClick(event, path, isFolder) {
  if (isFolder) toggleFolderExpand(path);
  else handleTreeCheckboxClick(path, false);
}

async function expandAllFolders() {
  setTreeLoading(true);
  try {
    for (const root of sourceTreeItems) {
      if (!root.is_dir) continue;
      root.expanded = true;
      if (root.children === null) await loadNodeChildren(root);
      for (const child of root.children || []) {
        if (!child.is_dir) continue;
        child.expanded = true;
        if (child.children === null) await loadNodeChildren(child);
      }
    }
  } catch (e) {
    console.error('Expand All failed:', e);
  }
  setTreeLoading(false);
  renderTreeItems();
}

function collapseAllFolders() {
  const collapse = function (nodes) {
    for (const node of nodes || []) {
      node.expanded = false;
      collapse(node.children);
    }
  };
  collapse(sourceTreeItems);
  renderTreeItems();
}

// -- selection --

async function handleTreeCheckboxClick(path, isFolder) {
  const p = normalizePath(path);
  if (!p) return;
  applySelectionTransition(p, selectedSources, excludedSubPaths);
  renderTreeItems();
  renderSelectedSourcesPanel();
  await updateSourceStats();
}

async function selectAllSourceTree() {
  if (sourceTreeItems.length === 0) return;
  for (const root of sourceTreeItems) selectedSources.add(normalizePath(root.path));
  excludedSubPaths.clear();
  renderTreeItems();
  renderSelectedSourcesPanel();
  await updateSourceStats();
}

async function deselectAllSourceTree() {
  selectedSources.clear();
  excludedSubPaths.clear();
  renderTreeItems();
  renderSelectedSourcesPanel();
  await updateSourceStats();
}

function clearAllSources() {
  return deselectAllSourceTree();
}

function removeSourceFromSelection(path) {
  const p = normalizePath(path);
  selectedSources.delete(p);
  for (const sub of Array.from(excludedSubPaths)) {
    if (sub === p || isBelowNormalized(sub, p)) excludedSubPaths.delete(sub);
  }
  renderTreeItems();
  renderSelectedSourcesPanel();
  updateSourceStats();
}

// -- drawing the tree --

function getNodeSvgIcon(node) {
  const name = String(node.name || '').toLowerCase();
  let glyph;
  if (node.is_drive) glyph = name.indexOf('google drive') >= 0 ? 'gdrive' : 'drive';
  else if (['desktop', 'documents', 'downloads', 'pictures', 'music', 'videos'].indexOf(name) >= 0) glyph = name;
  else glyph = node.is_dir ? 'folder' : 'file';
  return '<i class="node-glyph glyph-' + glyph + '"></i>';
}

function renderNodeBadge(node) {
  let text = node.formatted_size || '';
  if (!text && node.size) text = formatBytesJs(node.size);
  return text ? '<span class="tree-node-badge">' + escapeHtml(text) + '</span>' : '';
}

// Builds the markup of a list of nodes into `out` (an array of strings), one
// pass. Rows carry no handlers of their own: the tree's container has one
// click and one change handler that read the row's path back from its
// data-node-path attribute, so no character of a file name can end a string
// or an attribute and run as script, and ten thousand rows stay quick to draw.
function renderNodeList(nodes, depth, out, selected, excluded) {
  for (const node of nodes) {
    if (depth === 0 && node.section) {
      out.push('<div class="tree-section-divider"><span class="tree-section-mark">▼</span>',
        node.section === 'Common Shortcuts' ? '<span class="tree-section-star">★</span>' : '<i class="node-glyph glyph-drive tree-section-glyph"></i>',
        '<span class="tree-section-name">', escapeHtml(node.section), '</span></div>');
    }
    const state = checkStateFor(node.path, selected, excluded);
    const pathAttr = escapeHtml(node.path);
    out.push('<div class="tree-node-group" data-tree-path="', pathAttr, '"><div class="tree-node-row',
      node.is_dir ? ' tree-node-folder' : '', state === 'unchecked' ? ' tree-node-deselected' : '',
      '" data-node-path="', pathAttr, '" style="padding-left:', String(18 * depth + 8), 'px">',
      node.is_dir ? '<span class="tree-node-expander">' + (node.expanded ? '▼' : '▶') + '</span>'
        : '<span class="tree-node-expander tree-node-expander-none"></span>',
      '<input type="checkbox" class="tree-node-checkbox" data-state="', state, '"', state === 'checked' ? ' checked' : '', '>',
      getNodeSvgIcon(node),
      '<span class="tree-node-title" title="', pathAttr, '">', escapeHtml(node.name), '</span>',
      renderNodeBadge(node), '</div>');
    if (node.expanded && node.is_dir) {
      if (Array.isArray(node.children) && node.children.length === 0) {
        out.push('<div class="tree-empty-folder" style="padding-left:', String(18 * depth + 38), 'px">(Folder is empty)</div>');
      } else if (Array.isArray(node.children)) {
        out.push('<div class="tree-sub-container">');
        renderNodeList(node.children, depth + 1, out, selected, excluded);
        out.push('</div>');
      }
    }
    out.push('</div>');
  }
}

function renderTreeItems() {
  const container = document.getElementById('tree-root-container');
  if (!container) return;
  if (sourceTreeItems.length === 0) {
    container.innerHTML = '<div class="tree-empty-state"><div class="tree-empty-title">No locations available</div>' +
      '<div class="tree-empty-text">No drives or common folders were found. Use Refresh to look again.</div></div>';
    return;
  }
  const out = [];
  // Arrays scan faster than sets, and every row scans both.
  renderNodeList(sourceTreeItems, 0, out, Array.from(selectedSources), Array.from(excludedSubPaths));
  container.innerHTML = out.join('');
  container.querySelectorAll('input.tree-node-checkbox[data-state="indeterminate"]').forEach(function (box) {
    box.indeterminate = true;
  });
  if (currentTreeFilterQuery) applyTreeFilter(container, currentTreeFilterQuery);
}

// -- filter --

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function highlightMatches(name, query) {
  const text = String(name);
  if (!query) return escapeHtml(text);
  const pattern = new RegExp(escapeRegExp(query), 'gi');
  let out = '';
  let last = 0;
  let match;
  while ((match = pattern.exec(text)) !== null) {
    if (match[0].length === 0) break;
    out += escapeHtml(text.slice(last, match.index)) + '<mark class="tree-highlight-match">' + escapeHtml(match[0]) + '</mark>';
    last = match.index + match[0].length;
  }
  return out + escapeHtml(text.slice(last));
}

// Deepest groups first, so each group knows whether something inside it matched.
function applyTreeFilter(container, query) {
  const groups = container.querySelectorAll('.tree-node-group');
  const keep = new Set();
  for (let i = groups.length - 1; i >= 0; i--) {
    const group = groups[i];
    const title = group.firstElementChild.querySelector('.tree-node-title');
    const name = title.textContent;
    const matches = query !== '' && name.toLowerCase().indexOf(query) >= 0;
    if (query === '') {
      if (title.firstElementChild) title.textContent = name;
      group.classList.remove('tree-node-hidden');
      continue;
    }
    if (matches) title.innerHTML = highlightMatches(name, query);
    else if (title.firstElementChild) title.textContent = name;
    const visible = matches || keep.has(group);
    group.classList.toggle('tree-node-hidden', !visible);
    if (visible) {
      const parent = group.parentElement && group.parentElement.closest('.tree-node-group');
      if (parent) keep.add(parent);
    }
  }
}

function filterTreeNodes(query) {
  currentTreeFilterQuery = String(query || '').trim().toLowerCase();
  const clear = document.getElementById('btn-clear-tree-filter');
  if (clear) clear.classList.toggle('hidden', currentTreeFilterQuery === '');
  const container = document.getElementById('tree-root-container');
  if (container) applyTreeFilter(container, currentTreeFilterQuery);
}

function clearTreeFilter() {
  const input = document.getElementById('tree-search-filter');
  if (input) input.value = '';
  filterTreeNodes('');
}

// -- selected panel and sizes --

function displayNameOfPath(path) {
  const parts = String(path).split('/').filter(function (part) { return part !== ''; });
  return parts.length > 0 ? parts[parts.length - 1] : String(path);
}

function itemCountText(count) {
  return count === 1 ? '1 item' : count + ' items';
}

function hasExclusionAtOrBelow(path) {
  for (const sub of excludedSubPaths) {
    if (sub === path || isBelowNormalized(sub, path)) return true;
  }
  return false;
}

function getCachedOrKnownSize(path) {
  const cached = cachedPathSizes.get(path);
  if (hasExclusionAtOrBelow(path)) return cached || '…';
  if (cached && cached !== '0 B') return cached;
  const node = findTreeNode(sourceTreeItems, path);
  if (node && !node.is_drive && node.formatted_size && node.formatted_size !== '0 B') {
    cachedPathSizes.set(path, node.formatted_size);
    return node.formatted_size;
  }
  return '';
}

function renderSelectedSourcesPanel() {
  const list = document.getElementById('selected-items-list');
  if (!list) return;
  document.getElementById('panel-selected-count').textContent = itemCountText(selectedSources.size);
  document.getElementById('panel-selected-bytes').textContent = totalSourceFormatted || '0 B';
  if (selectedSources.size === 0) {
    list.innerHTML = '<div class="selected-empty-state">' +
      '<img src="assets/empty_folder_transparent.png" alt="" width="112" height="74">' +
      '<div class="selected-empty-title">No files or folders selected yet.</div>' +
      '<div class="selected-empty-text">Select checkboxes in the tree or pick a drive on the left to add items to your backup.</div></div>';
    return;
  }
  const out = [];
  for (const path of selectedSources) {
    const name = displayNameOfPath(path);
    const filtered = hasExclusionAtOrBelow(path);
    const size = getCachedOrKnownSize(path) || '…';
    out.push('<div class="selected-item-card" data-path="', escapeHtml(path), '">',
      '<i class="node-glyph ', name.indexOf('.') >= 0 ? 'glyph-file' : 'glyph-folder', '"></i>',
      '<div class="selected-item-text"><div class="selected-item-name" title="', escapeHtml(name), '">', escapeHtml(name), '</div>',
      '<div class="selected-item-path" title="', escapeHtml(path), '">', escapeHtml(path), '</div></div>',
      '<span class="selected-item-badge', filtered ? ' badge-filtered' : '', '" title="',
      filtered ? 'Effective size (some subfolders deselected)' : 'Total size', '">', escapeHtml(size), '</span>',
      '<button type="button" class="btn-remove-selected" title="Remove this item from backup" ',
      'onclick="removeSourceFromSelection(this.parentNode.dataset.path)">✕</button></div>');
  }
  list.innerHTML = out.join('');
  requestMissingPathSizes();
}

async function requestMissingPathSizes() {
  for (const path of Array.from(selectedSources)) {
    const cached = cachedPathSizes.get(path);
    if (!(hasExclusionAtOrBelow(path) || !cached || cached === '0 B' || cached === '…')) continue;
    try {
      const stats = await invoke('get_path_size', { path: path, exclusions: getAllEffectiveExclusions() });
      if (stats && stats.formatted_bytes) {
        cachedPathSizes.set(path, stats.formatted_bytes);
        document.querySelectorAll('#selected-items-list .selected-item-card').forEach(function (card) {
          if (card.getAttribute('data-path') === path) card.querySelector('.selected-item-badge').textContent = stats.formatted_bytes;
        });
      }
    } catch (e) {
      // A size that cannot be had keeps its last text.
    }
  }
}

// The active patterns followed by the unticked sub-paths, each text once.
function getAllEffectiveExclusions() {
  return Array.from(new Set(Array.from(activeExclusions).concat(Array.from(excludedSubPaths))));
}

function estimatedStats(rootCount) {
  const bytes = rootCount * 1048576;
  return { total_files: rootCount, total_bytes: bytes, formatted_bytes: formatBytesJs(bytes) };
}

function setText(id, text) {
  const el = document.getElementById(id);
  if (el) el.textContent = text;
}

async function updateSourceStats() {
  if (selectedSources.size === 0) {
    totalSourceFiles = 0;
    totalSourceBytes = 0;
    totalSourceFormatted = '0 B';
    setText('stat-source-count', '0 items selected');
    setText('stat-source-bytes', '0 B total');
    setText('panel-selected-count', '0 items');
    setText('panel-selected-bytes', '0 B');
    renderSelectedSourcesPanel();
    updateCapacityGauge();
    updatePreflightSummary();
    return;
  }
  setText('stat-source-bytes', 'Calculating size...');
  setText('panel-selected-bytes', 'Calculating...');
  const roots = Array.from(selectedSources);
  let stats;
  try {
    stats = await invoke('calculate_selection_size', { paths: roots, exclusions: getAllEffectiveExclusions() });
    stats = stats || {};
  } catch (e) {
    console.error('calculate_selection_size failed, showing an estimate:', e);
    stats = estimatedStats(roots.length);
  }
  totalSourceFiles = stats.total_files || 0;
  totalSourceBytes = stats.total_bytes || 0;
  totalSourceFormatted = stats.formatted_bytes || '0 B';
  setText('stat-source-count', roots.length + ' source(s) selected (' + totalSourceFiles.toLocaleString() + ' files)');
  setText('stat-source-bytes', totalSourceFormatted + ' total');
  setText('panel-selected-count', itemCountText(selectedSources.size));
  setText('panel-selected-bytes', totalSourceFormatted);
  renderSelectedSourcesPanel();
  updateCapacityGauge();
  updatePreflightSummary();
}

// ==== Step 2: exclusions ====
// One insertion-ordered set of patterns, read by every size request of Step 1,
// every preview and run, and saved with a profile. The presets only add their
// patterns to it or delete them from it; the native side matches them.

const devJunkPatterns = ['node_modules/*', '.git/*', 'target/*', 'dist/*', '__pycache__/*'];
const tempFilePatterns = ['*.tmp', '*.bak', '~$*', '~*.*', '*.swp'];
const winClutterPatterns = ['Thumbs.db', 'desktop.ini', '$RECYCLE.BIN'];
const downloadPatterns = ['*.crdownload', '*.part'];
const DEFAULT_EXCLUSIONS = ['*.tmp', '~$*', '~*.*'];
const PRESET_SWITCHES = ['preset-dev-junk', 'preset-temp-files', 'preset-win-clutter', 'preset-downloads'];

let activeExclusions = new Set(DEFAULT_EXCLUSIONS);

// An entry split at commas, semicolons and blanks; a word without '*', '/'
// or '\' is a file extension unless it has an inner dot ("iso" and ".iso"
// give "*.iso", "Thumbs.db" stays).
function parseWildcardEntry(text) {
  const patterns = [];
  const source = text === undefined || text === null ? '' : String(text);
  for (const raw of source.split(/[,;\s]+/)) {
    const word = raw.trim();
    if (!word) continue;
    if (/[*/\\]/.test(word)) patterns.push(word);
    else if (word.charAt(0) === '.') patterns.push('*' + word);
    else if (word.indexOf('.') < 0) patterns.push('*.' + word);
    else patterns.push(word);
  }
  return patterns;
}

// A preset switched on appends those of its patterns not yet present (one
// already there keeps its place); switched off, it deletes every one of its
// patterns, whoever added it.
function applyPresetPatterns(set, patterns, on) {
  for (const pattern of patterns) {
    if (on) set.add(pattern);
    else set.delete(pattern);
  }
  return set;
}

function setPresetSwitch(id, on) {
  const box = document.getElementById(id);
  if (box) box.checked = on;
}

function initPresets() {
  [['preset-dev-junk', devJunkPatterns], ['preset-temp-files', tempFilePatterns],
    ['preset-win-clutter', winClutterPatterns]].forEach(function (preset) {
    setPresetSwitch(preset[0], true);
    applyPresetPatterns(activeExclusions, preset[1], true);
  });
}

function togglePreset(patterns, on) {
  applyPresetPatterns(activeExclusions, patterns, !!on);
  renderWildcardChips();
}

function togglePresetDev(on) { togglePreset(devJunkPatterns, on); }
function togglePresetTemp(on) { togglePreset(tempFilePatterns, on); }
function togglePresetWin(on) { togglePreset(winClutterPatterns, on); }
function togglePresetDownloads(on) { togglePreset(downloadPatterns, on); }

function addWildcardTag(text) {
  for (const pattern of parseWildcardEntry(text)) activeExclusions.add(pattern);
  renderWildcardChips();
}

function addCustomWildcard() {
  const input = document.getElementById('custom-wildcard-input');
  if (!input) return;
  const text = input.value.trim();
  if (text) addWildcardTag(text);
  input.value = '';
}

function removeWildcard(pattern) {
  activeExclusions.delete(pattern);
  renderWildcardChips();
}

// Back to the three defaults with every preset switch off: a switch shown on
// would claim patterns ("*.bak", "*.swp") that the defaults do not hold.
function resetExclusionsDefault() {
  activeExclusions = new Set(DEFAULT_EXCLUSIONS);
  PRESET_SWITCHES.forEach(function (id) { setPresetSwitch(id, false); });
  renderWildcardChips();
}

// Each chip carries its pattern in data-pattern; its "×" reads it back from
// there, so no character of a pattern ends up inside handler code.
function renderWildcardChips() {
  const container = document.getElementById('active-wildcards-container');
  if (container) {
    const out = [];
    for (const pattern of activeExclusions) {
      const text = escapeHtml(pattern);
      out.push('<span class="wildcard-chip" data-pattern="', text, '"><span class="wildcard-chip-text" title="', text, '">', text,
        '</span><button type="button" class="btn-chip-remove" title="Remove this rule" ',
        'onclick="removeWildcard(this.parentNode.dataset.pattern)">×</button></span>');
    }
    container.innerHTML = out.length > 0 ? out.join('')
      : '<span class="wildcard-empty">No exclusion rules: every file of the sources is backed up.</span>';
  }
  setText('stat-exclusions-count', activeExclusions.size + ' Active Filter(s)');
}

// ==== Steps 3 and 4: mode and destination ====
// The mode is a variant name; the destination is the text of its field, read
// when a profile, preview or run needs it. Drive rules follow the platform:
// drive letters where '\' separates paths (the browser preview's samples
// too), mount points elsewhere.

let currentSyncMode = 'SafeBackup';
let selectedDestDrive = null;
let destDrivesListed = false;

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
    if (card) card.classList.toggle('active', name === mode);
  });
  setText('stat-active-mode-label', modeLabel(mode));
  setText('stat-active-mode-note', modeNote(mode));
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

// The destination offered when there is none: D:/KovaBackup with drive
// letters; elsewhere "KovaBackup" on the default drive, or in the pickers'
// start folder (the home folder) while no drive is known.
function defaultDestinationText() {
  if (usesDriveLetters()) return 'D:/KovaBackup';
  const drive = defaultDestDrive(availableDrives);
  return joinFolderName(drive ? drive.mount_point : currentTreeRoot, 'KovaBackup');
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
  const field = document.getElementById('dest-path-input');
  if (field) {
    field.value = defaultDestinationText();
    syncDefaultLogPath(field.value);
  }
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
  if (selectedDestDrive) {
    const field = document.getElementById('dest-path-input');
    if (field) field.value = joinFolderName(selectedDestDrive.mount_point, 'KovaBackup');
    syncDefaultLogPath(destinationText());
  }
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

// ==== Step 5: profiles and run options ====
// Profiles live in browser storage (kova_profiles); each save also writes a
// profile file through the native side. The run options are read from their
// controls whenever a save, preview or run needs them.

let currentProfileName = 'Default Profile';
let savedProfiles = [];

const SAFETY_OPTIONS = [['keep_versions', 'opt-keep-versions'], ['verify_copy', 'opt-verify-copy'],
  ['auto_eject', 'opt-auto-eject'], ['shutdown_after', 'opt-shutdown-after']];

function defaultProfile() {
  return { id: 'prof_default', name: 'Default Profile', sources: [], destination: '', mode: 'SafeBackup' };
}

// The stored list: anything but a JSON array counts as absent, entries that
// are not objects are dropped, and the two sample profiles that early
// versions stored are discarded.
function profilesFromStorage(text) {
  let list = [];
  try {
    const parsed = JSON.parse(text);
    if (Array.isArray(parsed)) list = parsed.filter(function (p) { return p !== null && typeof p === 'object' && !Array.isArray(p); });
  } catch (e) {
    list = [];
  }
  if (list.length === 2 && list[0].name === 'Daily Coding & Projects') list = [];
  return list;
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

function saveCurrentProfile() {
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
    invoke('save_profile_file', { profile: profile }).catch(function (e) { console.error('save_profile_file failed:', e); });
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

// ==== Step 6: run and monitor ====
// Before a run: the pre-flight review and the dry run. During a run: the
// monitor, fed by backup-progress events of any run (a restore's too). The
// events of one delivered batch are applied together: the monitor shows the
// last one and the feed gets all their lines in one insertion.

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

// -- lists of many rows --
// The feed and the dry-run table may hold a hundred thousand rows. They are
// kept in groups of ROW_GROUP_SIZE rows, and a group out of view keeps only
// its height: its rows are hidden, so nothing in it is styled or laid out
// (the window's engine styles and lays out even rows marked to be skipped
// when out of view), and in a list that makes its rows on demand they are not
// made until the group first comes near the view. Rows are made as elements
// whose texts are set as text, never parsed as markup.
const ROW_GROUP_SIZE = 200;

// options: container (the list's element), scroller (the element that
// scrolls it), template (a row to clone; none: a plain div), fill(row,
// datum), rowHeight (an estimate for groups not yet measured), onDemand
// (make rows only when their group comes near the view).
function createRowList(options) {
  const list = { data: [], groups: [] };
  const groupOf = new WeakMap();

  function makeRows(group, from, to) {
    const rows = document.createDocumentFragment();
    for (let i = from; i < to; i++) {
      // A row of one element is quicker made anew than cloned in the window's engine.
      const row = options.template ? options.template.cloneNode(true) : document.createElement('div');
      options.fill(row, list.data[i]);
      rows.appendChild(row);
    }
    group.made = to;
    return rows;
  }

  function expand(group) {
    if (group.made < group.end) group.element.appendChild(makeRows(group, group.made, group.end));
    group.element.classList.remove('collapsed');
    group.element.style.height = '';
  }

  function collapse(group) {
    if (group.element.classList.contains('collapsed')) return;
    // Measured only while drawn: a hidden list keeps what was known.
    const height = group.element.getBoundingClientRect().height;
    if (height > 0) group.height = height;
    group.element.style.height = (group.height || (group.end - group.start) * options.rowHeight) + 'px';
    group.element.classList.add('collapsed');
  }

  const observer = new IntersectionObserver(function (entries) {
    entries.forEach(function (entry) {
      const group = groupOf.get(entry.target);
      if (!group) return;
      if (entry.isIntersecting) expand(group);
      else collapse(group);
    });
  }, { root: options.scroller, rootMargin: '400px 0px' });

  function newGroup(start, end, shown) {
    const element = document.createElement('div');
    element.className = 'row-group';
    const group = { element: element, start: start, end: end, made: start, height: 0 };
    groupOf.set(element, group);
    list.groups.push(group);
    if (shown || !options.onDemand) element.appendChild(makeRows(group, start, end));
    if (!shown) {
      element.classList.add('collapsed');
      element.style.height = (end - start) * options.rowHeight + 'px';
    }
    return group;
  }

  // Adds rows with one insertion: into the last group while they all fit
  // there, else as new groups, of which `shownAt` ('first' or 'last') starts
  // drawn and the others hidden until they come into view.
  list.append = function (items, shownAt) {
    if (items.length === 0) return;
    const start = list.data.length;
    for (let i = 0; i < items.length; i++) list.data.push(items[i]);
    const last = list.groups[list.groups.length - 1];
    if (last && last.end - last.start + items.length <= ROW_GROUP_SIZE) {
      const from = last.end;
      last.end = list.data.length;
      if (last.element.classList.contains('collapsed')) {
        last.height = (last.height || (from - last.start) * options.rowHeight) + items.length * options.rowHeight;
        last.element.style.height = last.height + 'px';
        if (options.onDemand) return;
      }
      last.element.appendChild(makeRows(last, from, last.end));
      return;
    }
    const added = document.createDocumentFragment();
    const count = Math.ceil(items.length / ROW_GROUP_SIZE);
    for (let g = 0; g < count; g++) {
      const from = start + g * ROW_GROUP_SIZE;
      const shown = shownAt === 'first' ? g === 0 && start === 0 : g === count - 1;
      added.appendChild(newGroup(from, Math.min(list.data.length, from + ROW_GROUP_SIZE), shown).element);
    }
    options.container.appendChild(added);
    for (let i = list.groups.length - count; i < list.groups.length; i++) observer.observe(list.groups[i].element);
  };

  list.clear = function () {
    observer.disconnect();
    options.container.textContent = '';
    list.data = [];
    list.groups = [];
  };

  list.count = function () { return list.data.length; };
  return list;
}

// Rows given as markup, in groups (the history's, which are few and short).
function groupedRowsMarkup(rows, groupClass) {
  const out = [];
  for (let at = 0; at < rows.length; at += ROW_GROUP_SIZE) {
    out.push('<div class="', groupClass, '">', rows.slice(at, at + ROW_GROUP_SIZE).join(''), '</div>');
  }
  return out.join('');
}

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

// -- pre-flight review and dry run --

function updatePreflightSummary() {
  const patterns = Array.from(activeExclusions);
  const options = readRunOptions();
  setText('summary-sources-val', selectedSources.size + ' source(s) configured (' +
    (selectedSources.size > 0 ? totalSourceFormatted : '0 B') + ')');
  setText('summary-exclusions-val', patterns.length + ' active rules (' + patterns.slice(0, 3).join(', ') + '...)');
  setText('summary-mode-val', currentSyncMode);
  setText('summary-dest-val', destinationText());
  setText('summary-safety-val', 'Versioning: ' + (options.keep_versions ? 'ON (_KovaVersions/)' : 'OFF (1:1 Space)') +
    ' | Verify: ' + (options.verify_copy ? 'ON' : 'OFF'));
  setText('summary-log-val', options.log_level === 'full_audit' ? 'Detailed Audit Trail' : 'Errors & Summary Only');
}

function setPreviewTableMessage(markup) {
  previewRowList().clear();
  const body = document.getElementById('preview-table-body');
  if (body) body.innerHTML = '<div class="preview-row preview-row-message" role="row"><span role="cell">' + markup + '</span></div>';
}

async function runDryRunPreview() {
  if (selectedSources.size === 0) {
    window.alert('Please select at least one source file or folder in Step 1 before previewing.');
    goToStep(1);
    return;
  }
  openPreviewModal();
  setPreviewTableMessage(escapeHtml('Scanning ' + selectedSources.size + ' source(s) for preview…'));
  const profile = wizardProfile('preview_run', currentProfileName, getAllEffectiveExclusions());
  // Only the last dry run asked for may draw.
  const request = ++previewRequestCount;
  let plan;
  try {
    plan = await invoke('preview_profile_sync', { profile: profile });
  } catch (e) {
    if (request !== previewRequestCount) return;
    setText('modal-summary-banner', 'Preview Notice');
    setPreviewTableMessage('<b class="preview-error">' + escapeHtml('Unable to generate preview: ' + e) + '</b>');
    return;
  }
  if (request === previewRequestCount) renderPreviewTable(plan);
}

const PREVIEW_ACTION_CLASSES = { CopyNew: 'copy', UpdateModified: 'update', DeleteTarget: 'delete', DeleteSource: 'delete', SkipIdentical: 'skip' };

function textOf(value) {
  return value === undefined || value === null ? '' : String(value);
}

function fillPreviewRow(row, entry) {
  const item = entry || {};
  const kind = Object.prototype.hasOwnProperty.call(PREVIEW_ACTION_CLASSES, item.action) ? PREVIEW_ACTION_CLASSES[item.action] : 'other';
  row.className = 'preview-row ' + kind;
  let cell = row.firstChild;
  cell.textContent = textOf(item.action);
  cell = cell.nextSibling;
  cell.textContent = textOf(item.relative_path);
  cell = cell.nextSibling;
  cell.textContent = formatBytesJs(item.size_bytes);
  cell.nextSibling.textContent = textOf(item.reason);
}

function previewRowList() {
  if (!previewRows) {
    const template = document.createElement('div');
    template.setAttribute('role', 'row');
    template.innerHTML = '<b></b><code></code><span></span><span></span>';
    previewRows = createRowList({ container: document.getElementById('preview-table-body'),
      scroller: document.querySelector('.preview-table-wrap'), template: template, fill: fillPreviewRow, rowHeight: 29, onDemand: true });
  }
  return previewRows;
}

// One row per planned item, in the plan's order, however many: the action in
// bold, the path in code type, the size, the reason. Rows are made as their
// part of the table comes into view.
function renderPreviewTable(plan) {
  const p = plan || {};
  setText('modal-summary-banner', 'Dry Run Summary: ' + (p.total_files_to_copy || 0) + ' file(s) to copy (' +
    formatBytesJs(p.total_bytes_to_copy) + '), ' + (p.total_files_to_delete || 0) + ' file(s) to delete.');
  const rows = previewRowList();
  rows.clear();
  rows.append(Array.isArray(p.items) ? p.items : [], 'first');
}

function confirmPreviewBackup() {
  closePreviewModal();
  startBackupExecution();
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

// ==== History and restore ====
// The history lists finished wizard runs, newest first (kova_history). A
// restore copies a backup folder back with one run_sync in SafeBackup mode.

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

// ==== Updates ====
// The update checker: its dialog, the top-bar pill and this section belong together.
// The page decides everything about updates; the native side only carries the
// manifest text and the package file.

// Where updates come from: these three names are the only place that says so
// (docs/updater.md). Every address below is built from them.
const UPDATE_SERVER_BASE = 'https://updates.kovabackup.com';
const UPDATE_SERVER_HOST = 'updates.kovabackup.com';
const UPDATE_FALLBACK_REPOSITORY = 'kovabackup/kovabackup';

// Manifest addresses, tried in order.
const UPDATE_SERVERS = [UPDATE_SERVER_BASE + '/kovabackup/latest.json'];
const UPDATE_FALLBACK_RELEASE_URL = 'https://api.github.com/repos/' + UPDATE_FALLBACK_REPOSITORY + '/releases/latest';
const UPDATE_FALLBACK_REPOSITORY_URL = 'https://github.com/' + UPDATE_FALLBACK_REPOSITORY;
const UPDATE_FALLBACK_RELEASE_PAGE = UPDATE_FALLBACK_REPOSITORY_URL + '/releases/latest';
const UPDATE_SERVER_LABEL = UPDATE_SERVER_HOST + '/kovabackup';
// The platform whose entry the page reads and whose package it downloads.
const UPDATE_PLATFORM = 'linux';
const UPDATE_PACKAGE_ARCH = 'amd64';
const UPDATE_DOWNLOAD_FOLDER_URL = UPDATE_SERVER_BASE + '/kovabackup/releases/' + UPDATE_PLATFORM;
const UPDATE_CHECK_DELAY_MS = 2500;
const UPDATE_CHECK_INTERVAL_MS = 4 * 60 * 60 * 1000;
const UPDATE_DEFAULT_NOTES = '• Linux backup engine improvements\n• Bug fixes and performance enhancements';
const UPDATE_FALLBACK_NOTES = '• Release available on GitHub';
const MIB = 1048576;

let cachedUpdateInfo = null;
let downloadedUpdatePath = null;
let isUpdateDownloading = false;
let updateIntervalTimer = null;

// -- versions and readings (pure) --

function versionParts(value) {
  const text = String(value === undefined || value === null ? '' : value).trim().replace(/^v/i, '').trim();
  return text.split('.').map(function (part) {
    const digits = /^\d+/.exec(part);
    return digits ? Number(digits[0]) : 0;
  });
}

function compareVersions(a, b) {
  const left = versionParts(a);
  const right = versionParts(b);
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    const x = i < left.length ? left[i] : 0;
    const y = i < right.length ? right[i] : 0;
    if (x !== y) return x > y ? 1 : -1;
  }
  return 0;
}

// Four-digit year, month and day of `date` in UTC.
function utcDateText(date) {
  return date.toISOString().slice(0, 10);
}

// The first of `keys` that `record` holds as a non-empty text (a version may
// also be written as a number); anything else counts as absent.
function firstText(record, keys) {
  if (!record || typeof record !== 'object') return '';
  for (const key of keys) {
    const value = record[key];
    if (typeof value === 'string' && value !== '') return value;
    if (typeof value === 'number' && isFinite(value)) return String(value);
  }
  return '';
}

function updatePackageFileName(version) {
  return 'kova-backup_' + version + '_' + UPDATE_PACKAGE_ARCH + '.deb';
}

function defaultInstallerUrl(version) {
  return UPDATE_DOWNLOAD_FOLDER_URL + '/' + updatePackageFileName(version);
}

// Packages published under the base address's old "/releases/" folder live
// under "/kovabackup/releases/" now; any other address is used as it is.
function rewriteInstallerAddress(url) {
  const old = UPDATE_SERVER_BASE + '/releases/';
  return url.indexOf(old) === 0 ? UPDATE_SERVER_BASE + '/kovabackup/releases/' + url.slice(old.length) : url;
}

// The update info of a manifest, or null when it names no version.
function updateInfoFromManifest(manifest, server, now) {
  const latest = firstText(manifest, ['version', 'tag_name']).replace(/^v/i, '');
  if (latest === '') return null;
  const entry = manifest.platforms && typeof manifest.platforms === 'object' ? manifest.platforms[UPDATE_PLATFORM] : undefined;
  const address = (typeof entry === 'string' ? entry : firstText(entry, ['installer', 'portable', 'downloadUrl'])) ||
    firstText(manifest, ['downloadUrl', 'download_url']) || defaultInstallerUrl(latest);
  return {
    hasUpdate: compareVersions(latest, CURRENT_APP_VERSION) > 0,
    currentVersion: CURRENT_APP_VERSION,
    latestVersion: latest,
    downloadUrl: rewriteInstallerAddress(address),
    platform: UPDATE_PLATFORM,
    releaseNotes: firstText(manifest, ['notes', 'body', 'description']) || UPDATE_DEFAULT_NOTES,
    releaseDate: firstText(manifest, ['releaseDate', 'release_date']) || utcDateText(now),
    server: server
  };
}

// The update info of the code-hosting service's latest-release document.
function updateInfoFromRelease(release, now) {
  const doc = release && typeof release === 'object' ? release : {};
  const latest = firstText(doc, ['tag_name']).trim().replace(/^v/i, '') || CURRENT_APP_VERSION;
  const assets = Array.isArray(doc.assets) ? doc.assets.filter(function (a) { return a && typeof a === 'object'; }) : [];
  const packageAsset = assets.find(function (a) {
    return typeof a.name === 'string' && a.name.endsWith('.deb') && firstText(a, ['browser_download_url']) !== '';
  });
  const address = (packageAsset && firstText(packageAsset, ['browser_download_url'])) ||
    (assets.length > 0 && firstText(assets[0], ['browser_download_url'])) ||
    firstText(doc, ['html_url']) || UPDATE_FALLBACK_RELEASE_PAGE;
  const published = firstText(doc, ['published_at']);
  return {
    hasUpdate: compareVersions(latest, CURRENT_APP_VERSION) > 0,
    currentVersion: CURRENT_APP_VERSION,
    latestVersion: latest,
    downloadUrl: address,
    platform: UPDATE_PLATFORM,
    releaseNotes: firstText(doc, ['body']) || UPDATE_FALLBACK_NOTES,
    releaseDate: published ? published.slice(0, 10) : utcDateText(now),
    server: UPDATE_FALLBACK_REPOSITORY_URL
  };
}

function upToDateInfo() {
  return {
    hasUpdate: false,
    currentVersion: CURRENT_APP_VERSION,
    latestVersion: CURRENT_APP_VERSION,
    downloadUrl: UPDATE_DOWNLOAD_FOLDER_URL,
    platform: UPDATE_PLATFORM,
    releaseNotes: '',
    releaseDate: '',
    server: UPDATE_SERVER_LABEL
  };
}

function withTimestamp(url, millis) {
  return url + (url.indexOf('?') >= 0 ? '&' : '?') + 't=' + millis;
}

// -- fetching --

async function readManifestText(url) {
  if (hasBridge) return invoke('fetch_update_manifest', { url: url });
  const response = await fetch(url, { headers: { Accept: 'application/json' }, cache: 'no-store' });
  if (!response.ok) throw new Error('HTTP ' + response.status);
  return response.text();
}

// Never fails: a source that cannot be had is passed over, and with none left
// the installed version counts as the latest.
async function fetchUpdateManifest() {
  for (const address of UPDATE_SERVERS) {
    try {
      const text = await readManifestText(withTimestamp(address, Date.now()));
      if (!text) continue;
      const info = updateInfoFromManifest(JSON.parse(text), address, new Date());
      if (info) return info;
    } catch (e) {
      console.error('Update server check failed for', address, e);
    }
  }
  try {
    const response = await fetch(UPDATE_FALLBACK_RELEASE_URL,
      { headers: { Accept: 'application/vnd.github.v3+json' }, cache: 'no-store' });
    if (response.ok) return updateInfoFromRelease(await response.json(), new Date());
  } catch (e) {
    console.error('Fallback release check failed:', e);
  }
  return upToDateInfo();
}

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

function beginVisibleCheck() {
  setUpdateStatus(null, 'Checking for updates…', 'Querying ' + UPDATE_SERVER_LABEL + '...');
  showUpdatePart('update-version-comparison', false);
  showUpdatePart('update-notes-container', false);
  showUpdatePart('update-progress-area', false);
  showUpdateActions(false, false);
  setUpdateButtonEnabled('btn-recheck-update', false);
}

function applyUpdateCheckResult(info, isSilent) {
  cachedUpdateInfo = info;
  showUpdatePart('update-spinner', false);
  setUpdateButtonEnabled('btn-recheck-update', true);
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

// ==== Settings and About ====

function openSettingsModal() {
  syncAutoUpdateCheckboxes();
  showModal('settings-modal');
}

function closeSettingsModal() {
  hideModal('settings-modal');
  resetNavRailToHome();
}

function initAboutBadge() {
  const platform = (navigator.userAgentData && navigator.userAgentData.platform) || navigator.platform || '';
  setText('about-version-badge', 'Version ' + CURRENT_APP_VERSION + ' (' + platformLabel(platform) + ')');
}
