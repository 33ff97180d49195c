// Step 1, the source tree drawn: rows in chunks, redraws of states alone, the filter.
'use strict';

// -- drawing the tree --

// The glyph's name (a class of the row draws it): the first match wins.
function getNodeSvgIcon(node) {
  const name = String(node.name || '').toLowerCase();
  if (node.is_drive) return name.indexOf('google drive') >= 0 ? 'gdrive' : 'drive';
  if (['desktop', 'documents', 'downloads', 'pictures', 'music', 'videos'].indexOf(name) >= 0) return name;
  return node.is_dir ? 'folder' : 'file';
}

function nodeBadgeText(node) {
  let text = node.formatted_size || '';
  if (!text && node.size) text = formatBytesJs(node.size);
  return text;
}

function renderNodeBadge(node) {
  const text = nodeBadgeText(node);
  return text ? '<span class="tree-node-badge">' + escapeHtml(text) + '</span>' : '';
}

const ARIA_CHECKED = { checked: 'true', unchecked: 'false', indeterminate: 'mixed' };

// Rows per chunk: a chunk, not each row, skips style, layout and paint while
// out of view. Ten thousand rows each doing so cost every frame a tenth of a
// second in visibility checks alone; a hundred chunks cost next to nothing.
const TREE_CHUNK_ROWS = 100;
// The height of a row (`.tree-node-row` min-height): what a chunk out of view
// takes per row it holds until it is drawn.
const TREE_ROW_HEIGHT = 30;

function treeChunkStyle(rows, filtered) {
  // Unfiltered, a chunk keeps the height it last had on screen; while a filter
  // hides rows that height would be stale, so the estimate alone holds.
  return 'contain-intrinsic-height:' + (filtered ? '' : 'auto ') + String(rows * TREE_ROW_HEIGHT) + 'px';
}

// What a row's markup depends on besides its state: when every drawn node
// still has the same text here, in the same order, only states can differ.
function treeNodeSignature(node, depth) {
  const listed = node.is_dir && node.expanded ? (Array.isArray(node.children) ? node.children.length : -1) : -2;
  return [depth, node.section || '', node.name, node.path, node.is_dir ? 1 : 0, node.is_drive ? 1 : 0, listed,
    node.formatted_size || '', node.size || 0].join('\u0000');
}

// Builds the markup of a list of nodes into `out` (an array of strings), one
// pass; returns the number of rows drawn. Rows carry no handlers of their own:
// the tree's container has one click and one change handler that read the
// row's path back from its data-node-path attribute, so no character of a
// file name can end a string or an attribute and run as script. A row's indent
// comes from its sub-container (--tree-indent), its glyph from a class and a
// file's missing expander from the box's margin: ten thousand rows stay few
// elements to parse.
function renderNodeList(nodes, depth, out, selected, excluded) {
  let rows = 0;
  for (const node of nodes) {
    if (depth === 0 && node.section) {
      out.push('<div class="tree-section-divider" role="presentation"><span class="tree-section-mark">▼</span>',
        node.section === 'Common Shortcuts' ? '<span class="tree-section-star">★</span>' : '<i class="node-glyph glyph-drive tree-section-glyph"></i>',
        '<span class="tree-section-name">', escapeHtml(node.section), '</span></div>');
    }
    const state = checkStateFor(node.path, selected, excluded);
    rows++;
    const pathAttr = escapeHtml(node.path);
    // A row is an item of the tree for assistive technology and the keyboard
    // (its check state and, for a folder, whether it is open; its level comes
    // from the groups around it); its box is the mouse's, out of the tab
    // order. A row takes the focus only when the keyboard moves to it
    // (placeTreeFocusStop, moveTreeFocus), which saves ten thousand rows an
    // attribute.
    out.push('<div class="tree-node-group" data-tree-path="', pathAttr, '"><div class="tree-node-row tree-glyph-', getNodeSvgIcon(node),
      node.is_dir ? ' tree-node-folder' : '', state === 'unchecked' ? ' tree-node-deselected' : '',
      '" data-node-path="', pathAttr, '" role="treeitem" aria-checked="', ARIA_CHECKED[state], '"', node.is_dir ? ' aria-expanded="' + (node.expanded ? 'true' : 'false') + '"' : '', '>',
      node.is_dir ? '<span class="tree-node-expander" aria-hidden="true">' + (node.expanded ? '▼' : '▶') + '</span>' : '',
      '<input type="checkbox" class="tree-node-checkbox" tabindex="-1" aria-hidden="true" data-state="', state, '"',
      state === 'checked' ? ' checked' : '', '>',
      '<span class="tree-node-title" title="', pathAttr, '">', escapeHtml(node.name), '</span>',
      renderNodeBadge(node), '</div>');
    if (node.expanded && node.is_dir) {
      if (Array.isArray(node.children) && node.children.length === 0) {
        out.push('<div class="tree-empty-folder" role="presentation">(Folder is empty)</div>');
      } else if (Array.isArray(node.children)) {
        out.push('<div class="tree-sub-container" role="group" style="--tree-indent:', String(18 * (depth + 1) + 8), 'px">');
        for (let i = 0; i < node.children.length; i += TREE_CHUNK_ROWS) {
          const opening = out.push('') - 1;
          const inChunk = renderNodeList(node.children.slice(i, i + TREE_CHUNK_ROWS), depth + 1, out, selected, excluded);
          out[opening] = '<div class="tree-node-chunk" style="' + treeChunkStyle(inChunk, false) + '">';
          out.push('</div>');
          rows += inChunk;
        }
        out.push('</div>');
      }
    }
    out.push('</div>');
  }
  return rows;
}

// The tree as last drawn: its first element and its nodes' signatures in row
// order, so that a redraw that changes only states touches only those rows.
let drawnTree = null;

function treeRowState(row, box, state) {
  if (box.getAttribute('data-state') !== state) box.setAttribute('data-state', state);
  const checked = state === 'checked';
  // The attribute as the markup would carry it, and the flags a click may have flipped.
  if (box.defaultChecked !== checked) box.defaultChecked = checked;
  if (box.checked !== checked) box.checked = checked;
  const mixed = state === 'indeterminate';
  if (box.indeterminate !== mixed) box.indeterminate = mixed;
  const deselected = state === 'unchecked';
  if (row.classList.contains('tree-node-deselected') !== deselected) row.classList.toggle('tree-node-deselected', deselected);
  if (row.getAttribute('aria-checked') !== ARIA_CHECKED[state]) row.setAttribute('aria-checked', ARIA_CHECKED[state]);
}

// The nodes a drawing shows, in row order (the walk of renderNodeList).
function collectDrawnNodes(nodes, depth, drawn) {
  for (const node of nodes) {
    drawn.paths.push(node.path);
    drawn.nodes.push(node);
    drawn.depths.push(depth);
    drawn.signatures.push(treeNodeSignature(node, depth));
    if (node.expanded && node.is_dir && Array.isArray(node.children)) collectDrawnNodes(node.children, depth + 1, drawn);
  }
}

// Sizes that arrived after the names: the drawn rows of those paths get their
// badge as a full drawing would give it, and the drawing's record follows,
// so the next redraw still sees rows that differ in states alone.
function updateDrawnBadges(paths) {
  const container = document.getElementById('tree-root-container');
  if (!drawnTree || !container || drawnTree.container !== container || container.firstElementChild !== drawnTree.first) return;
  const rows = container.getElementsByClassName('tree-node-row');
  for (let i = 0; i < drawnTree.nodes.length; i++) {
    const node = drawnTree.nodes[i];
    if (!paths.has(node.path)) continue;
    const signature = treeNodeSignature(node, drawnTree.depths[i]);
    if (signature === drawnTree.signatures[i]) continue;
    drawnTree.signatures[i] = signature;
    const row = rows[i];
    const text = nodeBadgeText(node);
    let badge = row.querySelector('.tree-node-badge');
    if (!text) {
      if (badge) badge.remove();
      continue;
    }
    if (!badge) {
      badge = document.createElement('span');
      badge.className = 'tree-node-badge';
      row.appendChild(badge);
    }
    badge.textContent = text;
  }
}

function sameSignatures(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// Redraws the whole tree from the model. The result is always the markup of
// a full drawing; when the drawn nodes are the same as last time (the same
// names, paths, sizes and open folders in the same order) only the rows whose
// state differs from the model's are set, since the markup would differ in
// states alone.
function renderTreeItems() {
  const container = document.getElementById('tree-root-container');
  if (!container) return;
  const hadFocus = container.contains(document.activeElement);
  if (sourceTreeItems.length === 0) {
    drawnTree = null;
    treeFocusRow = null;
    container.innerHTML = '<div class="tree-empty-state"><div class="tree-empty-title">No locations available</div>' +
      '<div class="tree-empty-text">No drives or common folders were found. Use Refresh to look again.</div></div>';
    return;
  }
  // Arrays scan faster than sets, and every row scans both.
  const selected = Array.from(selectedSources);
  const excluded = Array.from(excludedSubPaths);
  const drawn = { paths: [], nodes: [], depths: [], signatures: [] };
  collectDrawnNodes(sourceTreeItems, 0, drawn);
  const current = drawnTree && drawnTree.container === container && container.firstElementChild === drawnTree.first;
  if (current && sameSignatures(drawnTree.signatures, drawn.signatures)) {
    // The same rows, perhaps of new nodes (a Refresh builds them anew).
    drawnTree.nodes = drawn.nodes;
    drawnTree.depths = drawn.depths;
    const rows = container.getElementsByClassName('tree-node-row');
    const boxes = container.getElementsByClassName('tree-node-checkbox');
    for (let i = 0; i < drawn.paths.length; i++) {
      treeRowState(rows[i], boxes[i], checkStateFor(drawn.paths[i], selected, excluded));
    }
  } else {
    const out = [];
    renderNodeList(sourceTreeItems, 0, out, selected, excluded);
    container.innerHTML = out.join('');
    drawnTree = { container: container, first: container.firstElementChild, signatures: drawn.signatures,
      nodes: drawn.nodes, depths: drawn.depths };
    container.querySelectorAll('input.tree-node-checkbox[data-state="indeterminate"]').forEach(function (box) {
      box.indeterminate = true;
    });
  }
  if (currentTreeFilterQuery) applyTreeFilter(container, currentTreeFilterQuery);
  placeTreeFocusStop(container, hadFocus);
}

// -- the keyboard --
// The tree is one stop for Tab: the row last moved to (at first the first
// row). Up and Down move between the rows shown, Right opens a folder or goes
// to its first entry, Left closes a folder or goes to the folder above, Home
// and End go to the first and last row, Space ticks or unticks, Enter opens
// or closes a folder.

// The path of the tree's stop for Tab, and its row as last drawn.
let treeFocusPath = null;
let treeFocusRow = null;

function treeRowOf(container, path) {
  const rows = container.getElementsByClassName('tree-node-row');
  for (let i = 0; i < rows.length; i++) if (rows[i].getAttribute('data-node-path') === path) return rows[i];
  return null;
}

// After a drawing or a filter: the stop is the row of treeFocusPath, else the
// first row the filter leaves; a focus the drawing took away (the row was
// made anew) comes back to it.
function placeTreeFocusStop(container, hadFocus) {
  let row = treeFocusPath !== null ? treeRowOf(container, treeFocusPath) : null;
  if (row && row.closest('.tree-node-hidden')) row = null;
  if (!row) row = currentTreeFilterQuery ? shownTreeRows(container)[0] || null : container.querySelector('.tree-node-row');
  if (treeFocusRow && treeFocusRow !== row) treeFocusRow.tabIndex = -1;
  treeFocusRow = row;
  if (!row) return;
  row.tabIndex = 0;
  if (hadFocus && document.activeElement !== row) row.focus({ preventScroll: false });
}

function moveTreeFocus(row) {
  if (!row) return;
  if (treeFocusRow && treeFocusRow !== row) treeFocusRow.tabIndex = -1;
  treeFocusRow = row;
  treeFocusPath = row.getAttribute('data-node-path');
  row.tabIndex = 0;
  row.focus();
}

// The rows a user can reach: every drawn row the filter leaves.
function shownTreeRows(container) {
  return Array.from(container.getElementsByClassName('tree-node-row')).filter(function (row) {
    return !row.closest('.tree-node-hidden');
  });
}

function parentTreeRow(row) {
  const sub = row.parentElement && row.parentElement.parentElement && row.parentElement.parentElement.closest('.tree-sub-container');
  return sub && sub.parentElement ? sub.parentElement.firstElementChild : null;
}

function handleTreeKeydown(event) {
  const row = event.target.closest && event.target.closest('.tree-node-row');
  const container = document.getElementById('tree-root-container');
  if (!row || !container || event.altKey || event.ctrlKey || event.metaKey) return;
  // The box of a row clicked with the mouse may hold the focus: Space there
  // is the box's own.
  if (event.key === ' ' && event.target !== row) return;
  const path = row.getAttribute('data-node-path');
  treeFocusPath = path;
  const folder = row.classList.contains('tree-node-folder');
  const open = row.getAttribute('aria-expanded') === 'true';
  const rows = shownTreeRows(container);
  const at = rows.indexOf(row);
  switch (event.key) {
    case 'ArrowDown': moveTreeFocus(rows[at + 1]); break;
    case 'ArrowUp': moveTreeFocus(rows[at - 1]); break;
    case 'Home': moveTreeFocus(rows[0]); break;
    case 'End': moveTreeFocus(rows[rows.length - 1]); break;
    case 'ArrowRight':
      if (folder && !open) toggleFolderExpand(path);
      else if (folder) moveTreeFocus(rows[at + 1] && parentTreeRow(rows[at + 1]) === row ? rows[at + 1] : null);
      break;
    case 'ArrowLeft':
      if (folder && open) toggleFolderExpand(path);
      else moveTreeFocus(parentTreeRow(row));
      break;
    case 'Enter':
      if (folder) toggleFolderExpand(path);
      break;
    case ' ':
      handleTreeCheckboxClick(path, folder);
      break;
    default:
      return;
  }
  event.preventDefault();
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
  const shownInChunk = new Map();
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
      for (let at = group.parentElement; at && at !== container; at = at.parentElement) {
        if (at.classList.contains('tree-node-chunk')) shownInChunk.set(at, (shownInChunk.get(at) || 0) + 1);
      }
    }
  }
  // A chunk out of view takes the height of the rows it shows, at once: none,
  // a few (the estimate) or all (the height it last had on screen).
  for (const chunk of container.getElementsByClassName('tree-node-chunk')) {
    const shown = query === '' ? chunk.getElementsByClassName('tree-node-group').length : (shownInChunk.get(chunk) || 0);
    chunk.style.cssText = treeChunkStyle(shown, query !== '');
  }
}

function filterTreeNodes(query) {
  currentTreeFilterQuery = String(query || '').trim().toLowerCase();
  const clear = document.getElementById('btn-clear-tree-filter');
  if (clear) clear.classList.toggle('hidden', currentTreeFilterQuery === '');
  const container = document.getElementById('tree-root-container');
  if (!container) return;
  applyTreeFilter(container, currentTreeFilterQuery);
  placeTreeFocusStop(container, false);
}

function clearTreeFilter() {
  const input = document.getElementById('tree-search-filter');
  if (input) input.value = '';
  filterTreeNodes('');
}
