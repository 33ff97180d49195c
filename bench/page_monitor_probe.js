// Measurements run inside the page (Chromium or the real window), shared by
// bench/page_monitor_bench.js and bench/page_monitor_window_bench.py. Defines
// window.kovaMonitorProbe; every function resolves with plain figures.
(function () {
  'use strict';

  // Records the longest gap between two frames the page drew while it runs:
  // the time a user's click or a repaint had to wait at most.
  function frameWatch() {
    let last = performance.now();
    let longest = 0;
    let frames = 0;
    let running = true;
    function tick(now) {
      longest = Math.max(longest, now - last);
      last = now;
      frames++;
      if (running) requestAnimationFrame(tick);
    }
    requestAnimationFrame(tick);
    return function stop() {
      running = false;
      return { longestFrameGapMs: Math.max(longest, performance.now() - last), frames: frames };
    };
  }

  function nextFrame() {
    return new Promise(function (resolve) { requestAnimationFrame(function () { resolve(performance.now()); }); });
  }

  // Lets the page render and take input between two deliveries, unthrottled.
  function yieldToPage() {
    return new Promise(function (resolve) {
      const channel = new MessageChannel();
      channel.port1.onmessage = function () { resolve(); };
      channel.port2.postMessage(null);
    });
  }

  // The monitor shown as a run's start shows it.
  function showMonitor() {
    goToStep(6);
    resetMonitor();
  }

  // Counts the flushes of the monitor (one per delivered batch) and the
  // longest time the page's own code spent on one batch: from its first
  // event's handler to the end of its flush.
  function countFlushes() {
    const flush = window.flushMonitor;
    const update = window.onProgressUpdate;
    const counter = { flushes: 0, longestPageWorkMs: 0 };
    let batchStart = null;
    window.onProgressUpdate = function (progress) {
      if (batchStart === null) batchStart = performance.now();
      return update(progress);
    };
    window.flushMonitor = function () {
      counter.flushes++;
      const result = flush();
      if (batchStart !== null) counter.longestPageWorkMs = Math.max(counter.longestPageWorkMs, performance.now() - batchStart);
      batchStart = null;
      return result;
    };
    counter.restore = function () {
      window.flushMonitor = flush;
      window.onProgressUpdate = update;
    };
    return counter;
  }

  function monitorState() {
    const text = function (id) { return document.getElementById(id).textContent; };
    return { feedLines: feedRows.count(), madeLines: document.querySelectorAll('#live-activity-viewport .feed-line').length,
      count: text('feed-entry-count'), percent: text('live-percent-num'), files: text('stat-files-processed'), current: text('live-current-file') };
  }

  // A payload shaped like the engine's: a relative path and a message naming it.
  function progressPayload(i, count) {
    const file = 'Projects/kova-backup/src/module-' + (i % 97) + '/component-' + i + '.tsx';
    return { current_file: file, files_completed: i + 1, total_files: count, bytes_completed: (i + 1) * 4096,
      total_bytes: count * 4096, percent: 100 * (i + 1) / count, speed_mb_s: 12.5, is_finished: i + 1 === count,
      message: 'New file to back up: ' + file };
  }

  // `count` events arriving at `rate` a second, handed to the bridge as the
  // window's event hub does: at each turn of the page, everything that
  // arrived since the last one as one batch; the page renders between turns.
  async function syntheticProgress(count, rate) {
    showMonitor();
    const events = new Array(count);
    for (let i = 0; i < count; i++) events[i] = JSON.stringify(['backup-progress', progressPayload(i, count)]);
    await nextFrame();
    const counter = countFlushes();
    const stop = frameWatch();
    const started = performance.now();
    let longestBatch = 0;
    let largestBatch = 0;
    let sent = 0;
    while (sent < count) {
      const arrived = Math.min(count, Math.max(sent + 1, Math.floor((performance.now() - started) / 1000 * rate)));
      const text = '[' + events.slice(sent, arrived).join(',') + ']';
      const t = performance.now();
      window.kova.__deliver(text);
      await null;  // the batch's flush runs as a microtask
      longestBatch = Math.max(longestBatch, performance.now() - t);
      largestBatch = Math.max(largestBatch, arrived - sent);
      sent = arrived;
      await yieldToPage();
    }
    const applied = performance.now() - started;
    const painted = (await nextFrame()) - started;
    counter.restore();
    return Object.assign({ events: count, rate: rate, appliedMs: applied, paintedMs: painted, longestBatchMs: longestBatch,
      largestBatch: largestBatch, flushes: counter.flushes, longestPageWorkMs: counter.longestPageWorkMs }, stop(), monitorState());
  }

  // `count` events from the native side (the window's burst command, from a
  // worker thread, batched by the window's event hub).
  async function nativeBurst(count) {
    showMonitor();
    await nextFrame();
    const counter = countFlushes();
    let finished;
    const done = new Promise(function (resolve) { finished = resolve; });
    const unlisten = await window.kova.event.listen('backup-progress', function (e) {
      // The page's own listener came first; its flush is queued before this.
      if (e.payload.is_finished) queueMicrotask(function () { finished(performance.now()); });
    });
    const stop = frameWatch();
    const started = performance.now();
    await window.kova.invoke('plugin:test.emit_burst', { event: 'backup-progress', count: count });
    const applied = (await done) - started;
    const painted = (await nextFrame()) - started;
    await unlisten();
    counter.restore();
    return Object.assign({ events: count, appliedMs: applied, paintedMs: painted, flushes: counter.flushes,
      longestPageWorkMs: counter.longestPageWorkMs }, stop(), monitorState());
  }

  // A dry-run table of `count` rows drawn into the preview dialog: the
  // drawing with the layout it forces, and the time to the next frame.
  async function dryRunTable(count) {
    const items = new Array(count);
    let bytes = 0;
    for (let i = 0; i < count; i++) {
      const path = 'Projects/kova-backup/src/module-' + (i % 97) + '/component-' + i + '.tsx';
      items[i] = { relative_path: path, source_path: '/home/user/' + path, dest_path: '/media/usb/KovaBackup/' + path,
        action: i % 10 === 0 ? 'UpdateModified' : 'CopyNew', size_bytes: 1000 + i, reason: i % 10 === 0 ? 'Source is newer' : 'New file to back up' };
      bytes += 1000 + i;
    }
    const plan = { items: items, total_files_to_copy: count, total_bytes_to_copy: bytes, total_files_to_delete: 0, total_bytes_to_delete: 0 };
    openPreviewModal();
    await nextFrame();
    const started = performance.now();
    renderPreviewTable(plan);
    void document.getElementById('preview-table-body').offsetHeight;
    const drawn = performance.now() - started;
    const painted = (await nextFrame()) - started;
    // Every item is a row of the table; rows are made as they come into view.
    const rows = previewRows.count();
    // To the far end: groups drawn for the first time take their real
    // height, so the end moves until every group on the way has been drawn.
    const wrap = document.querySelector('.preview-table-wrap');
    const inView = function () {
      const lastRow = document.querySelector('#preview-table-body .row-group:last-child .preview-row:last-child');
      if (!lastRow) return false;
      const row = lastRow.getBoundingClientRect();
      const box = wrap.getBoundingClientRect();
      return row.height > 0 && row.bottom <= box.bottom + 1 && row.top >= box.top;
    };
    const scrollStart = performance.now();
    for (let tries = 0; tries < 10 && !inView(); tries++) {
      wrap.scrollTop = wrap.scrollHeight;
      await nextFrame();
      await nextFrame();
    }
    const scrolledMs = performance.now() - scrollStart;
    const shown = inView();
    closePreviewModal();
    return { rows: rows, drawnMs: drawn, paintedMs: painted, scrollToEndMs: scrolledMs, lastRowShown: shown };
  }

  window.kovaMonitorProbe = { syntheticProgress: syntheticProgress, nativeBurst: nativeBurst, dryRunTable: dryRunTable };
})();
