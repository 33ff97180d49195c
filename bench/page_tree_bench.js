#!/usr/bin/env node
// Redraws of the source tree in Chromium with a folder of 10,000 entries
// open, on the real native side (kova-harness). Not a test: prints figures.
//
//   node bench/page_tree_bench.js [--entries N] [--rounds R]
//
// Needs the built kova-harness (KOVA_HARNESS, or build/{ci,dev}/...) and
// Debian's chromium. For each round: opening the folder (listing + first
// drawing, and the drawing alone), one redraw of the whole tree, and one tick
// of an entry inside it (selection change, tree and panel drawn). Each figure
// is given twice: up to the layout the drawing forces, and up to the end of
// the next frame (style, layout and paint of what the drawing left for it,
// where rows skipped while out of view cost their checks). The selection's
// size request is not part of a tick's drawing.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const support = require('../tests/page/support');

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 ? Number(process.argv[at + 1]) : fallback;
}

function median(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function main() {
  const entries = option('--entries', 10000);
  const rounds = option('--rounds', 7);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kova-tree-bench-'));
  const big = path.join(home, 'Documents', 'many');
  fs.mkdirSync(big, { recursive: true });
  for (let i = 0; i < entries; i++) {
    const name = 'entry-' + String(i).padStart(5, '0');
    if (i % 10 === 0) fs.mkdirSync(path.join(big, name));
    else fs.writeFileSync(path.join(big, name + '.txt'), 'x'.repeat(i % 97));
  }
  const h = await support.openNativePage({ home });
  try {
    const results = await h.page.evaluate(async ({ big, rounds }) => {
      const container = document.getElementById('tree-root-container');
      const docs = big.slice(0, big.lastIndexOf('/'));
      const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      await toggleFolderExpand(docs);
      await nextFrame();
      const out = { open: [], openFrame: [], openDraw: [], openDrawFrame: [], redraw: [], redrawFrame: [],
        tick: [], tickFrame: [], rows: 0 };
      const draw = renderTreeItems;
      let drawStart = 0;
      for (let r = 0; r < rounds; r++) {
        findTreeNode(sourceTreeItems, big).children = null;
        findTreeNode(sourceTreeItems, big).expanded = false;
        draw();
        await nextFrame();
        // The opening's own drawing, timed from inside toggleFolderExpand.
        renderTreeItems = function () { drawStart = performance.now(); draw(); };
        let t = performance.now();
        await toggleFolderExpand(big);
        renderTreeItems = draw;
        void container.offsetHeight;
        let now = performance.now();
        out.open.push(now - t);
        out.openDraw.push(now - drawStart);
        await nextFrame();
        now = performance.now();
        out.openFrame.push(now - t);
        out.openDrawFrame.push(now - drawStart);

        t = performance.now();
        renderTreeItems();
        void container.offsetHeight;
        out.redraw.push(performance.now() - t);
        await nextFrame();
        out.redrawFrame.push(performance.now() - t);

        const child = findTreeNode(sourceTreeItems, big).children[r * 7 + 1].path;
        t = performance.now();
        applySelectionTransition(child, selectedSources, excludedSubPaths);
        renderTreeItems();
        renderSelectedSourcesPanel();
        void container.offsetHeight;
        out.tick.push(performance.now() - t);
        await nextFrame();
        out.tickFrame.push(performance.now() - t);
      }
      out.rows = container.querySelectorAll('.tree-node-row').length;
      return out;
    }, { big, rounds });
    const listing = [];
    for (let r = 0; r < 3; r++) {
      const t = process.hrtime.bigint();
      await h.harness.call('scan_folder', { path: big, depth: 1 });
      listing.push(Number(process.hrtime.bigint() - t) / 1e6);
    }
    const fmt = (values) => median(values).toFixed(1) + ' ms (min ' + Math.min(...values).toFixed(1) +
      ', max ' + Math.max(...values).toFixed(1) + ')';
    const both = (layout, frame) => fmt(layout) + '; to the next frame ' + fmt(frame);
    console.log('folder of ' + entries + ' entries, ' + results.rows + ' rows drawn, ' + rounds + ' rounds, medians:');
    console.log('  scan_folder alone (native, through the harness): ' + fmt(listing));
    console.log('  open the folder (listing + drawing):              ' + both(results.open, results.openFrame));
    console.log('  its drawing alone:                                ' + both(results.openDraw, results.openDrawFrame));
    console.log('  redraw of the whole tree:                         ' + both(results.redraw, results.redrawFrame));
    console.log('  one tick inside the folder (tree + panel):        ' + both(results.tick, results.tickFrame));
  } finally {
    await h.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
