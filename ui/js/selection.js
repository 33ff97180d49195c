// Step 1, the selected-items panel: cards, their sizes and the selection's totals.
'use strict';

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

// Sizes measured by get_path_size, keyed by the path and the exclusions they
// were measured with: a card shows a measured size only while those are the
// exclusions in force, so a sub-folder unticked and ticked again shows the
// folder's whole size again, not the size without that sub-folder.
let measuredPathSizes = new Map();

function measuredSizeKey(path, exclusions) {
  return JSON.stringify([path, exclusions]);
}

function getCachedOrKnownSize(path) {
  const measured = measuredPathSizes.get(measuredSizeKey(path, getAllEffectiveExclusions()));
  if (measured) return measured;
  const cached = cachedPathSizes.get(path);
  if (hasExclusionAtOrBelow(path)) return '…';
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
    const exclusions = getAllEffectiveExclusions();
    const filtered = hasExclusionAtOrBelow(path);
    if (filtered && measuredPathSizes.has(measuredSizeKey(path, exclusions))) continue;
    if (!(filtered || !cached || cached === '0 B' || cached === '…')) continue;
    try {
      const stats = await invoke('get_path_size', { path: path, exclusions: exclusions });
      if (stats && stats.formatted_bytes) {
        measuredPathSizes.set(measuredSizeKey(path, exclusions), stats.formatted_bytes);
        // The whole size of the path serves the tree's rule too; a size
        // without some of its sub-folders stays with its exclusions.
        if (!filtered) cachedPathSizes.set(path, stats.formatted_bytes);
        // The panel may have changed while the size was asked for.
        if (measuredSizeKey(path, getAllEffectiveExclusions()) !== measuredSizeKey(path, exclusions)) continue;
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

// Sizing requests are numbered: only the newest one's reply is drawn, so a
// slow answer for an older selection or older patterns never overwrites it.
let sourceStatsRequest = 0;

async function updateSourceStats() {
  const request = ++sourceStatsRequest;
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
  if (request !== sourceStatsRequest) return;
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
