// What the update checker's tests share: the page's clock held still, stored
// preferences before the page starts, the update requests answered inside the
// browser, a count of the checks the page runs, and what the dialog shows.
'use strict';

const MANIFEST = 'https://updates.kovabackup.com/kovabackup/latest.json';
const FALLBACK = 'https://api.github.com/repos/kovabackup/kovabackup/releases/latest';
// The page's clock starts here and stands still until a test moves it. It is
// paused well after its start: time runs between the two calls, and a clock
// cannot be paused in its past.
const CLOCK_START = Date.parse('2025-03-04T05:06:07.000Z');
const PAUSED_AT = CLOCK_START + 10 * 60 * 1000;

async function pauseClock(context) {
  await context.clock.install({ time: CLOCK_START });
  await context.clock.pauseAt(PAUSED_AT);
}

// Local storage values set once, before the first page of the context runs.
async function seedStorage(context, values) {
  await context.addInitScript((entries) => {
    if (window.sessionStorage.getItem('kova-test-storage-set')) return;
    window.sessionStorage.setItem('kova-test-storage-set', '1');
    for (const [key, value] of Object.entries(entries)) window.localStorage.setItem(key, value);
  }, values);
}

// Answers the fallback service's requests (and the update server's, with
// `manifest`) inside the browser: `replies.fallback` / `replies.manifest` are
// {status, body}, {hold: promise, status, body} (answered once it settles) or
// null (the request fails). Each request is recorded in `seen` as [url, accept].
async function answerUpdateRequests(context, { manifest = false } = {}) {
  const replies = { manifest: null, fallback: null };
  const seen = [];
  const ours = (url) => url.href === FALLBACK || (manifest && url.href.split('?')[0] === MANIFEST);
  await context.route(ours, async (route) => {
    const request = route.request();
    seen.push([request.url(), request.headers().accept]);
    const reply = request.url() === FALLBACK ? replies.fallback : replies.manifest;
    if (reply && reply.hold) await reply.hold;
    if (!reply) return route.abort();
    await route.fulfill({ status: reply.status || 200, headers: { 'Access-Control-Allow-Origin': '*' }, contentType: 'application/json',
      body: typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body) });
  });
  return { replies, seen };
}

// Counts the checks the page starts (`started`: [silent, time] each, recorded
// as the call is made) and finishes; `finished(n)` waits for the n-th.
async function watchUpdateChecks(page) {
  await page.evaluate(() => {
    window.__updateChecks = { started: [], finished: 0 };
    const run = runCheckForUpdates;
    runCheckForUpdates = function (silent) {
      window.__updateChecks.started.push([silent, Date.now()]);
      return run(silent);
    };
    const apply = applyUpdateCheckResult;
    applyUpdateCheckResult = function (info, silent) {
      window.__updateChecks.finished++;
      return apply(info, silent);
    };
  });
  return {
    started: () => page.evaluate(() => window.__updateChecks.started),
    finished: (count) => page.waitForFunction((n) => window.__updateChecks.finished === n, count)
  };
}

// What the update dialog, the pill and the bottom bar show.
function updateDialogState(page) {
  return page.evaluate(() => {
    const shown = (id) => !document.getElementById(id).classList.contains('hidden');
    const text = (id) => document.getElementById(id).textContent;
    return {
      open: shown('update-modal'),
      spinner: shown('update-spinner'),
      icon: shown('update-icon-badge') ? text('update-icon-badge') : null,
      headline: text('update-headline'),
      detail: text('update-detail'),
      comparison: shown('update-version-comparison') ? [text('update-curr-badge'), text('update-latest-badge')] : null,
      notes: shown('update-notes-container') ? [text('update-release-date'), text('update-release-notes')] : null,
      progress: shown('update-progress-area')
        ? [text('update-progress-label'), text('update-progress-percent'), document.getElementById('update-progress-fill').style.width,
          text('update-progress-transferred')]
        : null,
      speed: text('update-progress-speed'),
      failed: document.getElementById('update-progress-area').classList.contains('update-progress-failed'),
      buttons: ['btn-update-open-folder', 'btn-download-update', 'btn-install-update'].filter(shown),
      recheckEnabled: !document.getElementById('btn-recheck-update').disabled,
      pill: shown('topbar-update-pill') ? text('topbar-update-pill-text') : null,
      status: text('global-status-text')
    };
  });
}

module.exports = {
  MANIFEST, FALLBACK, CLOCK_START, PAUSED_AT, pauseClock, seedStorage, answerUpdateRequests, watchUpdateChecks, updateDialogState
};
