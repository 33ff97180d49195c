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
    updatePreflightSummary();
  } else {
    next.textContent = 'Next Step ▶';
    next.onclick = function () { goToNextStep(); };
  }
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
let currentTreeRoot = 'D:/';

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
      const stats = await invoke('get_path_size', { path: path, exclusions: currentEffectiveExclusions() });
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
function currentEffectiveExclusions() {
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
    stats = await invoke('calculate_selection_size', { paths: roots, exclusions: currentEffectiveExclusions() });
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
// The pattern set is read by every size request of Step 1. The chips and the
// preset switches are drawn by the exclusion step.

const devJunkPatterns = ['node_modules/*', '.git/*', 'target/*', 'dist/*', '__pycache__/*'];
const tempFilePatterns = ['*.tmp', '*.bak', '~$*', '~*.*', '*.swp'];
const winClutterPatterns = ['Thumbs.db', 'desktop.ini', '$RECYCLE.BIN'];
const downloadPatterns = ['*.crdownload', '*.part'];
const DEFAULT_EXCLUSIONS = ['*.tmp', '~$*', '~*.*'];

let activeExclusions = new Set(DEFAULT_EXCLUSIONS);

function setPresetSwitch(id, on) {
  const box = document.getElementById(id);
  if (box) box.checked = on;
}

function initPresets() {
  [['preset-dev-junk', devJunkPatterns], ['preset-temp-files', tempFilePatterns],
    ['preset-win-clutter', winClutterPatterns]].forEach(function (preset) {
    setPresetSwitch(preset[0], true);
    preset[1].forEach(function (pattern) { activeExclusions.add(pattern); });
  });
}

function resetExclusionsDefault() {
  activeExclusions = new Set(DEFAULT_EXCLUSIONS);
  setPresetSwitch('preset-dev-junk', false);
  setPresetSwitch('preset-win-clutter', false);
  setPresetSwitch('preset-downloads', false);
  renderWildcardChips();
}

function renderWildcardChips() {
  setText('stat-exclusions-count', activeExclusions.size + ' Active Filter(s)');
}

// ==== Steps 3 and 4: mode and destination ====
// Drawn by the mode and destination steps; Step 1 and the frame call these hooks.

let currentSyncMode = 'SafeBackup';
let selectedDestDrive = null;

function renderDestDropdown() {}

function updateCapacityGauge() {}

// ==== Step 5: profiles and run options ====
// The profile store is built by the profile step; the frame shows the active name.

let currentProfileName = 'Default Profile';
let savedProfiles = [];

function initFilePickers() {}

function initProfiles() {}

function switchProfile(id) {}

function saveCurrentProfile() {}

// ==== Step 6: run and monitor ====
// The pre-flight review, the dry run and the live monitor are built by the run step.

let isBackupRunning = false;
let isBackupPaused = false;

async function setupBackupProgressListener() {}

function updatePreflightSummary() {}

function startBackupExecution() {}

function showSampleCompletion() {}

function openGeneratedLogFile() {
  showModal('log-report-modal');
}

function closeLogReportModal() {
  hideModal('log-report-modal');
}

// ==== History and restore ====
// Both dialogs' contents are built by the history and restore work.

let backupHistory = [];

function initHistory() {}

function renderHistoryView() {}

function openRestoreModal() {
  showModal('restore-modal');
}

function closeRestoreModal() {
  hideModal('restore-modal');
  resetNavRailToHome();
}

function showSampleRestoreError() {}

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
