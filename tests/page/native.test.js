// The page in Chromium on the real native side: kova-harness answers every
// command, on real folders made for the test (its HOME, so they are also the
// common folders of the tree).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openNativePage, writeTree, byAttribute, clickTreeBox: clickBox } = require('./support');

const DEFAULT_PATTERNS = ['*.tmp', '~$*', '~*.*', 'node_modules/*', '.git/*', 'target/*', 'dist/*', '__pycache__/*',
  '*.bak', '*.swp', 'Thumbs.db', 'desktop.ini', '$RECYCLE.BIN'];

// Folder names that would break a handler or its attribute if passed as plain
// text, with the size in bytes of the one file each holds.
const HOSTILE = [
  ["Bob's files", 5],
  ["x');window.pwned=1;('", 3],
  ['<img src=x onerror=window.pwned2=1>', 7],
  ['say "hi" & bye', 19],
  ['names  with spaces', 11],
  ['Ünïcødé Ωμέγα Привет', 13],
  ['back\\slash', 17]
];

let home;
let docs;
test.before(() => {
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'kova-page-home-'));
  const documents = { 'report.tmp': 'x'.repeat(23), 'notes.txt': 'n'.repeat(29) };
  for (const [name, size] of HOSTILE) documents[name] = { 'file.txt': 'f'.repeat(size) };
  writeTree(home, { Desktop: {}, Documents: documents, Music: { 'song.txt': 's'.repeat(31) } });
  docs = path.join(home, 'Documents');
});
test.after(() => fs.rmSync(home, { recursive: true, force: true }));

// Waits until the banner shows the statistics of the last selection change.
async function settled(page, server, count) {
  await page.waitForFunction(() => !/Calculating/.test(document.getElementById('stat-source-bytes').textContent));
  const sizeCalls = server.callsOf('calculate_selection_size');
  assert.equal(sizeCalls.length, count, 'calculate_selection_size calls');
  return sizeCalls[sizeCalls.length - 1].args;
}

const banner = (page) => page.evaluate(() => [document.getElementById('stat-source-count').textContent,
  document.getElementById('stat-source-bytes').textContent]);

test('start-up lists the common folders, the drives and the first drive', async () => {
  const h = await openNativePage({ home });
  try {
    const { page, server } = h;
    // What the native side answered the page (free space changes from one call to the next).
    const drives = server.callsOf('list_drives')[0].outcome.ok;
    assert.ok(drives.length >= 1);
    const first = drives[0].mount_point;
    const listing = server.callsOf('scan_folder')[0].outcome.ok;

    const roots = await page.evaluate(() => sourceTreeItems.map((n) => [n.name, n.path, n.section || '', n.expanded]));
    assert.deepEqual(roots.slice(0, 3), [
      ['Desktop', home + '/Desktop', 'Common Shortcuts', false],
      ['Documents', home + '/Documents', '', false],
      ['Music', home + '/Music', '', false]
    ]);
    assert.deepEqual(roots.slice(3).map((r) => r[0]), drives.map((d) => d.name));
    assert.deepEqual(roots[3].slice(2), ['Connected Drives', true]);
    const shown = await page.evaluate((p) => findTreeNode(sourceTreeItems, p).children.map((c) => c.name), roots[3][1]);
    assert.deepEqual(shown, listing.map((e) => e.name));
    const driveBadge = await page.evaluate((p) => Array.from(document.querySelectorAll('.tree-node-row'))
      .find((r) => r.dataset.nodePath === p).querySelector('.tree-node-badge').textContent, roots[3][1]);
    assert.equal(driveBadge, drives[0].formatted_available + ' free');

    // The names first, then the sizes of the listed folders.
    await server.requested('folder_sizes');
    assert.deepEqual(server.calls.map((c) => c.cmd), ['list_drives', 'list_quick_folders', 'scan_folder', 'folder_sizes']);
    assert.deepEqual(server.callsOf('scan_folder')[0].args,
      { path: first === '/' ? '/' : first.replace(/\/+$/, ''), depth: 0, sizes: false });
    assert.deepEqual(server.callsOf('folder_sizes')[0].args, { paths: listing.filter((e) => e.is_dir).map((e) => e.path) });
    assert.equal(server.callsOf('calculate_selection_size').length, 0);
    assert.deepEqual(await banner(page), ['0 items selected', '0 B total']);
    // The pickers' start folder is the home folder, learnt from the common folders.
    assert.equal(await page.evaluate(() => currentTreeRoot), home);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('hostile folder names are shown as text and passed whole, in the tree and the panel', async () => {
  const h = await openNativePage({ home });
  try {
    const { page, server } = h;
    await (await byAttribute(page, '.tree-node-row', 'data-node-path', docs)).click();
    await page.waitForFunction((d) => findTreeNode(sourceTreeItems, d).children !== null, docs);
    const names = await page.evaluate((d) => Array.from(document.querySelectorAll('.tree-node-group'))
      .filter((g) => g.parentElement.closest('.tree-node-group') && g.parentElement.closest('.tree-node-group').dataset.treePath === d)
      .map((g) => [g.querySelector('.tree-node-title').textContent, g.querySelector('.tree-node-title').title]), docs);
    for (const [name] of HOSTILE) assert.ok(names.some(([shown, title]) => shown === name && title === docs + '/' + name), name);

    let count = 0;
    let bytes = 0;
    for (const [name, size] of HOSTILE) {
      await clickBox(page, docs + '/' + name);
      const args = await settled(page, server, ++count);
      bytes += size;
      assert.deepEqual(args.paths, HOSTILE.slice(0, count).map(([n]) => docs + '/' + n));
      assert.deepEqual(args.exclusions, DEFAULT_PATTERNS);
      assert.deepEqual(await banner(page), [count + ' source(s) selected (' + count + ' files)', bytes + ' B total']);
    }
    const cards = await page.evaluate(() => Array.from(document.querySelectorAll('.selected-item-card')).map((c) =>
      [c.dataset.path, c.querySelector('.selected-item-name').textContent, c.querySelector('.selected-item-path').textContent]));
    assert.deepEqual(cards, HOSTILE.map(([n]) => [docs + '/' + n, n, docs + '/' + n]));
    // Each card's size arrives from get_path_size.
    await page.waitForFunction((n) => Array.from(document.querySelectorAll('.selected-item-badge')).filter((b) => / B$/.test(b.textContent)).length === n, HOSTILE.length);
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.selected-item-badge')).map((b) => b.textContent)),
      HOSTILE.map(([, size]) => size + ' B'));

    // A click on a hostile folder's row (outside its box) opens it.
    await (await byAttribute(page, '.tree-node-row', 'data-node-path', docs + '/' + HOSTILE[1][0])).click();
    await page.waitForFunction((p) => Array.from(document.querySelectorAll('.tree-node-row')).some((r) => r.dataset.nodePath === p),
      docs + '/' + HOSTILE[1][0] + '/file.txt');

    // The filter shows the markup name as text, with the match highlighted.
    await page.fill('#tree-search-filter', '<img');
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.tree-highlight-match')).map((m) =>
      [m.textContent, m.parentElement.textContent])), [['<img', HOSTILE[2][0]]]);
    await page.click('#btn-clear-tree-filter');

    // Removing every card through its ✕ button empties the selection. The
    // panel is drawn again when the new total arrives, so each removal waits
    // for it before the next card is looked up.
    for (let i = 0; i < HOSTILE.length; i++) {
      const card = await byAttribute(page, '.selected-item-card', 'data-path', docs + '/' + HOSTILE[i][0]);
      await (await card.$('.btn-remove-selected')).click();
      assert.deepEqual(await page.evaluate(() => Array.from(selectedSources)), HOSTILE.slice(i + 1).map(([n]) => docs + '/' + n));
      if (i + 1 < HOSTILE.length) await settled(page, server, HOSTILE.length + i + 1);
    }
    await page.waitForFunction(() => document.getElementById('stat-source-count').textContent === '0 items selected');
    assert.deepEqual(await page.evaluate(() => [typeof window.pwned, typeof window.pwned2]), ['undefined', 'undefined']);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('ticks and unticks send the selection and its exceptions, and the banner shows the real total', async () => {
  const h = await openNativePage({ home });
  try {
    const { page, server } = h;
    const all = HOSTILE.reduce((sum, [, size]) => sum + size, 0) + 29;  // report.tmp is excluded by *.tmp
    const bobs = docs + '/' + HOSTILE[0][0];
    await (await byAttribute(page, '.tree-node-row', 'data-node-path', docs)).click();
    await page.waitForFunction((d) => findTreeNode(sourceTreeItems, d).children !== null, docs);

    await clickBox(page, docs);
    let args = await settled(page, server, 1);
    assert.deepEqual(args, { paths: [docs], exclusions: DEFAULT_PATTERNS });
    assert.deepEqual(await banner(page), ['1 source(s) selected (' + (HOSTILE.length + 1) + ' files)', all + ' B total']);
    assert.equal(await (await (await byAttribute(page, '.tree-node-row', 'data-node-path', docs)).$('.tree-node-checkbox')).getAttribute('data-state'), 'checked');

    // Unticking a folder inside records an exception of the ticked folder.
    await clickBox(page, bobs);
    args = await settled(page, server, 2);
    assert.deepEqual(args, { paths: [docs], exclusions: DEFAULT_PATTERNS.concat([bobs]) });
    assert.deepEqual(await banner(page), ['1 source(s) selected (' + HOSTILE.length + ' files)', (all - 5) + ' B total']);
    const states = await page.evaluate((paths) => paths.map((p) => {
      const row = Array.from(document.querySelectorAll('.tree-node-row')).find((r) => r.dataset.nodePath === p);
      const box = row.querySelector('.tree-node-checkbox');
      return [box.dataset.state, box.checked, box.indeterminate, row.classList.contains('tree-node-deselected')];
    }), [docs, bobs, docs + '/notes.txt']);
    assert.deepEqual(states, [['indeterminate', false, true, false], ['unchecked', false, false, true], ['checked', true, false, false]]);
    // The card's size is the effective one, asked with the same exclusions.
    await page.waitForFunction((t) => document.querySelector('.selected-item-badge').textContent === t, (all - 5) + ' B');
    assert.deepEqual(await page.evaluate(() => [document.querySelector('.selected-item-badge').className,
      document.querySelector('.selected-item-badge').title]), ['selected-item-badge badge-filtered', 'Effective size (some subfolders deselected)']);
    assert.deepEqual(server.callsOf('get_path_size').pop().args, { path: docs, exclusions: DEFAULT_PATTERNS.concat([bobs]) });

    // Ticking it again removes the exception; a click on a file row ticks the file.
    await clickBox(page, bobs);
    args = await settled(page, server, 3);
    assert.deepEqual(args, { paths: [docs], exclusions: DEFAULT_PATTERNS });
    await clickBox(page, docs);
    await settled(page, server, 3);
    assert.deepEqual(await banner(page), ['0 items selected', '0 B total']);
    await (await byAttribute(page, '.tree-node-row', 'data-node-path', docs + '/notes.txt')).click();
    args = await settled(page, server, 4);
    assert.deepEqual(args, { paths: [docs + '/notes.txt'], exclusions: DEFAULT_PATTERNS });
    assert.deepEqual(await banner(page), ['1 source(s) selected (1 files)', '29 B total']);

    // A failing size calculation shows the page's estimate.
    await page.evaluate(() => { window.__kovaTest.failCommands.calculate_selection_size = 'boom'; });
    await clickBox(page, home + '/Desktop');
    await clickBox(page, home + '/Music');
    await page.waitForFunction(() => document.getElementById('stat-source-count').textContent.startsWith('3 '));
    assert.deepEqual(await banner(page), ['3 source(s) selected (3 files)', '3 MB total']);
    assert.equal(await page.textContent('#panel-selected-bytes'), '3 MB');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('a card\'s size follows its unticked sub-folders: ticked again, the whole size again', async () => {
  const h = await openNativePage({ home });
  try {
    const { page, server } = h;
    const all = HOSTILE.reduce((sum, [, size]) => sum + size, 0) + 29;
    const bobs = docs + '/' + HOSTILE[0][0];
    const badge = () => page.evaluate(() => {
      const b = document.querySelector('.selected-item-badge');
      return [b.textContent, b.className, b.title];
    });
    const badgeReads = (text) => page.waitForFunction((t) => document.querySelector('.selected-item-badge').textContent === t, text);
    await (await byAttribute(page, '.tree-node-row', 'data-node-path', docs)).click();
    await page.waitForFunction((d) => findTreeNode(sourceTreeItems, d).children !== null, docs);
    await clickBox(page, docs);
    await settled(page, server, 1);
    await badgeReads(all + ' B');
    await clickBox(page, bobs);
    await settled(page, server, 2);
    await badgeReads((all - 5) + ' B');
    await clickBox(page, bobs);
    await settled(page, server, 3);
    // No request is pending that could still change it: the whole size, as a total.
    await server.answered('get_path_size', server.callsOf('get_path_size').length);
    assert.deepEqual(await badge(), [all + ' B', 'selected-item-badge', 'Total size']);
    assert.deepEqual(await banner(page), ['1 source(s) selected (' + (HOSTILE.length + 1) + ' files)', all + ' B total']);
    // Unticked once more, the size without it is known already.
    await clickBox(page, bobs);
    await settled(page, server, 4);
    assert.deepEqual(await badge(), [(all - 5) + ' B', 'selected-item-badge badge-filtered', 'Effective size (some subfolders deselected)']);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

// Every drawn row as the markup of a full drawing would give it.
// Folder sizes follow the names: waits until every listed folder shows its size.
const foldersSized = (page) => page.waitForFunction(() => {
  const unsized = (nodes) => (nodes || []).some((n) => (n.is_dir && !n.formatted_size) || unsized(n.children));
  return !sourceTreeItems.some((root) => unsized(root.children));
});

const drawnRows = (page) => page.evaluate(() => Array.from(document.querySelectorAll('.tree-node-row')).map((row) => {
  const box = row.querySelector('.tree-node-checkbox');
  const badge = row.querySelector('.tree-node-badge');
  return [row.dataset.nodePath, row.className, box.dataset.state, box.checked, box.indeterminate, box.defaultChecked,
    row.querySelector('.tree-node-title').title, badge ? badge.textContent : null];
}));

test('a folder of many entries: redraws of states alone match a full drawing, and a filter leaves no empty room', async () => {
  const bigHome = fs.mkdtempSync(path.join(os.tmpdir(), 'kova-page-many-'));
  const entries = { 'entry-003': { 'inner.txt': 'i' } };
  for (let i = 0; i < 250; i++) if (i !== 3) entries['entry-' + String(i).padStart(3, '0') + '.txt'] = 'x'.repeat(i % 7);
  writeTree(bigHome, { Documents: { many: entries } });
  const many = bigHome + '/Documents/many';
  const folder = many + '/entry-003';
  const h = await openNativePage({ home: bigHome });
  try {
    const { page, server } = h;
    for (const open of [bigHome + '/Documents', many, folder]) {
      await (await byAttribute(page, '.tree-node-row', 'data-node-path', open)).click();
      await page.waitForFunction((p) => findTreeNode(sourceTreeItems, p).children !== null, open);
    }
    await foldersSized(page);
    const sized = async (n) => {
      await server.answered('calculate_selection_size', n);
      await page.waitForFunction(() => !/Calculating/.test(document.getElementById('stat-source-bytes').textContent));
    };
    // Tick the folder, untick one folder in it, then click a box below that
    // exception: the click flips the box, the selection does not change.
    await clickBox(page, many);
    await sized(1);
    await clickBox(page, folder);
    await sized(2);
    const kept = await byAttribute(page, '.tree-node-row', 'data-node-path', many + '/entry-249.txt');
    await clickBox(page, folder + '/inner.txt');
    await sized(3);
    const afterTicks = await drawnRows(page);
    // These redraws changed states alone, so the rows were kept ...
    assert.equal(await kept.evaluate((row) => row.isConnected), true);
    assert.deepEqual(afterTicks.filter((r) => r[0] === folder + '/inner.txt')[0].slice(2, 6), ['unchecked', false, false, false]);
    // ... and they are what a full drawing gives.
    await page.evaluate(() => { document.getElementById('tree-root-container').textContent = ''; renderTreeItems(); });
    assert.equal(await kept.evaluate((row) => row.isConnected), false);
    assert.deepEqual(await drawnRows(page), afterTicks);
    assert.equal(afterTicks.length, await page.evaluate(() => document.querySelectorAll('.tree-node-group').length));

    // A filter that keeps one deep row hides the chunks of rows it emptied at
    // once, and clearing it gives them their room back.
    const heights = await page.evaluate(() => {
      const container = document.getElementById('tree-root-container');
      filterTreeNodes('INNER');
      const filtered = [container.scrollHeight, container.clientHeight];
      clearTreeFilter();
      return filtered.concat([container.scrollHeight]);
    });
    assert.ok(heights[0] <= heights[1], 'filtered: ' + heights);
    assert.ok(heights[2] >= 250 * 30, 'cleared: ' + heights);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
    fs.rmSync(bigHome, { recursive: true, force: true });
  }
});

test('the bridge streams native events to the listeners of the page', async () => {
  const h = await openNativePage({ home });
  const target = fs.mkdtempSync(path.join(os.tmpdir(), 'kova-page-restore-'));
  try {
    const { page } = h;
    const outcome = await page.evaluate(async ({ source, dest }) => {
      const seen = [];
      let finished;
      const done = new Promise((resolve) => { finished = resolve; });
      const unlisten = await window.kova.event.listen('backup-progress', (e) => {
        seen.push(e.payload);
        if (e.payload.is_finished) finished();
      });
      const summary = await invoke('run_sync', { sourceDir: source, destDir: dest, mode: 'SafeBackup',
        missingPolicy: 'RestoreToDestination', exclusions: [] });
      await done;
      await unlisten();
      return { summary, seen };
    }, { source: home + '/Music', dest: target });
    assert.equal(outcome.summary.success, true);
    assert.equal(outcome.summary.files_copied, 1);
    assert.ok(outcome.seen.length >= 2, JSON.stringify(outcome.seen));
    assert.equal(outcome.seen[outcome.seen.length - 1].is_finished, true);
    assert.equal(fs.readFileSync(path.join(target, 'song.txt'), 'utf8'), 's'.repeat(31));
  } finally {
    await h.close();
    fs.rmSync(target, { recursive: true, force: true });
  }
});

test('leaving: a restore or no wizard run exits at once, a wizard run asks first', async () => {
  const h = await openNativePage({ home });
  try {
    const { page, server, harness } = h;
    await server.requested('folder_sizes');  // the last call of the page's start
    const after = server.calls.length;
    await page.evaluate(() => { isBackupRunning = true; window.__kovaTest.confirmAnswers.push(false); });
    await page.evaluate(() => windowClose());
    assert.equal(await page.evaluate(() => window.__kovaTest.questions.join('\n--\n')),
      '⚠️ Warning: A backup process is currently in progress!\n\nClosing the software now will cancel and stop the active backup.\n\n' +
      'Are you sure you want to cancel the backup and exit?');
    assert.deepEqual(server.calls.slice(after).map((c) => c.cmd), []);

    await page.evaluate(() => { window.__kovaTest.confirmAnswers.push(true); });
    await page.evaluate(() => windowClose());
    assert.deepEqual(server.calls.slice(after).map((c) => c.cmd), ['cancel_sync', 'exit_app']);
    assert.equal(await harness.exited, 0);
  } finally {
    await h.close();
  }
});

test('leaving while no wizard run is in progress asks nothing', async () => {
  const h = await openNativePage({ home });
  try {
    const { page, server, harness } = h;
    await server.requested('folder_sizes');  // the last call of the page's start
    const after = server.calls.length;
    await page.evaluate(() => windowClose());
    assert.deepEqual(await page.evaluate(() => window.__kovaTest.questions), []);
    assert.deepEqual(server.calls.slice(after).map((c) => c.cmd), ['exit_app']);
    assert.equal(await harness.exited, 0);
  } finally {
    await h.close();
  }
});
