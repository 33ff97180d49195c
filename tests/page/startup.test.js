// The page's start on the real native side: the tree's names are drawn before
// its folder sizes, which arrive afterwards (each as it is known) and change
// their rows alone; the stored theme is in force before the page's first
// frame, and the window is told the page's background colour.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openNativePage, writeTree, byAttribute } = require('./support');

let home;
test.before(() => {
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'kova-page-start-'));
  writeTree(home, {
    Documents: {
      Small: { 'a.txt': 'a'.repeat(1000) },
      Large: { 'b.bin': 'b'.repeat(2048), Deeper: { 'c.bin': 'c'.repeat(3000) } },
      Empty: {},
      'note.txt': 'n'.repeat(12)
    }
  });
});
test.after(() => fs.rmSync(home, { recursive: true, force: true }));

// Holds the page's calls of `names` from its very start (see the bridge shim).
const holding = (...names) => async (context) => {
  await context.addInitScript((held) => { for (const name of held) window.__kovaTest.holdCommands[name] = true; }, names);
};

// [path, badge text or null] of the drawn rows of the entries of `folder`.
const rowsBelow = (page, folder) => page.evaluate((f) => {
  const group = Array.from(document.querySelectorAll('.tree-node-group')).find((g) => g.dataset.treePath === f);
  return Array.from(group.querySelectorAll(':scope > .tree-sub-container > .tree-node-chunk > .tree-node-group > .tree-node-row'))
    .map((row) => [row.dataset.nodePath, row.querySelector('.tree-node-badge') ? row.querySelector('.tree-node-badge').textContent : null]);
}, folder);

const mark = (page, name) => page.evaluate((n) => performance.getEntriesByName(n).length === 1, name);

test('the names are drawn first; the folder sizes follow and fill in their rows', async () => {
  const h = await openNativePage({ home, prepare: holding('folder_sizes') });
  try {
    const { page, server } = h;
    const first = server.callsOf('list_drives')[0].outcome.ok[0].mount_point.replace(/(.)\/+$/, '$1');
    const listing = server.callsOf('scan_folder')[0].outcome.ok;
    assert.deepEqual(server.callsOf('scan_folder')[0].args, { path: first, depth: 0, sizes: false });
    // Drawn with no size for a folder (a file carries its own), and nothing
    // else asked yet: the sizes wait.
    const drawn = await rowsBelow(page, first);
    assert.deepEqual(drawn, listing.map((e) => [e.path, e.is_dir ? null : e.formatted_size]));
    assert.equal(await mark(page, 'kova-tree-drawn'), true);
    assert.equal(await mark(page, 'kova-tree-sized'), false);
    const held = await page.evaluate(() => window.__kovaTest.held);
    assert.deepEqual(held, [{ cmd: 'folder_sizes', args: { paths: listing.filter((e) => e.is_dir).map((e) => e.path) } }]);

    // Opening a folder lists its names the same way; its sizes are asked for
    // on their own.
    const docs = home + '/Documents';
    await (await byAttribute(page, '.tree-node-row', 'data-node-path', docs)).click();
    await page.waitForFunction(() => window.__kovaTest.held.length === 2);
    assert.deepEqual(await rowsBelow(page, docs), [
      [docs + '/Empty', null], [docs + '/Large', null], [docs + '/Small', null], [docs + '/note.txt', '12 B']]);

    // Let them go: every folder row ends with the size a listing with sizes
    // gives it, and the start's last mark is set.
    await page.evaluate(() => window.__kovaTest.release('folder_sizes'));
    await page.waitForFunction(() => performance.getEntriesByName('kova-tree-sized').length === 1);
    await server.answered('folder_sizes', 2);
    await page.waitForFunction((d) => findTreeNode(sourceTreeItems, d + '/Small').formatted_size !== '', docs);
    assert.deepEqual(await rowsBelow(page, docs), [
      [docs + '/Empty', '0 B'], [docs + '/Large', '4.9 KB'], [docs + '/Small', '1000 B'], [docs + '/note.txt', '12 B']]);
    const sized = (await h.harness.call('scan_folder', { path: docs, depth: 0 })).ok;
    assert.deepEqual(await rowsBelow(page, docs), sized.map((e) => [e.path, e.formatted_size]));
    const startSizes = server.callsOf('folder_sizes')[0].outcome.ok;
    const drive = await rowsBelow(page, first);
    for (const size of startSizes) assert.deepEqual(drive.find((r) => r[0] === size.path), [size.path, size.formatted_size]);
    // A folder with a size is cached for the panel's cards, as a listing's sizes are.
    assert.equal(await page.evaluate((d) => cachedPathSizes.get(d + '/Large'), docs), '4.9 KB');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('a size told as an event changes its row alone, as a full drawing would draw it', async () => {
  const h = await openNativePage({ home, prepare: holding('folder_sizes') });
  try {
    const { page } = h;
    const docs = home + '/Documents';
    await (await byAttribute(page, '.tree-node-row', 'data-node-path', docs)).click();
    await page.waitForFunction((d) => findTreeNode(sourceTreeItems, d).children !== null, docs);
    const row = await byAttribute(page, '.tree-node-row', 'data-node-path', docs + '/Large');
    // As the window delivers native events (the sizes themselves are held):
    // one delivery is put in with one walk of the tree.
    await page.evaluate((p) => {
      const apply = applyFolderSizes;
      window.appliedSizes = [];
      applyFolderSizes = function (sizes) { window.appliedSizes.push(sizes.map((s) => s.path)); apply(sizes); };
      window.kova.__deliver(JSON.stringify([
        ['folder-size', { path: p + '/Large', size: 5048, formatted_size: '4.9 KB' }],
        ['folder-size', { path: p + '/Missing', size: 1, formatted_size: '1 B' }],
        ['folder-size', { path: p + '/Empty/', size: 0, formatted_size: '0 B' }]]));
    }, docs);
    await page.waitForFunction(() => window.appliedSizes.length === 1);
    assert.deepEqual(await page.evaluate(() => window.appliedSizes), [[docs + '/Large', docs + '/Missing', docs + '/Empty/']]);
    assert.equal(await row.evaluate((r) => r.isConnected), true);
    assert.equal(await row.evaluate((r) => r.querySelector('.tree-node-badge').textContent), '4.9 KB');
    const before = await rowsBelow(page, docs);
    // A path as sent (a trailing separator) finds its row; a path not drawn changes nothing.
    assert.deepEqual(before, [[docs + '/Empty', '0 B'], [docs + '/Large', '4.9 KB'], [docs + '/Small', null], [docs + '/note.txt', '12 B']]);
    // A tick afterwards is still a redraw of states alone, and a full drawing
    // gives the same rows.
    await page.evaluate(() => renderTreeItems());
    assert.equal(await row.evaluate((r) => r.isConnected), true);
    await page.evaluate(() => { document.getElementById('tree-root-container').textContent = ''; renderTreeItems(); });
    assert.deepEqual(await rowsBelow(page, docs), before);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('the stored theme is in force before the body is drawn, and the window is told the page\'s colour', async () => {
  // What data-theme holds when the body is first parsed (before the page's
  // scripts run), on each load of this context.
  const watchTheme = async (context) => {
    await context.addInitScript(() => {
      new MutationObserver((changes, observer) => {
        if (!document.body) return;
        window.__themeAtBody = document.documentElement.getAttribute('data-theme');
        observer.disconnect();
      }).observe(document, { childList: true, subtree: true });
    });
  };
  const h = await openNativePage({ home, prepare: watchTheme });
  try {
    const { page } = h;
    assert.equal(await page.evaluate(() => window.__themeAtBody), 'light');
    assert.deepEqual(await page.evaluate(() => window.__kovaTest.backgrounds), ['rgb(248, 250, 252)']);
    await page.evaluate(() => toggleTheme());
    assert.deepEqual(await page.evaluate(() => window.__kovaTest.backgrounds), ['rgb(248, 250, 252)', 'rgb(7, 13, 24)']);

    await page.reload();
    await page.waitForFunction(() => performance.getEntriesByName('kova-tree-drawn').length === 1);
    assert.equal(await page.evaluate(() => window.__themeAtBody), 'dark');
    assert.deepEqual(await page.evaluate(() => window.__kovaTest.backgrounds), ['rgb(7, 13, 24)']);
    // A stored value other than 'dark' is shown light and kept as it is.
    await page.evaluate(() => localStorage.setItem('kova_theme', 'sepia'));
    await page.reload();
    await page.waitForFunction(() => performance.getEntriesByName('kova-tree-drawn').length === 1);
    assert.deepEqual(await page.evaluate(() => [window.__themeAtBody, localStorage.getItem('kova_theme'),
      getComputedStyle(document.body).backgroundColor]), ['sepia', 'sepia', 'rgb(248, 250, 252)']);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});
