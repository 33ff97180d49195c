// Step 1, the source tree's model: the two selection sets, the path rules,
// the tri-state rule, the roots and their listings, and the selection's clicks.
'use strict';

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
    learnHomeFolder(homeFolderFromCommonFolders(commonFolders));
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
