// Step 2: exclusions.
// One insertion-ordered set of patterns, read by every size request of Step 1,
// every preview and run, and saved with a profile. The presets only add their
// patterns to it or delete them from it; the native side matches them.
'use strict';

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

// Every change of the patterns sizes the selection again with them, so that
// Step 1, the gauge and the review agree with what a dry run would copy.
function exclusionsChanged() {
  renderWildcardChips();
  return updateSourceStats();
}

function togglePreset(patterns, on) {
  applyPresetPatterns(activeExclusions, patterns, !!on);
  return exclusionsChanged();
}

function togglePresetDev(on) { return togglePreset(devJunkPatterns, on); }
function togglePresetTemp(on) { return togglePreset(tempFilePatterns, on); }
function togglePresetWin(on) { return togglePreset(winClutterPatterns, on); }
function togglePresetDownloads(on) { return togglePreset(downloadPatterns, on); }

function addWildcardTag(text) {
  const before = activeExclusions.size;
  for (const pattern of parseWildcardEntry(text)) activeExclusions.add(pattern);
  // A pattern already in force changes nothing to size.
  if (activeExclusions.size === before) return Promise.resolve();
  return exclusionsChanged();
}

function addCustomWildcard() {
  const input = document.getElementById('custom-wildcard-input');
  if (!input) return;
  const text = input.value.trim();
  if (text) addWildcardTag(text);
  input.value = '';
}

function removeWildcard(pattern) {
  if (!activeExclusions.delete(pattern)) return Promise.resolve();
  return exclusionsChanged();
}

// Back to the three defaults with every preset switch off: a switch shown on
// would claim patterns ("*.bak", "*.swp") that the defaults do not hold.
function applyDefaultExclusions() {
  activeExclusions = new Set(DEFAULT_EXCLUSIONS);
  PRESET_SWITCHES.forEach(function (id) { setPresetSwitch(id, false); });
  renderWildcardChips();
}

function resetExclusionsDefault() {
  applyDefaultExclusions();
  return updateSourceStats();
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
