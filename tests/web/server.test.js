// tools/web_server.js: the isolation headers on every answer, files of its folder only.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { serve } = require('../../tools/web_server.js');

function get(address, name, method = 'GET') {
  return new Promise((resolve, reject) => {
    const url = new URL(address);
    // The name goes out as it is written, ".." included.
    const request = http.request({ host: url.hostname, port: url.port, path: name, method }, (response) => {
      let body = '';
      response.on('data', (d) => (body += d));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body }));
    });
    request.on('error', reject);
    request.end();
  });
}

test('the server sends its folder\'s files with the headers, and nothing else', async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'pellix-serve-'));
  fs.mkdirSync(path.join(root, 'page'));
  fs.writeFileSync(path.join(root, 'page', 'index.html'), '<p>page</p>');
  fs.writeFileSync(path.join(root, 'page', 'pellix.wasm'), 'wasm');
  fs.writeFileSync(path.join(root, 'secret.txt'), 'secret');
  const address = await new Promise((resolve) => { this.server = serve(path.join(root, 'page'), 0, resolve); });
  try {
    const cases = [
      ['/', 200, 'text/html; charset=utf-8', '<p>page</p>'],
      ['/pellix.wasm', 200, 'application/wasm', 'wasm'],
      // A way out of the folder is refused, or normalised away to a name the folder lacks.
      ['/../secret.txt', [403, 404]],
      ['/%2e%2e/secret.txt', [403, 404]],
      ['/..%2fsecret.txt', [403, 404]],
      ['/missing.js', 404],
      ['/%zz', 400],
    ];
    for (const [name, status, type, body] of cases) {
      const r = await get(address, name);
      assert.ok([].concat(status).includes(r.status), `${name}: ${r.status}`);
      assert.equal(r.headers['cross-origin-opener-policy'], 'same-origin', name);
      assert.equal(r.headers['cross-origin-embedder-policy'], 'require-corp', name);
      if (type) assert.equal(r.headers['content-type'], type, name);
      if (body) assert.equal(r.body, body, name);
      assert.equal(r.body.includes('secret'), false, name);
    }
    assert.equal((await get(address, '/', 'POST')).status, 405);
  } finally {
    this.server.close();
  }
});
