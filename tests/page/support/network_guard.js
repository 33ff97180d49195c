// Page tests never reach the network. In the browser every request that does
// not go to loopback is aborted; the native side (kova-harness) gets a proxy
// on loopback that refuses every request, so an address outside loopback
// fails at once and is recorded. The page's automatic update check starts
// switched off unless a test asks for it, so no silent check runs in the
// middle of a test about something else.
'use strict';
const http = require('node:http');

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]', '::1']);

function isLoopback(url) {
  return LOOPBACK_HOSTS.has(url.hostname);
}

// Answers every proxy request, tunnel or plain, with 403 and records its target.
async function startRefusingProxy() {
  const refused = [];
  const server = http.createServer((request, response) => {
    refused.push(request.url);
    response.writeHead(403).end();
  });
  server.on('connect', (request, socket) => {
    refused.push(request.url);
    socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = 'http://127.0.0.1:' + server.address().port;
  return {
    url,
    refused,
    // The proxy variables as libcurl reads them; loopback stays direct.
    env: {
      http_proxy: url, https_proxy: url, HTTPS_PROXY: url, all_proxy: url, ALL_PROXY: url,
      no_proxy: '127.0.0.1,localhost,::1', NO_PROXY: '127.0.0.1,localhost,::1'
    },
    async close() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    }
  };
}

async function guardBrowserContext(context, { autoUpdateCheck = false } = {}) {
  await context.route((url) => !isLoopback(url), (route) => route.abort());
  if (!autoUpdateCheck) {
    await context.addInitScript(() => {
      try {
        if (window.localStorage.getItem('kova_auto_check_update') === null) {
          window.localStorage.setItem('kova_auto_check_update', 'false');
        }
      } catch (e) {
        // A page without storage (about:blank) has no checker either.
      }
    });
  }
}

module.exports = { startRefusingProxy, guardBrowserContext, isLoopback };
