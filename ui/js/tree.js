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
  let sizes = Promise.resolve();
  if (opened) {
    opened.expanded = true;
    sizes = (await loadNodeChildren(opened)).sizes;
  }
  setTreeLoading(false);
  renderTreeItems();
  // The drawn tree's folder sizes are still on their way: `sizes` settles
  // once the last of them is shown.
  return { sizes: sizes };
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

// Lists a folder by its names alone: the size of a folder walks everything
// below it, which on a large disk takes far longer than naming its entries.
// The sizes follow in the background (requestFolderSizes); the returned
// `sizes` settles once they are all shown. The children's own entries are
// listed when they are opened, so none are asked for here.
async function loadNodeChildren(node) {
  if (Array.isArray(node.children) && node.children.length > 0) return { sizes: Promise.resolve() };
  let reply = null;
  try {
    reply = await invoke('scan_folder', { path: node.path, depth: 0, sizes: false });
  } catch (e) {
    console.error('scan_folder failed:', node.path, e);
  }
  node.children = childNodesFromListing(reply, cachedPathSizes);
  return { sizes: requestFolderSizes(node.children) };
}

// -- folder sizes, after the names --

// Asks for the sizes of the listed folders whose size is not known yet. Each
// arrives on its own as a `folder-size` event while the walks go on; the
// reply holds them all.
function requestFolderSizes(nodes) {
  const paths = (nodes || []).filter(function (n) { return n.is_dir && !n.formatted_size; }).map(function (n) { return n.path; });
  if (paths.length === 0) return Promise.resolve();
  return invoke('folder_sizes', { paths: paths }).then(function (sizes) {
    if (Array.isArray(sizes)) applyFolderSizes(sizes);
  }, function (e) {
    console.error('folder_sizes failed:', e);
  });
}

let folderSizeListener = null;
let arrivedFolderSizes = [];

// The sizes of one delivery (a folder of thousands of sub-folders sends
// thousands) are put in together, with one walk of the tree.
function queueFolderSize(size) {
  arrivedFolderSizes.push(size);
  if (arrivedFolderSizes.length > 1) return;
  setTimeout(function () {
    const sizes = arrivedFolderSizes;
    arrivedFolderSizes = [];
    applyFolderSizes(sizes);
  }, 0);
}

function listenForFolderSizes() {
  if (!hasBridge || !window.kova.event) return Promise.resolve();
  if (!folderSizeListener) {
    folderSizeListener = window.kova.event.listen('folder-size', function (e) { queueFolderSize(e.payload); })
      .catch(function (e) {
        console.error('folder-size subscription failed:', e);
        folderSizeListener = null;
      });
  }
  return folderSizeListener;
}

// Puts sizes into the listed nodes of those paths (a root shows no size of its
// own) and into their drawn rows, without drawing the tree again.
function applyFolderSizes(sizes) {
  const byPath = new Map();
  for (const size of sizes) {
    if (!size || typeof size !== 'object') continue;
    const path = normalizePath(size.path);
    if (path) byPath.set(path, size);
  }
  if (byPath.size === 0) return;
  const visit = function (nodes) {
    for (const node of nodes || []) {
      const size = byPath.get(node.path);
      if (size && node.is_dir) {
        node.size = Number(size.size) || 0;
        node.formatted_size = typeof size.formatted_size === 'string' ? size.formatted_size : '';
        if (node.formatted_size && node.formatted_size !== '0 B') cachedPathSizes.set(node.path, node.formatted_size);
      }
      visit(node.children);
    }
  };
  for (const root of sourceTreeItems) visit(root.children);
  updateDrawnBadges(byPath);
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
  treeFocusPath = path;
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
  treeFocusPath = row.getAttribute('data-node-path');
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
