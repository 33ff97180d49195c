// Start-up: the page's two start-up handlers, loaded after every other script.
'use strict';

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
  await Promise.all([setupBackupProgressListener(), listenForFolderSizes()]);
  await loadDrives();
  const tree = await initUnifiedComputerTree();
  // Start-up benchmarks measure the window's start to the drawn tree (the
  // names) and to the last of its folder sizes shown.
  performance.mark('kova-tree-drawn');
  tree.sizes.then(function () { performance.mark('kova-tree-sized'); });
  renderSelectedSourcesPanel();
  updatePreflightSummary();
  updateCapacityGauge();
}

document.addEventListener('DOMContentLoaded', initPage);
document.addEventListener('DOMContentLoaded', initUrlHooks);
