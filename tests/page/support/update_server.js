// A loopback update server for page tests: serves manifests and package files
// as each test sets them, records every request, and can hold a package part
// way through so a test sees the download in progress.
//   set(path, {status, body, headers})   a fixed reply (body: string, Buffer or object as JSON)
//   holdPackage(path, bytes, heldAt)     sends `heldAt` bytes, then one byte at a time until
//                                        release() is called, then the rest
'use strict';
const http = require('node:http');

async function startUpdateServer() {
  const replies = new Map();
  const requests = [];
  const trickles = new Set();
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    requests.push({ path: url.pathname, query: Object.fromEntries(url.searchParams), headers: request.headers });
    const reply = replies.get(url.pathname);
    if (!reply) {
      response.writeHead(404).end();
      return;
    }
    if (typeof reply === 'function') {
      reply(request, response);
      return;
    }
    const body = Buffer.isBuffer(reply.body) || typeof reply.body === 'string' ? Buffer.from(reply.body) : Buffer.from(JSON.stringify(reply.body));
    response.writeHead(reply.status || 200, Object.assign({ 'Content-Length': body.length }, reply.headers || {}));
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = 'http://127.0.0.1:' + server.address().port;

  return {
    url,
    requests,
    requestsOf: (path) => requests.filter((r) => r.path === path),
    set(path, reply) { replies.set(path, reply); },
    holdPackage(path, bytes, heldAt) {
      let release;
      const released = new Promise((resolve) => { release = resolve; });
      replies.set(path, (request, response) => {
        response.writeHead(200, { 'Content-Type': 'application/vnd.debian.binary-package', 'Content-Length': bytes.length });
        response.write(bytes.subarray(0, heldAt));
        // The updater reports progress after a block arrives, at most every
        // 100 ms, so single bytes keep arriving until the test has seen one.
        let sent = heldAt;
        const trickle = setInterval(() => {
          if (sent < bytes.length - 1) response.write(bytes.subarray(sent, ++sent));
        }, 20);
        trickles.add(trickle);
        released.then(() => {
          clearInterval(trickle);
          trickles.delete(trickle);
          if (!response.destroyed) response.end(bytes.subarray(sent));
        });
      });
      return { release: () => release() };
    },
    // Connections still open (a package held) are cut, so a download fails.
    async close() {
      for (const trickle of trickles) clearInterval(trickle);
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    }
  };
}

module.exports = { startUpdateServer };
