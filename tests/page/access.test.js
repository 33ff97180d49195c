// Everyone can use the page: axe-core on every screen in both themes, the
// keyboard (tree, mode cards, dialogs, the focus ring) and the names that
// assistive technology reads, on the real native side.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openNativePage, writeRunHome, byAttribute, clickTreeBox } = require('./support');
const { axeInBothThemes } = require('./support/axe');

// Files enough that a run is still going when its output is held.
const MANY = 300;

let tmp;
let home;
let docs;
let big;
test.before(() => {
  ({ tmp, home, docs, big } = writeRunHome('kova-access-', { 'notes.txt': 'n'.repeat(29), 'draft.log': 'l'.repeat(11),
    sub: { 'deep.txt': 'd'.repeat(5) } }, MANY));
});
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));

async function openFolder(page, p) {
  await (await byAttribute(page, '.tree-node-row', 'data-node-path', p)).click();
  await page.waitForFunction((d) => findTreeNode(sourceTreeItems, d).children !== null, p);
}

async function settled(page) {
  await page.waitForFunction(() => !/Calculating/.test(document.getElementById('stat-source-bytes').textContent));
}

async function waitForRunEnd(page) {
  await page.waitForFunction(() => backupFinishedProcessed && !wizardRunInFlight, null, { timeout: 120000 });
}

function setDestination(page, dest) {
  return page.evaluate((d) => { document.getElementById('dest-path-input').value = d; syncDefaultLogPath(d); }, dest);
}

// Every history status, as stored runs left them.
function storedHistory(context) {
  return context.addInitScript(() => {
    if (localStorage.getItem('kova_history') === null) {
      localStorage.setItem('kova_history', JSON.stringify(['Success', 'Warnings', 'Failed', 'Cancelled']
        .map((status, i) => ({ timestamp: '10:0' + i, date: '2026-12-01', profile: 'Nightly', files: i, status }))));
    }
  });
}

test('axe-core finds no critical or serious violation on any screen, light or dark', async () => {
  const h = await openNativePage({ home, prepare: storedHistory });
  const screens = {};
  const look = async (name) => { screens[name] = await axeInBothThemes(h.page); };
  try {
    const { page, harness } = h;
    await openFolder(page, docs);
    await clickTreeBox(page, docs);
    await settled(page);
    await look('Step 1: the tree and the selection');
    for (const step of [2, 3, 4, 5, 6]) {
      await page.click('.step-tab-btn[data-step="' + step + '"]');
      await look('Step ' + step);
    }
    await setDestination(page, path.join(tmp, 'axe-backup'));
    await page.click('#btn-dry-run');
    await page.waitForFunction(() => /^Dry Run Summary/.test(document.getElementById('modal-summary-banner').textContent));
    await look('the dry run');
    await page.click('#btn-proceed-backup');
    await waitForRunEnd(page);
    await look('a finished run');
    await page.click('text=📄 View Log Report');
    await page.waitForFunction(() => document.getElementById('log-report-content').textContent !== 'Loading log file content…');
    await look('the log report');
    await page.keyboard.press('Escape');
    await page.click('#nav-btn-history');
    await look('the history');
    await page.keyboard.press('Escape');
    await page.click('#nav-btn-restore');
    await page.fill('#restore-src-input', path.join(tmp, 'nowhere'));
    await page.click('#btn-start-restore');
    await page.waitForFunction(() => !document.getElementById('restore-error-banner').classList.contains('hidden'));
    await look('a refused restore');
    await page.fill('#restore-src-input', path.join(tmp, 'axe-backup'));
    await page.fill('#restore-dst-input', path.join(tmp, 'axe-restored'));
    await page.click('#btn-start-restore');
    await page.waitForFunction(() => !document.getElementById('restore-success-banner').classList.contains('hidden'));
    await look('a restore done');
    await page.keyboard.press('Escape');
    for (const [button, name] of [['#nav-btn-settings', 'the settings'], ['#nav-btn-about', 'About'], ['#nav-btn-updates', 'the update check']]) {
      await page.click(button);
      await look(name);
      await page.keyboard.press('Escape');
    }

    // A run going on, its cancel question, then a run that failed.
    await page.click('.step-tab-btn[data-step="1"]');
    await openFolder(page, path.dirname(big));
    await clickTreeBox(page, big);
    await settled(page);
    await page.click('.step-tab-btn[data-step="6"]');
    const stop = harness.onEvent((name) => {
      if (name !== 'backup-progress') return;
      harness.holdOutput();
      stop();
    });
    await page.click('#btn-start-backup');
    await page.waitForFunction(() => /^[1-9]/.test(document.getElementById('stat-files-processed').textContent));
    await look('a run going on');
    await page.click('#btn-cancel-backup');
    await look('the cancel question');
    await page.click('#btn-keep-running');
    harness.releaseOutput();
    await waitForRunEnd(page);
    const blocker = path.join(tmp, 'a file');
    fs.writeFileSync(blocker, 'x');
    await setDestination(page, path.join(blocker, 'Backups'));
    await page.click('.step-tab-btn[data-step="5"]');
    await page.click('.step-tab-btn[data-step="6"]');
    await page.click('#btn-start-backup');
    await waitForRunEnd(page);
    assert.equal(await page.textContent('#monitor-headline'), 'Backup Failed');
    await look('a failed run');

    const found = Object.entries(screens).filter(([, v]) => v.light.length + v.dark.length > 0);
    assert.deepEqual(found, []);
    assert.equal(Object.keys(screens).length, 18);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

// The element with the focus: its id, else its tree path, else its tag.
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return el.id || el.getAttribute('data-node-path') || el.tagName;
});

test('the keyboard: mode cards as radio buttons, the tree with arrow keys, Space and Enter', async () => {
  const h = await openNativePage({ home });
  try {
    const { page, server } = h;
    // Mode cards: one stop for Tab (the chosen card); arrows move and choose.
    await page.click('.step-tab-btn[data-step="3"]');
    await page.focus('.step-tab-btn[data-step="6"]');
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'mode-select-safebackup');
    const modes = () => page.evaluate(() => [currentSyncMode].concat(Array.from(document.querySelectorAll('.mode-card'))
      .map((c) => c.getAttribute('aria-checked') + c.tabIndex)));
    for (const [key, expected] of [
      ['ArrowRight', ['ExactMirror', 'false-1', 'true0', 'false-1']],
      ['ArrowDown', ['TwoWaySync', 'false-1', 'false-1', 'true0']],
      ['ArrowRight', ['SafeBackup', 'true0', 'false-1', 'false-1']],
      ['ArrowLeft', ['TwoWaySync', 'false-1', 'false-1', 'true0']],
      ['Home', ['SafeBackup', 'true0', 'false-1', 'false-1']],
      ['End', ['TwoWaySync', 'false-1', 'false-1', 'true0']]
    ]) {
      await page.keyboard.press(key);
      assert.deepEqual(await modes(), expected, key);
    }
    assert.equal(await focused(page), 'mode-select-twowaysync');
    assert.equal(await page.textContent('#stat-active-mode-label'), 'Two-Way Sync');

    // The tree: Tab from the filter reaches it once, at its first row.
    await page.click('.step-tab-btn[data-step="1"]');
    await page.focus('#tree-search-filter');
    await page.keyboard.press('Tab');
    const first = await page.evaluate(() => document.querySelector('#tree-root-container .tree-node-row').getAttribute('data-node-path'));
    assert.equal(await focused(page), first);
    for (let i = 0; i < 40 && await focused(page) !== docs; i++) await page.keyboard.press('ArrowDown');
    assert.equal(await focused(page), docs);
    const row = (p) => page.evaluate((p) => {
      const r = Array.from(document.querySelectorAll('.tree-node-row')).find((e) => e.getAttribute('data-node-path') === p);
      return r ? [r.getAttribute('aria-expanded'), r.getAttribute('aria-checked'), r.tabIndex] : null;
    }, p);
    assert.deepEqual(await row(docs), ['false', 'false', 0]);
    // Right opens the folder (listed by the native side), Right again goes into it.
    const listed = server.callsOf('scan_folder').length;
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction((d) => findTreeNode(sourceTreeItems, d).children !== null &&
      document.activeElement.getAttribute('data-node-path') === d && document.activeElement.getAttribute('aria-expanded') === 'true', docs);
    assert.deepEqual(server.callsOf('scan_folder').slice(listed).map((c) => c.args.path), [docs]);
    await page.keyboard.press('ArrowRight');
    const child = await focused(page);
    assert.equal(path.dirname(child), docs);
    // Space ticks the row with the focus, which keeps it.
    await page.keyboard.press(' ');
    await settled(page);
    assert.deepEqual(await page.evaluate(() => Array.from(selectedSources)), [child]);
    assert.deepEqual(await row(child), [child.endsWith('sub') ? 'false' : null, 'true', 0]);
    assert.equal(await row(docs).then((r) => r[1]), 'mixed');
    assert.equal(await focused(page), child);
    // Left goes up to the folder, Left again closes it; Enter opens it again.
    await page.keyboard.press('ArrowLeft');
    assert.equal(await focused(page), docs);
    await page.keyboard.press('ArrowLeft');
    await page.waitForFunction((d) => document.activeElement.getAttribute('data-node-path') === d &&
      document.activeElement.getAttribute('aria-expanded') === 'false', docs);
    await page.keyboard.press('Enter');
    await page.waitForFunction((d) => document.activeElement.getAttribute('data-node-path') === d &&
      document.activeElement.getAttribute('aria-expanded') === 'true', docs);
    // Home and End reach the ends; the tree stays one stop for Tab.
    await page.keyboard.press('End');
    const last = await page.evaluate(() => Array.from(document.querySelectorAll('.tree-node-row')).pop().getAttribute('data-node-path'));
    assert.equal(await focused(page), last);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#tree-root-container [tabindex="0"]').length), 1);
    await page.keyboard.press('Home');
    assert.equal(await focused(page), first);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('dialogs are modal: they take the focus, keep Tab inside, leave the page behind inert and give the focus back', async () => {
  const h = await openNativePage({ home });
  try {
    const { page } = h;
    for (const [opener, dialog, title] of [
      ['#nav-btn-settings', 'settings-modal', 'Settings & Preferences'],
      ['#nav-btn-about', 'about-modal', 'About KovaBackup'],
      ['#nav-btn-history', 'history-modal', 'Backup History'],
      ['#nav-btn-restore', 'restore-modal', 'Restore Files from Backup']
    ]) {
      await page.focus(opener);
      await page.keyboard.press('Enter');
      assert.equal(await page.getByRole('dialog', { name: title }).count(), 1, title);
      const inside = () => page.evaluate((id) => document.getElementById(id).contains(document.activeElement), dialog);
      assert.equal(await inside(), true, title);
      assert.equal(await page.evaluate(() => document.querySelector('.window-shell').inert), true);
      const seen = new Set();
      for (let i = 0; i < 12; i++) {
        await page.keyboard.press(i < 6 ? 'Tab' : 'Shift+Tab');
        assert.equal(await inside(), true, title + ' after ' + (i + 1) + ' presses');
        seen.add(await page.evaluate(() => document.activeElement.outerHTML.slice(0, 60)));
      }
      assert.ok(seen.size > 1, title);
      // Focus put on the page behind by a script comes back.
      await page.evaluate(() => document.getElementById('btn-nav-next').focus());
      assert.equal(await inside(), true, title);
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('#' + dialog), false);
      assert.equal(await page.evaluate(() => document.querySelector('.window-shell').inert), false);
      assert.equal(await focused(page), opener.slice(1), title);
    }
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

// The ring's colour against what lies behind it, as computed in the page.
function contrastOf(a, b) {
  const lum = (rgb) => {
    const c = rgb.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => v / 255)
      .map((v) => (v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)));
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

test('a control with the keyboard focus wears a ring that can be seen, in both themes', async () => {
  const h = await openNativePage({ home });
  try {
    const { page } = h;
    await page.click('.step-tab-btn[data-step="2"]');
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => applyTheme(t), theme);
      const ring = () => page.evaluate(() => {
        const slider = document.querySelector('#preset-dev-junk + .ios-switch-slider');
        const s = getComputedStyle(slider);
        return [s.outlineStyle, s.outlineWidth, s.outlineColor, getComputedStyle(slider.closest('.options-card')).backgroundColor];
      });
      await page.focus('#custom-wildcard-input');
      assert.equal((await ring())[0], 'none', theme);
      // From the pattern field back to the switches: Shift+Tab past the hint box.
      for (let i = 0; i < 8 && await focused(page) !== 'preset-dev-junk'; i++) await page.keyboard.press('Shift+Tab');
      assert.equal(await focused(page), 'preset-dev-junk', theme);
      const [style, width, colour, behind] = await ring();
      assert.deepEqual([style, width], ['solid', '2px'], theme);
      assert.ok(contrastOf(colour, behind) >= 3, theme + ': ' + colour + ' on ' + behind);
      // Space turns the focused switch, as a check box does.
      const before = await page.isChecked('#preset-dev-junk');
      await page.keyboard.press(' ');
      assert.equal(await page.isChecked('#preset-dev-junk'), !before);
    }
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('controls have the names assistive technology reads; the dry run table has cells', async () => {
  const h = await openNativePage({ home });
  try {
    const { page } = h;
    const named = [
      ['checkbox', '💻 Developer Junk Folders', 'preset-dev-junk'],
      ['checkbox', '🗑️ Temporary & Backup Files', 'preset-temp-files'],
      ['checkbox', '🪟 Windows OS Clutter', 'preset-win-clutter'],
      ['checkbox', '📦 Incomplete Downloads', 'preset-downloads'],
      ['checkbox', 'Atomic File Copying (.kova_tmp)', 'setting-atomic-copy'],
      ['combobox', 'Transfer Buffer Size', 'setting-buffer-select'],
      ['combobox', 'Target Backup Storage Device', 'dest-drive-dropdown'],
      ['combobox', 'Active backup profile', 'quick-profile-select'],
      ['textbox', 'Destination Folder on Drive', 'dest-path-input'],
      ['radio', 'Exact Mirror', 'mode-select-exactmirror'],
      ['radiogroup', 'Backup mode', 'mode-step-body'],
      ['tree', 'Drives, folders and files to back up', 'tree-root-container']
    ];
    const ids = [];
    for (const [role, name] of named) {
      const found = page.getByRole(role, { name, exact: true, includeHidden: true });
      ids.push((await found.count()) === 1 ? await found.getAttribute('id') : 'found ' + (await found.count()));
    }
    assert.deepEqual(ids, named.map((n) => n[2]));
    // The quick profile box is named by more than its tooltip.
    assert.equal(await page.getAttribute('#quick-profile-select', 'aria-label'), 'Active backup profile');

    // Tree rows are items named by their entry, with their check state; their
    // boxes are the mouse's alone.
    await openFolder(page, docs);
    const item = page.getByRole('treeitem', { name: 'notes.txt', exact: false });
    assert.equal(await item.count(), 1);
    assert.equal(await item.getAttribute('aria-checked'), 'false');
    // Its level comes from the group of its folder's entries.
    assert.equal(await item.evaluate((el) => el.closest('[role="group"]').previousElementSibling.getAttribute('data-node-path')), docs);
    assert.equal(await page.getByRole('treeitem', { name: 'Documents', exact: false }).getAttribute('aria-expanded'), 'true');
    assert.deepEqual(await page.evaluate(() => Array.from(new Set(Array.from(document.querySelectorAll('.tree-node-checkbox'))
      .map((b) => b.getAttribute('aria-hidden') + b.tabIndex)))), ['true-1']);

    // The dry run's rows have a cell for each column.
    await clickTreeBox(page, docs);
    await settled(page);
    await setDestination(page, path.join(tmp, 'names-backup'));
    await page.evaluate(() => goToStep(6));
    await page.click('#btn-dry-run');
    await page.waitForFunction(() => /^Dry Run Summary/.test(document.getElementById('modal-summary-banner').textContent));
    const table = page.getByRole('table', { name: 'Planned actions' });
    const rows = table.getByRole('row');
    assert.ok(await rows.count() > 2);
    assert.deepEqual(await rows.nth(0).getByRole('columnheader').allTextContents(), ['Action', 'File / Folder', 'Size', 'Reason']);
    const cells = await rows.filter({ hasText: 'notes.txt' }).getByRole('cell').allTextContents();
    assert.deepEqual([cells.length, cells[0], path.basename(cells[1]), cells[2]], [4, 'CopyNew', 'notes.txt', '29 B']);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});
