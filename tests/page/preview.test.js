// The page in Chromium without the native bridge (the browser preview): the
// pure helpers as tables of cases, and the frame driven as a user would.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPreviewPage, mismatches } = require('./support');

let preview;
test.before(async () => { preview = await openPreviewPage(); });
test.after(async () => { if (preview) await preview.close(); });

test('formatBytesJs rounds after choosing the unit', async () => {
  const rows = [
    [[0], '0 B'], [[undefined], '0 B'], [[null], '0 B'], [[1], '1 B'], [[1023], '1023 B'], [[1024], '1 KB'],
    [[1536], '1.5 KB'], [[1048575], '1024 KB'], [[1048576], '1 MB'], [[1073741824], '1 GB'],
    [[1099511627776], '1 TB'], [[1125899906842624], '1024 TB'], [[3145728], '3 MB']
  ];
  assert.deepEqual(await mismatches(preview.page, 'formatBytesJs', rows), []);
});

test('escapeHtml escapes markup characters but not the single quote', async () => {
  const rows = [
    [[''], ''], [[undefined], ''], [[null], ''], [['plain'], 'plain'],
    [['a < b & "c" > d'], 'a &lt; b &amp; &quot;c&quot; &gt; d'],
    [["Bob's"], "Bob's"], [['&amp;'], '&amp;amp;'], [[42], '42']
  ];
  assert.deepEqual(await mismatches(preview.page, 'escapeHtml', rows), []);
});

test('normalizePath: backslashes are separators only where the platform says so', async () => {
  const windowsLike = [
    [['D:\\'], 'D:/'], [['D:/x//'], 'D:/x'], [['D:'], 'D:'], [[' C:\\a\\\\b\\ '], 'C:/a/b'],
    [['//server//share/'], '//server/share'], [['C:///x'], 'C://x'], [[''], ''], [[null], ''],
    [['D:/'], 'D:/'], [['E:\\Logs'], 'E:/Logs']
  ].map(([[p], expected]) => [[p, '\\'], expected]);
  const posix = [
    [['/'], '/'], [['/home/u/'], '/home/u'], [['/home//u///x'], '/home/u/x'], [[' /srv/data '], '/srv/data'],
    [['/data/back\\slash'], '/data/back\\slash'], [['/data/a\\'], '/data/a\\'], [['///x'], '//x']
  ].map(([[p], expected]) => [[p, '/'], expected]);
  assert.deepEqual(await mismatches(preview.page, 'normalizePath', windowsLike.concat(posix)), []);
  // The preview has no bridge, so its own separator is the Windows one.
  assert.equal(await preview.page.evaluate(() => normalizePath('D:\\Data\\')), 'D:/Data');
});

test('isPathDescendant and isPathOrDescendant compare exact texts', async () => {
  const rows = [
    [['D:/AB', 'D:/A'], false], [['D:/A/B', 'D:/A'], true], [['D:/A', 'D:/'], true], [['D:/', 'D:/'], false],
    [['d:/a', 'D:/'], false], [['D:/A', 'D:/A'], false], [['', 'D:/'], false], [['D:/A', ''], false],
    [['D:\\A\\B', 'D:/A'], true]
  ];
  assert.deepEqual(await mismatches(preview.page, 'isPathDescendant', rows), []);
  const orRows = [[['D:/A', 'D:/A'], true], [['D:/A/B', 'D:/A'], true], [['D:/AB', 'D:/A'], false], [['', ''], false]];
  assert.deepEqual(await mismatches(preview.page, 'isPathOrDescendant', orRows), []);
});

test('tri-state rule: exclusion wins over selection', async () => {
  const states = await preview.page.evaluate(() => {
    const selected = new Set(['D:/A']);
    const excluded = new Set(['D:/A/B']);
    return ['D:/', 'D:/A', 'D:/A/B', 'D:/A/B/C', 'D:/A/X', 'E:/', ''].map((p) => [p, checkStateFor(p, selected, excluded)]);
  });
  assert.deepEqual(states, [
    ['D:/', 'indeterminate'], ['D:/A', 'indeterminate'], ['D:/A/B', 'unchecked'], ['D:/A/B/C', 'unchecked'],
    ['D:/A/X', 'checked'], ['E:/', 'unchecked'], ['', 'unchecked']
  ]);
});

test('selection transitions', async () => {
  const cases = [
    // [selected, excluded, clicks, selected after, excluded after]
    [['D:/A'], ['D:/A/B'], ['D:/A'], ['D:/A'], []],
    [['D:/A'], ['D:/A/B'], ['D:/A/B'], ['D:/A'], []],
    [['D:/A'], ['D:/A/B'], ['D:/'], ['D:/'], []],
    [['D:/A'], [], ['D:/A/B'], ['D:/A'], ['D:/A/B']],
    [['D:/A'], [], ['D:/A/B', 'D:/A/B'], ['D:/A'], []],
    [['D:/A'], [], ['D:/A'], [], []],
    [[], [], ['D:/A/B', 'D:/A/C', 'D:/A'], ['D:/A'], []],
    [['D:/', 'D:/A'], [], ['D:/A'], ['D:/'], []],
    [['C:/'], [], ['C:/Users/demo/Documents'], ['C:/'], ['C:/Users/demo/Documents']],
    [['D:/A'], ['D:/A/B'], ['D:/A/B/C'], ['D:/A'], ['D:/A/B']],
    [['D:/A'], [], [''], ['D:/A'], []]
  ];
  const results = await preview.page.evaluate((cases) => cases.map(([sel, exc, clicks]) => {
    const selected = new Set(sel);
    const excluded = new Set(exc);
    for (const p of clicks) applySelectionTransition(p, selected, excluded);
    return [Array.from(selected), Array.from(excluded)];
  }), cases);
  cases.forEach((c, i) => assert.deepEqual(results[i], [c[3], c[4]], 'case ' + i + ': ' + JSON.stringify(c)));
  // A root nested in another (after Select All) stays ticked when its own box is clicked.
  assert.equal(await preview.page.evaluate(() => {
    const selected = new Set(['D:/', 'D:/A']);
    const excluded = new Set();
    applySelectionTransition('D:/A', selected, excluded);
    return checkStateFor('D:/A', selected, excluded);
  }), 'checked');
});

test('goToStep: bounds, tabs and the Next button', async () => {
  const page = preview.page;
  const snapshot = () => page.evaluate(() => ({
    step: currentStep,
    active: Array.from(document.querySelectorAll('.step-tab-btn.active')).map((t) => t.dataset.step),
    completed: Array.from(document.querySelectorAll('.step-tab-btn.completed')).map((t) => t.dataset.step),
    view: document.querySelector('.step-view.active').id,
    next: document.getElementById('btn-nav-next').textContent,
    backDisabled: document.getElementById('btn-nav-prev').disabled
  }));
  assert.deepEqual(await snapshot(), {
    step: 1, active: ['1'], completed: [], view: 'step-view-1', next: 'Next Step →', backDisabled: true
  });
  for (const bad of [0, 7, -1, 2.5, '3', NaN]) await page.evaluate((v) => goToStep(v), bad);
  assert.equal((await snapshot()).step, 1);
  await page.evaluate(() => goToStep(6));
  assert.deepEqual(await snapshot(), {
    step: 6, active: ['6'], completed: ['1', '2', '3', '4', '5'], view: 'step-view-6', next: '▶ Start Backup', backDisabled: false
  });
  await page.click('#btn-nav-prev');
  assert.deepEqual(await snapshot(), {
    step: 5, active: ['5'], completed: ['1', '2', '3', '4'], view: 'step-view-5', next: 'Next Step ▶', backDisabled: false
  });
  await page.click('#btn-nav-next');
  await page.click('.step-tab-btn[data-step="2"]');
  assert.equal((await snapshot()).step, 2);
  await page.click('#btn-nav-prev');
  const back = await snapshot();
  assert.equal(back.step, 1);
  assert.equal(back.backDisabled, true);
  await page.click('#btn-nav-prev', { force: true });
  assert.equal((await snapshot()).step, 1);
});

const openDialogs = (page) => page.evaluate(() =>
  Array.from(document.querySelectorAll('.modal-overlay:not(.hidden)')).map((m) => m.id));
const activeRail = (page) => page.evaluate(() =>
  Array.from(document.querySelectorAll('.nav-rail-btn.active')).map((b) => b.id));

test('dialogs: rail, Escape, backdrop and their own close buttons', async () => {
  const page = preview.page;
  await page.keyboard.press('Escape');
  assert.deepEqual(await openDialogs(page), []);
  assert.deepEqual(await activeRail(page), ['nav-btn-home']);

  await page.click('#nav-btn-about');
  assert.deepEqual(await openDialogs(page), ['about-modal']);
  assert.deepEqual(await activeRail(page), ['nav-btn-about']);
  assert.match(await page.textContent('#about-version-badge'), /^Version 1\.1\.2 \((Linux|Windows) (x64|ARM64)\)$/);
  await page.keyboard.press('Escape');
  assert.deepEqual(await openDialogs(page), []);
  assert.deepEqual(await activeRail(page), ['nav-btn-home']);

  await page.click('#nav-btn-settings');
  assert.deepEqual(await openDialogs(page), ['settings-modal']);
  await page.click('#settings-modal .modal-dialog-body');  // inside the box: stays open
  assert.deepEqual(await openDialogs(page), ['settings-modal']);
  await page.click('#settings-modal', { position: { x: 5, y: 5 } });  // the backdrop itself
  assert.deepEqual(await openDialogs(page), []);
  assert.deepEqual(await activeRail(page), ['nav-btn-home']);

  // Several dialogs at once; a backdrop click closes them all.
  await page.evaluate(() => { openSettingsModal(); openAboutModal(); });
  assert.deepEqual(await openDialogs(page), ['settings-modal', 'about-modal']);
  await page.click('#about-modal', { position: { x: 5, y: 5 } });
  assert.deepEqual(await openDialogs(page), []);

  await page.click('#nav-btn-settings');
  await page.click('#settings-modal .btn-dialog-primary');
  assert.deepEqual(await openDialogs(page), []);
  assert.deepEqual(await activeRail(page), ['nav-btn-home']);
  // The settings controls show their start states and are read by nothing.
  assert.deepEqual(await page.evaluate(() => [document.getElementById('setting-atomic-copy').checked,
    document.getElementById('setting-buffer-select').value]), [true, '65536']);
});

test('keyboard shortcuts', async () => {
  const page = preview.page;
  await page.evaluate(() => { window.__opened = []; window.open = (u, t) => { window.__opened.push([u, t]); }; });
  await page.keyboard.press('F1');
  assert.deepEqual(await page.evaluate(() => window.__opened), [['https://kovabackup.app/help', '_blank']]);
  await page.click('#nav-btn-help');
  assert.equal(await page.evaluate(() => window.__opened.length), 2);
  assert.deepEqual(await activeRail(page), ['nav-btn-home']);

  await page.keyboard.press('Control+o');
  assert.equal(await page.evaluate(() => currentStep), 5);
  await page.keyboard.press('Control+Comma');
  assert.deepEqual(await openDialogs(page), ['settings-modal']);
  await page.keyboard.press('Escape');

  const theme = () => page.evaluate(() => [currentTheme, document.documentElement.dataset.theme, localStorage.getItem('kova_theme')]);
  const before = (await theme())[0];
  const other = before === 'dark' ? 'light' : 'dark';
  await page.keyboard.press('Control+t');
  assert.deepEqual(await theme(), [other, other, other]);
  await page.keyboard.press('Control+Shift+T');  // either case of the letter
  assert.deepEqual(await theme(), [before, before, before]);
  // Shortcuts work while typing in a field.
  await page.evaluate(() => goToStep(1));
  await page.focus('#tree-search-filter');
  await page.keyboard.press('Control+t');
  assert.equal((await theme())[0], other);
  await page.keyboard.press('Control+t');

  // Ctrl+N asks first; Cancel keeps the selection, OK empties it.
  await page.evaluate(() => selectAllSourceTree());
  const count = () => page.evaluate(() => selectedSources.size);
  assert.ok((await count()) > 0);
  page.once('dialog', (d) => d.dismiss());
  await page.keyboard.press('Control+n');
  await page.waitForFunction(() => true);
  assert.ok((await count()) > 0);
  await page.evaluate(() => goToStep(3));
  page.once('dialog', (d) => { assert.equal(d.message(), 'Create a new backup profile? Current selections will be reset.'); d.accept(); });
  await page.keyboard.press('Control+n');
  await page.waitForFunction(() => selectedSources.size === 0 && currentStep === 1);
  assert.deepEqual(await page.evaluate(() => [currentProfileName, document.getElementById('global-active-profile-name').textContent,
    Array.from(activeExclusions), excludedSubPaths.size]),
  ['Untitled Backup', '🕒 Profile: Default Profile', ['*.tmp', '~$*', '~*.*'], 0]);
  await page.waitForFunction(() => document.getElementById('stat-source-count').textContent === '0 items selected');
});

test('the theme: stored value applied, written back, every variable switched at once', async () => {
  const page = preview.page;
  const palette = () => page.evaluate(() => {
    const style = getComputedStyle(document.documentElement);
    return ['--card-bg', '--text-main', '--modal-bg', '--stepper-line', '--blue-primary'].map((v) => style.getPropertyValue(v).trim());
  });
  for (const [stored, shown, light] of [['dark', 'dark', false], ['blue', 'blue', true], ['light', 'light', true], [null, 'light', true]]) {
    await page.evaluate((v) => { if (v === null) localStorage.removeItem('kova_theme'); else localStorage.setItem('kova_theme', v); }, stored);
    await page.reload();
    assert.deepEqual(await page.evaluate(() => [document.documentElement.dataset.theme, localStorage.getItem('kova_theme'),
      document.getElementById('theme-toggle-btn').textContent]), [shown, shown, shown === 'dark' ? '☀️' : '🌙'], String(stored));
    assert.deepEqual(await palette(), light
      ? ['#ffffff', '#0f172a', '#ffffff', '#cbd5e1', '#2563eb']
      : ['#1e293b', '#f8fafc', '#1e293b', 'rgba(255, 255, 255, 0.1)', '#2563eb'], String(stored));
  }
  // An open dialog follows the switch.
  await page.evaluate(() => openAboutModal());
  const dialogBg = () => page.evaluate(() => getComputedStyle(document.querySelector('#about-modal .modal-dialog')).backgroundColor);
  assert.equal(await dialogBg(), 'rgb(255, 255, 255)');
  await page.keyboard.press('Control+t');
  assert.equal(await dialogBg(), 'rgb(30, 41, 59)');
  assert.deepEqual(await openDialogs(page), ['about-modal']);
  await page.evaluate(() => { closeAllModals(); applyTheme('light'); });
});

// Contrast of two computed colours (WCAG relative luminance), and what the
// page draws for a control: its text on its own background.
const CONTRAST = `(function () {
  const channels = (c) => c.match(/[\\d.]+/g).slice(0, 3).map(Number);
  const lum = (c) => {
    const [r, g, b] = channels(c).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  window.__contrast = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
  window.__opaque = (c) => !/rgba\(.*,\s*0\)$/.test(c) && c !== 'transparent';
})()`;

test('readable controls in both themes: the drop-downs and their lists, the help button (computed colours)', async () => {
  const page = preview.page;
  await page.evaluate(CONTRAST);
  const drawn = () => page.evaluate(() => ['dest-drive-dropdown', 'setting-buffer-select'].map((id) => {
    const select = document.getElementById(id);
    const s = getComputedStyle(select);
    const options = Array.from(select.options).map((o) => {
      const os = getComputedStyle(o);
      return window.__opaque(os.backgroundColor) ? window.__contrast(os.color, os.backgroundColor) : 0;
    });
    return { id, appearance: s.appearance, background: s.backgroundColor, border: s.borderTopColor, color: s.color,
      contrast: window.__opaque(s.backgroundColor) ? window.__contrast(s.color, s.backgroundColor) : 0,
      optionContrast: Math.min(...options), options: options.length };
  }).concat([(() => {
    const help = document.querySelector('.topbar-help-btn');
    const s = getComputedStyle(help);
    return { id: 'help', text: help.textContent, contrast: window.__contrast(s.color, s.backgroundColor) };
  })()]));
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => applyTheme(t), theme);
    // The controls ease into the theme's colours: read them once they are there.
    await page.waitForFunction(() => document.getAnimations().length === 0);
    const [drive, buffer, help] = await drawn();
    for (const d of [drive, buffer]) {
      // Drawn by the page (no system box), its text readable on its own field and in its list.
      assert.equal(d.appearance, 'none', theme + ' ' + d.id);
      assert.ok(d.options > 0, theme + ' ' + d.id);
      assert.ok(d.contrast >= 4.5, theme + ' ' + JSON.stringify(d));
      assert.ok(d.optionContrast >= 4.5, theme + ' ' + JSON.stringify(d));
    }
    if (theme === 'light') {
      // The white field with the grey border of the light palette.
      assert.deepEqual([drive.background, drive.border, buffer.background, buffer.border],
        ['rgb(255, 255, 255)', 'rgb(203, 213, 225)', 'rgb(255, 255, 255)', 'rgb(203, 213, 225)']);
    } else {
      assert.deepEqual([drive.background, drive.border, drive.color], ['rgb(11, 17, 32)', 'rgb(71, 85, 105)', 'rgb(248, 250, 252)']);
    }
    // A letter in the text colour, not a pale picture of one.
    assert.equal(help.text, '?');
    assert.ok(help.contrast >= 4.5, theme + ' ' + JSON.stringify(help));
  }
  await page.evaluate(() => applyTheme('light'));
});

test('URL hooks open a step or a dialog in the preview', async () => {
  const page = preview.page;
  const base = preview.server.url + 'index.html';
  const cases = [
    ['#3', 3, []], ['?step=9', 1, []], ['?step=4', 4, []], ['?step=x#5', 5, []], ['#step-2-x', 2, []],
    ['#settings-modal', 1, ['settings-modal']], ['#restore-modal', 1, ['restore-modal']], ['#update-modal', 1, ['update-modal']]
  ];
  for (const [suffix, step, dialogs] of cases) {
    await page.goto('about:blank');
    await page.goto(base + suffix);
    await page.waitForFunction(() => document.getElementById('tree-loading').classList.contains('hidden'));
    assert.equal(await page.evaluate(() => currentStep), step, suffix);
    assert.deepEqual(await openDialogs(page), dialogs, suffix);
  }
  await page.goto(base);
});

test('the sample tree: roots, listing, Select All, filter and panel', async () => {
  const page = preview.page;
  await page.waitForFunction(() => document.getElementById('tree-loading').classList.contains('hidden'));
  const rows = () => page.evaluate(() => Array.from(document.querySelectorAll('#tree-root-container .tree-node-group:not(.tree-node-hidden) > .tree-node-row'))
    .filter((r) => r.offsetParent !== null).map((r) => r.querySelector('.tree-node-title').textContent));
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.tree-section-divider')).map((d) => d.textContent)),
    ['▼★Common Shortcuts', '▼Connected Drives']);
  assert.deepEqual(await rows(), ['Desktop', 'Documents', 'Downloads', 'Pictures', 'Music', 'Videos', 'Data (D:\\)',
    'Projects', 'Photos', 'budget-2024.xlsx', 'notes.txt', 'System (C:\\)']);

  // Open Projects (a click on the row), then its Photos (a click on the expander).
  await page.click('.tree-node-row[data-node-path="D:/Projects"]');
  await page.click('.tree-node-row[data-node-path="D:/Projects/Photos"] .tree-node-expander');
  assert.ok((await rows()).includes('notes.txt'));
  // A match two levels down keeps its two ancestors and hides their other children.
  await page.fill('#tree-search-filter', 'BUDGET');
  await page.waitForFunction(() => !document.getElementById('btn-clear-tree-filter').classList.contains('hidden'));
  assert.deepEqual(await rows(), ['Data (D:\\)', 'Projects', 'Photos', 'budget-2024.xlsx', 'budget-2024.xlsx', 'budget-2024.xlsx']);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.tree-highlight-match').length), 3);
  assert.equal(await page.evaluate(() => document.querySelector('.tree-highlight-match').textContent), 'budget');
  // The filter stays applied through a redraw.
  await page.evaluate(() => renderTreeItems());
  assert.equal((await rows()).length, 6);
  await page.fill('#tree-search-filter', 'nothing matches this');
  assert.deepEqual(await rows(), []);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.tree-section-divider').length), 2);
  await page.click('#btn-clear-tree-filter');
  assert.equal(await page.evaluate(() => [currentTreeFilterQuery, document.querySelectorAll('.tree-highlight-match').length,
    document.getElementById('btn-clear-tree-filter').classList.contains('hidden')].join('|')), '|0|true');

  // Expand All opens two levels: every root and each of its sub-folders, no deeper.
  await page.click('text=Expand All');
  await page.waitForFunction(() => document.getElementById('tree-loading').classList.contains('hidden'));
  assert.deepEqual(await page.evaluate(() => {
    const depths = [];
    const walk = (nodes, depth) => { for (const n of nodes) { if (n.expanded) depths.push(depth); walk(n.children || [], depth + 1); } };
    walk(sourceTreeItems, 0);
    return [depths.filter((d) => d === 0).length, depths.filter((d) => d === 1).length, depths.filter((d) => d > 1).length,
      document.querySelectorAll('.tree-node-row').length];
  }), [8, 16, 1, 8 + 8 * 4 + 16 * 4 + 4]);  // D:/Projects/Photos stays open from before, with its 4 rows
  await page.click('text=Collapse All');
  assert.deepEqual(await rows(), ['Desktop', 'Documents', 'Downloads', 'Pictures', 'Music', 'Videos', 'Data (D:\\)', 'System (C:\\)']);

  await page.click('text=Select All');
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.selected-item-card .selected-item-name')).map((e) => e.textContent)),
    ['Desktop', 'Documents', 'Downloads', 'Pictures', 'Music', 'Videos', 'D:', 'C:']);
  assert.equal(await page.textContent('#panel-selected-count'), '8 items');
  // A drive root's free-space label is never its size.
  assert.equal(await page.evaluate(() => document.querySelector('.selected-item-card[data-path="D:/"] .selected-item-badge').textContent), '…');
  // The preview's native side answers no size: nothing is counted.
  assert.equal(await page.textContent('#stat-source-count'), '8 source(s) selected (0 files)');
  await page.click('text=Deselect All');
  assert.equal(await page.textContent('#stat-source-count'), '0 items selected');
  assert.equal(await page.textContent('#stat-source-bytes'), '0 B total');
  assert.ok(await page.isVisible('.selected-empty-state'));
  assert.deepEqual(preview.errors, []);
});
