// KovaBackup page, the frame: the bridge (or its stand-in in a plain
// browser), page-wide state, storage, text helpers, dialogs, navigation,
// shortcuts and the colour theme. The page is a set of classic scripts loaded
// in order by index.html (this one first, start.js last); they share one
// global scope, and the markup's inline handlers call their functions.
'use strict';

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
// A dialog is modal: while one is open the page behind it is inert (out of
// reach of the keyboard and of assistive technology), the dialog takes the
// focus, Tab stays inside it, and closing it gives the focus back to what had
// it before. Dialogs may stack (a question over another dialog): the newest
// is the one in front.

const FOCUSABLE_SELECTOR = 'button, [href], input, select, textarea, [tabindex]';
// Open dialogs, oldest first: {id, returnTo}.
let openModals = [];
// Called with the dialog's id whenever a dialog is hidden, however (its own
// buttons, Escape, the backdrop).
const modalHiddenListeners = [];

function onModalHidden(listener) {
  modalHiddenListeners.push(listener);
}

function isModalOpen(id) {
  return openModals.some(function (m) { return m.id === id; });
}

// What Tab may reach inside `root`: shown, enabled, not taken out of the order.
function tabbableIn(root) {
  return Array.from(root.querySelectorAll(FOCUSABLE_SELECTOR)).filter(function (el) {
    if (el.disabled || el.tabIndex < 0) return false;
    if (el.type === 'hidden') return false;
    return el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  });
}

function frontModal() {
  for (let i = openModals.length - 1; i >= 0; i--) {
    const el = document.getElementById(openModals[i].id);
    if (el && !el.classList.contains('hidden')) return el;
  }
  return null;
}

// The page behind the dialogs, and every dialog but the front one, are inert.
function updateModalInertness() {
  const front = frontModal();
  const shell = document.querySelector('.window-shell');
  if (shell) shell.inert = !!front;
  document.querySelectorAll('.modal-overlay').forEach(function (overlay) {
    overlay.inert = !!front && overlay !== front;
  });
}

function focusIntoModal(overlay) {
  const preferred = overlay.querySelector('[data-autofocus]');
  const target = preferred && tabbableIn(overlay).indexOf(preferred) >= 0 ? preferred : tabbableIn(overlay)[0];
  const box = overlay.querySelector('.modal-dialog');
  if (target) target.focus();
  else if (box) box.focus();
}

function showModal(id) {
  const el = document.getElementById(id);
  if (!el) return;
  const wasOpen = isModalOpen(id) && !el.classList.contains('hidden');
  el.classList.remove('hidden');
  if (wasOpen) return;
  openModals = openModals.filter(function (m) { return m.id !== id; });
  const active = document.activeElement;
  openModals.push({ id: id, returnTo: active && active !== document.body ? active : null });
  updateModalInertness();
  focusIntoModal(el);
}

function hideModal(id) {
  const el = document.getElementById(id);
  if (!el) return;
  el.classList.add('hidden');
  const at = openModals.findIndex(function (m) { return m.id === id; });
  if (at < 0) return;
  const entry = openModals[at];
  openModals.splice(at, 1);
  updateModalInertness();
  // The focus goes back where it was, if that is still there to take it; a
  // dialog still open in front keeps it.
  const front = frontModal();
  const back = entry.returnTo;
  if (front) {
    if (!front.contains(document.activeElement)) {
      if (back && front.contains(back) && back.isConnected) back.focus();
      else focusIntoModal(front);
    }
  } else if (back && back.isConnected && back.getClientRects().length > 0 && !back.disabled) {
    back.focus();
  }
  modalHiddenListeners.forEach(function (listener) { listener(id); });
}

function closeAllModals() {
  // Newest first, so each gives the focus back to the one it came from.
  openModals.slice().reverse().forEach(function (m) { hideModal(m.id); });
  document.querySelectorAll('.modal-overlay').forEach(function (el) { el.classList.add('hidden'); });
}

// Tab and Shift+Tab go round the controls of the dialog in front.
function keepTabInModal(e) {
  const front = frontModal();
  if (!front) return;
  const items = tabbableIn(front);
  if (items.length === 0) {
    e.preventDefault();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const at = items.indexOf(document.activeElement);
  if (e.shiftKey && (at <= 0)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (at < 0 || at === items.length - 1)) {
    e.preventDefault();
    first.focus();
  }
}

// Focus that lands outside the dialog in front (a click on the backdrop, a
// script) is taken back into it.
function keepFocusInModal(e) {
  const front = frontModal();
  if (front && e.target instanceof Element && !front.contains(e.target)) focusIntoModal(front);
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
  document.addEventListener('focusin', keepFocusInModal);
  document.querySelectorAll('.modal-overlay').forEach(function (overlay) {
    overlay.addEventListener('click', function (e) {
      if (e.target !== overlay) return;
      closeAllModals();
      resetNavRailToHome();
    });
  });
}

// -- keys typed just before a click --
// The window's engine hands keys and mouse presses to the page in two queues
// of their own, each sending its next event only once the page has taken the
// last. While the page is slow, keys typed just before a click are still
// waiting in the window when the click arrives: the press would move the focus
// to the button before they land (lost), and the button would read the field
// without them ("Docs nightl" saved for "Docs nightly"). Every event carries
// the time it was typed or pressed, so the page can tell: a press on a button
// made while the field with the focus was still being given keys typed
// earlier keeps the focus in the field, and its click waits until those keys
// are in (a key typed after the press arrives, or the keys stop coming), then
// runs with the field holding everything typed before it.
const KEYS_QUIET_MS = 200;
let lastFieldKey = null;       // {typedAt, takenAt} of the last key event a field took
let recentKeyGaps = [];        // the waits between the last key events a field took
let pressBehindKeys = null;    // the press that is waiting for earlier keys: {at, button}
let clickBehindKeys = null;    // its click, once it came: {at, button, lastTakenAt, longestGap, timer}

function isTypingField(element) {
  if (!element) return false;
  if (element.tagName === 'TEXTAREA') return true;
  return element.tagName === 'INPUT' && /^(text|search|url|email|password|number|tel)$/.test(element.type);
}

function buttonOf(target) {
  const button = target && target.closest ? target.closest('button') : null;
  return button && !button.disabled ? button : null;
}

function runClickBehindKeys() {
  const waiting = clickBehindKeys;
  if (!waiting) return;
  clearTimeout(waiting.timer);
  clickBehindKeys = null;
  waiting.button.click();
}

// The keys have stopped coming when none came for twice the longest wait
// between two of the last ones (queued keys come one a frame of the page).
function scheduleClickBehindKeys() {
  const waiting = clickBehindKeys;
  clearTimeout(waiting.timer);
  const quiet = Math.max(KEYS_QUIET_MS, 2 * waiting.longestGap);
  waiting.timer = setTimeout(runClickBehindKeys, Math.max(0, waiting.lastTakenAt + quiet - performance.now()));
}

function onFieldKey(e) {
  if (!isTypingField(e.target)) return;
  const now = performance.now();
  const waiting = clickBehindKeys;
  if (waiting) {
    // A key typed after the press: everything typed before it is in the field.
    // (Times are in whole milliseconds: a key of the press's millisecond counts as before it.)
    if (e.timeStamp > waiting.at) runClickBehindKeys();
    else {
      waiting.longestGap = Math.max(waiting.longestGap, now - waiting.lastTakenAt);
      waiting.lastTakenAt = now;
      scheduleClickBehindKeys();
    }
  }
  if (lastFieldKey && now - lastFieldKey.takenAt < 2000) recentKeyGaps = recentKeyGaps.slice(-7).concat([now - lastFieldKey.takenAt]);
  else recentKeyGaps = [];
  lastFieldKey = { typedAt: e.timeStamp, takenAt: now };
}

function initTypedKeysBeforeClicks() {
  document.addEventListener('keydown', onFieldKey, true);
  document.addEventListener('keyup', onFieldKey, true);
  document.addEventListener('mousedown', function (e) {
    pressBehindKeys = null;
    const button = e.isTrusted && e.button === 0 ? buttonOf(e.target) : null;
    // The last key the field took came after this press was made: the keys were
    // queued then, and more typed before the press may still be on their way.
    if (!button || !isTypingField(document.activeElement) || !lastFieldKey || lastFieldKey.takenAt <= e.timeStamp) return;
    e.preventDefault();
    pressBehindKeys = { at: e.timeStamp, button: button };
  }, true);
  document.addEventListener('click', function (e) {
    const press = pressBehindKeys;
    if (!e.isTrusted || !press || buttonOf(e.target) !== press.button) return;
    pressBehindKeys = null;
    e.stopImmediatePropagation();
    e.preventDefault();
    runClickBehindKeys();
    clickBehindKeys = { at: press.at, button: press.button, lastTakenAt: lastFieldKey.takenAt,
      longestGap: Math.max.apply(null, [0].concat(recentKeyGaps)), timer: 0 };
    scheduleClickBehindKeys();
  }, true);
}

initTypedKeysBeforeClicks();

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
  applyDefaultExclusions();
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
  if (key === 'Tab') {
    keepTabInModal(e);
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
  tellWindowBackground();
}

// The window paints itself in the page's background colour from the first
// frame of the next start, before the page can draw (index.html applies the
// stored theme before the page's first frame).
function tellWindowBackground() {
  if (!hasBridge || !document.body) return;
  const colour = getComputedStyle(document.body).backgroundColor;
  window.kova.window.getCurrent().setBackgroundColor(colour)
    .catch(function (e) { console.error('window background not kept:', e); });
}

function toggleTheme() {
  applyTheme(currentTheme === 'dark' ? 'light' : 'dark');
}

// -- the bottom bar's status --
// One state at a time: ready, a run going on (running, paused), or how the
// last run or restore ended (success, warning, cancelled, failed). The dot's glyph
// and colour follow the state, so a finished run's tick never stays beside a
// run that is going on, whichever step is shown.
const STATUS_GLYPHS = { ready: '✔', running: '', paused: '❚❚', success: '✔', warning: '!', cancelled: '■', failed: '✖' };

function setGlobalStatus(state, words) {
  const kind = Object.prototype.hasOwnProperty.call(STATUS_GLYPHS, state) ? state : 'ready';
  const dot = document.getElementById('global-status-dot');
  if (dot) {
    dot.className = 'global-status-dot ' + kind;
    dot.textContent = STATUS_GLYPHS[kind];
  }
  const text = document.getElementById('global-status-text');
  if (text) text.innerHTML = 'Status: <b class="status-strong status-' + kind + '">' + escapeHtml(words) + '</b>';
}
