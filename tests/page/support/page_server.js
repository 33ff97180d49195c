// A loopback HTTP server for page tests: serves ui/ as the window serves it
// (query strings ignored, content type by extension) and, when given a
// harness, carries the page's calls to it and streams its events back:
//   POST /__kova/invoke  {cmd, args} or {cmd, bytes: true}  ->  {ok: value} or {err: text}, and `events`
//   GET  /__kova/events               ->  server-sent events: first a `hello` with the number of
//                                         events so far, then one [name, payload, number] each
// Events are numbered from 1 in the order the harness wrote them; a reply's
// `events` is the number written before it, so the page's channel can hold a
// reply back until those events have reached the page, as the window does
// (a run's progress events arrive before its reply).
// Every call is recorded in `calls` ({cmd, args, outcome}) in the order it
// arrived; `outcome` is filled in when the harness has answered, and
// `answered(cmd, count)` resolves with the count-th call of cmd once it has;
// `requested(cmd, count)` once that call has been handed to the harness.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const UI_ROOT = path.resolve(__dirname, '../../../ui');

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.svg': 'image/svg+xml'
};

function readBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    request.on('data', (c) => chunks.push(c));
    request.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    request.on('error', reject);
  });
}

function serveFile(root, urlPath, response) {
  let relative = decodeURIComponent(urlPath.split(/[?#]/)[0]);
  if (relative === '/' || relative === '') relative = '/index.html';
  const file = path.resolve(root, '.' + relative);
  if (!file.startsWith(root + path.sep)) {
    response.writeHead(404).end();
    return;
  }
  fs.readFile(file, (err, bytes) => {
    if (err) {
      response.writeHead(404).end();
      return;
    }
    const type = CONTENT_TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
    response.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' }).end(bytes);
  });
}

async function startPageServer({ root = UI_ROOT, harness = null } = {}) {
  const calls = [];
  const streams = new Set();
  let answerWaiters = [];
  const nthCall = (cmd, count) => calls.filter((c) => c.cmd === cmd)[count - 1] || null;
  const nthAnswered = (cmd, count) => {
    const call = nthCall(cmd, count);
    return call && call.outcome ? call : null;
  };
  let requestWaiters = [];
  let eventCount = 0;
  const stopEvents = harness
    ? harness.onEvent((name, payload) => {
      eventCount++;
      const line = 'data: ' + JSON.stringify([name, payload, eventCount]) + '\n\n';
      for (const stream of streams) stream.write(line);
    })
    : () => {};

  const server = http.createServer(async (request, response) => {
    if (harness && request.method === 'POST' && request.url === '/__kova/invoke') {
      const { cmd, args, bytes } = JSON.parse(await readBody(request));
      const call = { cmd, args, outcome: null };
      calls.push(call);
      const sent = harness.call(cmd, args, { bytes: !!bytes });
      requestWaiters = requestWaiters.filter((waiter) => {
        const found = nthCall(waiter.cmd, waiter.count);
        if (found) waiter.resolve(found);
        return !found;
      });
      const outcome = await sent;
      const eventsBefore = eventCount;
      call.outcome = outcome;
      answerWaiters = answerWaiters.filter((waiter) => {
        const found = nthAnswered(waiter.cmd, waiter.count);
        if (found) waiter.resolve(found);
        return !found;
      });
      response.writeHead(200, { 'Content-Type': 'application/json' })
        .end(JSON.stringify(Object.assign({ events: eventsBefore }, outcome)));
      return;
    }
    if (harness && request.method === 'GET' && request.url === '/__kova/events') {
      response.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      response.write('event: hello\ndata: ' + eventCount + '\n\n');
      streams.add(response);
      request.on('close', () => streams.delete(response));
      return;
    }
    if (request.method !== 'GET') {
      response.writeHead(405).end();
      return;
    }
    serveFile(root, request.url, response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: 'http://127.0.0.1:' + port + '/',
    calls,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    requested: (cmd, count = 1) => new Promise((resolve) => {
      const found = nthCall(cmd, count);
      if (found) resolve(found);
      else requestWaiters.push({ cmd, count, resolve });
    }),
    answered: (cmd, count = 1) => new Promise((resolve) => {
      const found = nthAnswered(cmd, count);
      if (found) resolve(found);
      else answerWaiters.push({ cmd, count, resolve });
    }),
    async close() {
      stopEvents();
      for (const stream of streams) stream.end();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    }
  };
}

module.exports = { startPageServer, UI_ROOT };
