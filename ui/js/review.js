// Step 6 before a run: the pre-flight review and the dry run.
'use strict';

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
  // Until its plan arrives the dialog says it is being worked out, and
  // Proceed waits: no earlier plan's figures, no run from a plan not shown.
  setPreviewPlanShown(false);
  setText('modal-summary-banner', 'Working out the plan…');
  setPreviewBusy(true);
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
    setPreviewBusy(false);
    setText('modal-summary-banner', 'Preview Notice');
    setPreviewTableMessage('<b class="preview-error">' + escapeHtml('Unable to generate preview: ' + e) + '</b>');
    return;
  }
  if (request !== previewRequestCount) return;
  setPreviewBusy(false);
  renderPreviewTable(plan);
  setPreviewPlanShown(true);
}

// A closed dialog shows no plan.
onModalHidden(function (id) {
  if (id === 'preview-modal' && previewPlanShown) setPreviewPlanShown(false);
});

function setPreviewPlanShown(shown) {
  previewPlanShown = shown;
  updateStartControls();
}

function setPreviewBusy(busy) {
  const banner = document.getElementById('modal-summary-banner');
  if (banner) banner.classList.toggle('planning', busy);
  const table = document.querySelector('.preview-table-wrap');
  if (table) table.setAttribute('aria-busy', busy ? 'true' : 'false');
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
    template.innerHTML = '<b role="cell"></b><code role="cell"></code><span role="cell"></span><span role="cell"></span>';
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
  setText('modal-summary-banner', dryRunSummaryText(p));
  const rows = previewRowList();
  rows.clear();
  rows.append(Array.isArray(p.items) ? p.items : [], 'first');
}

// The reasons of plan items that only make a folder: a new one, or one that
// takes the place of a file.
const FOLDER_MAKING_REASONS = ['New folder',
  'A file in the destination where the source has a folder: replacing it by the folder',
  'A file in the source where the destination has a folder: replacing it by the folder'];

// The plan's counts as the run will report them: its own totals count the
// folders it makes or removes too, the run's result counts files only.
function planCounts(plan) {
  const p = plan || {};
  if (!Array.isArray(p.items)) {
    return { filesToCopy: countOf(p.total_files_to_copy), filesToDelete: countOf(p.total_files_to_delete),
      foldersToMake: 0, foldersToRemove: 0 };
  }
  const counts = { filesToCopy: 0, filesToDelete: 0, foldersToMake: 0, foldersToRemove: 0 };
  for (const item of p.items) {
    const i = item || {};
    if (i.action === 'CopyNew' || i.action === 'UpdateModified') {
      if (FOLDER_MAKING_REASONS.indexOf(i.reason) >= 0) counts.foldersToMake++;
      else counts.filesToCopy++;
    } else if (i.action === 'DeleteTarget' || i.action === 'DeleteSource') {
      if (removesFolderOnly(i.reason)) counts.foldersToRemove++;
      else counts.filesToDelete++;
    }
  }
  return counts;
}

function dryRunSummaryText(plan) {
  const c = planCounts(plan);
  return 'Dry Run Summary: ' + c.filesToCopy + ' file(s) to copy (' + formatBytesJs((plan || {}).total_bytes_to_copy) + '), ' +
    c.filesToDelete + ' file(s) to delete.' + (c.foldersToMake > 0 ? ' ' + c.foldersToMake + ' new folder(s).' : '') +
    (c.foldersToRemove > 0 ? ' ' + c.foldersToRemove + ' folder(s) to remove.' : '');
}

function confirmPreviewBackup() {
  if (!previewPlanShown || anyRunUnderWay()) return;
  closePreviewModal();
  startBackupExecution();
}
