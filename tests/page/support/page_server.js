// A loopback HTTP server for page tests: serves ui/ as the window serves it
// (query strings ignored, content type by extension) and, when given a
// harness, carries the page's calls to it and streams its events back:
//   POST /__kova/invoke  {cmd, args} or {cmd, bytes: true}  ->  {ok: value} or {err: text}
//   GET  /__kova/events               ->  server-sent events, one [name, payload] each
// Every call is recorded in `calls` ({cmd, args, outcome}) in the order it
// arrived; `outcome` is filled in when the harness has answered.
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
  const stopEvents = harness
    ? harness.onEvent((name, payload) => {
      const line = 'data: ' + JSON.stringify([name, payload]) + '\n\n';
      for (const stream of streams) stream.write(line);
    })
    : () => {};

  const server = http.createServer(async (request, response) => {
    if (harness && request.method === 'POST' && request.url === '/__kova/invoke') {
      const { cmd, args, bytes } = JSON.parse(await readBody(request));
      const call = { cmd, args, outcome: null };
      calls.push(call);
      const outcome = await harness.call(cmd, args, { bytes: !!bytes });
      call.outcome = outcome;
      response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(outcome));
      return;
    }
    if (harness && request.method === 'GET' && request.url === '/__kova/events') {
      response.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      response.write(': connected\n\n');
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
    async close() {
      stopEvents();
      for (const stream of streams) stream.end();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    }
  };
}

module.exports = { startPageServer, UI_ROOT };
