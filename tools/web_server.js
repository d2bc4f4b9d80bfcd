#!/usr/bin/env node
// Serves the web build's folder on 127.0.0.1 with the cross-origin isolation headers a page
// with threads needs, and prints the address to open. Files only: no listings, nothing
// outside the folder. Usage: node tools/web_server.js FOLDER [--port N] (0: any free port)
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.data': 'application/octet-stream',
  '.bmp': 'image/bmp',
  '.txt': 'text/plain; charset=utf-8',
};

// Starts serving `folder`; calls ready(address) once listening. Returns the server.
function serve(folder, port, ready) {
  const root = fs.realpathSync(folder);
  const server = http.createServer((request, response) => {
    const headers = {
      'Cross-Origin-Opener-Policy': 'same-origin',
      'Cross-Origin-Embedder-Policy': 'require-corp',
      'Cross-Origin-Resource-Policy': 'same-origin',
      'Cache-Control': 'no-cache',
    };
    const fail = (status, text) => {
      response.writeHead(status, { ...headers, 'Content-Type': 'text/plain; charset=utf-8' });
      response.end(text + '\n');
    };
    if (request.method !== 'GET' && request.method !== 'HEAD') return fail(405, 'only GET and HEAD');
    let name;
    try {
      name = decodeURIComponent(new URL(request.url, 'http://host').pathname);
    } catch (e) {
      return fail(400, 'bad address');
    }
    if (name.endsWith('/')) name += 'index.html';
    const file = path.join(root, path.normalize(name));
    if (file !== root && !file.startsWith(root + path.sep)) return fail(403, 'outside the folder');
    fs.stat(file, (error, stat) => {
      if (error || !stat.isFile()) return fail(404, 'not found');
      headers['Content-Type'] = types[path.extname(file)] || 'application/octet-stream';
      headers['Content-Length'] = stat.size;
      response.writeHead(200, headers);
      if (request.method === 'HEAD') return response.end();
      fs.createReadStream(file).pipe(response);
    });
  });
  server.listen(port, '127.0.0.1', () => ready(`http://127.0.0.1:${server.address().port}/`));
  return server;
}

module.exports = { serve };

if (require.main === module) {
  const args = process.argv.slice(2);
  const at = args.indexOf('--port');
  const port = at >= 0 ? Number(args.splice(at, 2)[1]) : 8080;
  if (args.length !== 1 || !Number.isInteger(port) || port < 0 || port > 65535) {
    console.error('usage: web_server.js FOLDER [--port N]');
    process.exit(2);
  }
  const server = serve(args[0], port, (address) => console.log(`Pellix is served at ${address} (Ctrl+C stops)`));
  server.on('error', (error) => {
    console.error(`web_server.js: cannot serve on 127.0.0.1:${port}: ${error.message}`);
    process.exit(1);
  });
}
