#!/usr/bin/env node
// The live monitor and the dry-run table in Chromium, on the page with the
// window's bridge (kova-harness behind it). Not a test: prints figures.
//
//   node bench/page_monitor_bench.js [--events 100000] [--rows 100000] [--rounds 3] [--rates 20000,100000,1000000]
//
// Progress: `events` backup-progress events arriving at each rate (events a
// second), handed to the bridge as the window's event hub does: everything
// that arrived since the page's last turn as one batch, the page free to
// render between turns; every event updates the monitor and adds a feed
// line. Figures: time until all are applied and drawn, the longest batch
// and the longest gap between two drawn frames.
// Table: a dry run of `rows` items drawn into the preview dialog.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const support = require('../tests/page/support');

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
}

function median(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const range = (values) => median(values).toFixed(0) + ' ms (min ' + Math.min(...values).toFixed(0) + ', max ' + Math.max(...values).toFixed(0) + ')';

async function main() {
  const events = Number(option('--events', 100000));
  const rows = Number(option('--rows', 100000));
  const rounds = Number(option('--rounds', 3));
  const rates = String(option('--rates', '20000,100000,1000000')).split(',').map(Number);
  const probe = fs.readFileSync(path.join(__dirname, 'page_monitor_probe.js'), 'utf8');
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kova-monitor-bench-'));
  try {
    for (const rate of rates) {
      const results = [];
      for (let r = 0; r < rounds; r++) {
        // A fresh page each round: a feed of 100,000 lines is the page's to keep.
        const h = await support.openNativePage({ home });
        try {
          await h.page.evaluate(probe);
          results.push(await h.page.evaluate(({ events, rate }) => window.kovaMonitorProbe.syntheticProgress(events, rate), { events, rate }));
        } finally {
          await h.close();
        }
      }
      const last = results[results.length - 1];
      if (last.feedLines !== events + 1 || last.count !== (events + 1) + ' operations' || last.percent !== '100%') {
        throw new Error('the monitor did not show every event: ' + JSON.stringify(last));
      }
      console.log(events + ' events arriving at ' + rate + '/s (' + last.flushes + ' batches, the largest ' + last.largestBatch + '), ' +
        rounds + ' rounds, medians:');
      console.log('  applied:                  ' + range(results.map((x) => x.appliedMs)));
      console.log('  applied and drawn:        ' + range(results.map((x) => x.paintedMs)));
      console.log('  longest batch:            ' + range(results.map((x) => x.longestBatchMs)));
      console.log('  longest gap between frames: ' + range(results.map((x) => x.longestFrameGapMs)));
    }
    const tables = [];
    for (let r = 0; r < rounds; r++) {
      const h = await support.openNativePage({ home });
      try {
        await h.page.evaluate(probe);
        tables.push(await h.page.evaluate((rows) => window.kovaMonitorProbe.dryRunTable(rows), rows));
      } finally {
        await h.close();
      }
    }
    if (tables.some((t) => t.rows !== rows || !t.lastRowShown)) throw new Error('the table is incomplete: ' + JSON.stringify(tables));
    console.log('dry-run table of ' + rows + ' rows, ' + rounds + ' rounds, medians:');
    console.log('  drawn (with its layout):  ' + range(tables.map((x) => x.drawnMs)));
    console.log('  to the next frame:        ' + range(tables.map((x) => x.paintedMs)));
    console.log('  scrolled to the last row: ' + range(tables.map((x) => x.scrollToEndMs)));
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
