#!/usr/bin/env node
// The web build's benchmark: the game's page beside a plain SDL program built and served the
// same way (bench/web_ref.cpp), both in Debian's Chromium, headless. For each it measures the
// time from the page's navigation to the menu picture on the canvas (the page's canvas
// updates are timed and fingerprinted as they happen), the intervals between the display's
// canvas updates while a ball falls (the game) or a band moves (the reference), the game's
// display-thread ticks from its tick log, and the download (wasm, JS and data, gzip -9).
// Prints each goal with PASS or FAIL.
// Usage: node bench/web_bench.js GAME_FOLDER REFERENCE_FOLDER [LOADS]
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const puppeteer = require('../tests/web/node_modules/puppeteer-core');
const { serve } = require('../tools/web_server.js');

const [gameDir, refDir, loadsArg] = process.argv.slice(2);
if (!gameDir || !refDir) {
  console.error('usage: web_bench.js GAME_FOLDER REFERENCE_FOLDER [LOADS]');
  process.exit(2);
}
const loads = Number(loadsArg || 5);

// Every canvas update, with its time and a fingerprint of its pixels, kept in the page.
function watchCanvas() {
  window.pellixPuts = [];
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (image, ...rest) {
    const words = new Uint32Array(image.data.buffer);
    let h = 2166136261;
    for (let i = 0; i < words.length; i += 7) h = Math.imul(h ^ words[i], 16777619);
    window.pellixPuts.push({ t: performance.now(), h: h >>> 0 });
    return put.call(this, image, ...rest);
  };
}

const median = (v) => { const s = [...v].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const quantile = (v, q) => { const s = [...v].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(q * s.length))]; };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function serveFolder(folder) {
  return new Promise((resolve) => { const s = serve(folder, 0, (address) => resolve({ address, s })); });
}

// Loads the page `loads` times; each time the moment the menu was first on the canvas: the
// first update whose pixels are the menu's (menuHash; for the game, the picture its canvas
// settles on while nothing is pressed).
async function timeToMenu(browser, address, menuHash) {
  const times = [];
  let hash = menuHash;
  for (let i = 0; i < loads; ++i) {
    const page = await browser.newPage();
    await page.setViewport({ width: 800, height: 600 });
    await page.evaluateOnNewDocument(watchCanvas);
    await page.goto(address);
    await page.waitForFunction(() => window.pellixPuts && window.pellixPuts.length > 0, { timeout: 60000 });
    await sleep(1500);
    const puts = await page.evaluate(() => window.pellixPuts);
    if (menuHash === undefined) hash = puts[puts.length - 1].h;
    const first = puts.find((p) => p.h === hash);
    if (!first) throw new Error(`${address}: the menu never showed`);
    times.push(first.t);
    await page.close();
    await sleep(500);  // the closed tab's hold on the game (one tab at a time) is let go
  }
  return { times, hash };
}

// The intervals between canvas updates over `seconds` while the picture changes every frame.
async function presentIntervals(page, seconds) {
  await page.evaluate(() => { window.pellixPuts.length = 0; });
  await sleep(seconds * 1000);
  const puts = await page.evaluate(() => window.pellixPuts);
  const intervals = [];
  for (let i = 1; i < puts.length; ++i) intervals.push(puts[i].t - puts[i - 1].t);
  return intervals;
}

function download(folder, files) {
  const sizes = {};
  for (const f of files) {
    const file = path.join(folder, f);
    sizes[f] = fs.existsSync(file) ? zlib.gzipSync(fs.readFileSync(file), { level: 9 }).length : 0;
  }
  return sizes;
}

function mouse(cdp, type, x, y) {
  return cdp.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons: type === 'mouseReleased' ? 0 : 1, clickCount: 1 });
}

(async () => {
  const game = await serveFolder(gameDir);
  const ref = await serveFolder(refDir);
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: process.env.PELLIX_CHROMIUM || '/usr/bin/chromium',
    headless: true, userDataDir: fs.mkdtempSync(path.join(os.tmpdir(), 'pellix-bench-')), args });
  let failed = false;
  const goal = (ok, text) => { console.log(`${ok ? 'PASS' : 'FAIL'}  ${text}`); if (!ok) failed = true; };
  try {
    console.log(`load before: ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}`);
    const gameRun = await timeToMenu(browser, game.address);
    const gameMenu = gameRun.times;
    const refMenu = (await timeToMenu(browser, ref.address + 'ref.html', gameRun.hash)).times;
    console.log(`menu on screen after load (median of ${loads}): game ${median(gameMenu).toFixed(0)} ms ` +
      `[${gameMenu.map((t) => t.toFixed(0)).join(' ')}], plain SDL ${median(refMenu).toFixed(0)} ms ` +
      `[${refMenu.map((t) => t.toFixed(0)).join(' ')}]`);
    goal(median(gameMenu) <= 1.5 * median(refMenu), 'the menu within 1.5 x the plain SDL program\'s first picture');

    // The game: Play pressed, a life started; its ball falls for about two seconds.
    const page = await browser.newPage();
    await page.setViewport({ width: 800, height: 600 });
    await page.evaluateOnNewDocument(watchCanvas);
    await page.goto(game.address);
    await sleep(2000);
    const cdp = await page.createCDPSession();
    await mouse(cdp, 'mousePressed', 80 + 326, 100 + 186);
    await sleep(300);
    await mouse(cdp, 'mouseReleased', 80 + 326, 100 + 186);
    await sleep(300);
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key: ' ', code: 'Space', text: ' ', windowsVirtualKeyCode: 32 });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: ' ', code: 'Space', windowsVirtualKeyCode: 32 });
    await sleep(100);
    const gamePresents = await presentIntervals(page, 1.8);
    // The game ended (Escape after another key) writes its display thread's tick log.
    for (let i = 0; i < 50 && await page.evaluate(() => document.getElementById('note').hidden); ++i) {
      for (const [key, code, vk] of [['a', 'KeyA', 65], ['Escape', 'Escape', 27]])
        await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key, code, windowsVirtualKeyCode: vk, text: key === 'a' ? 'a' : undefined });
      await sleep(200);
    }
    const log = await page.evaluate(() => { try { return FS.readFile('/pellix/ticks.log', { encoding: 'utf8' }); } catch (e) { return ''; } });
    await page.close();
    const woke = log.split('\n').slice(1).filter((l) => l).map((l) => Number(l.split(' ')[0]) / 1e6);
    const gameTicks = [];
    for (let i = 1; i < woke.length; ++i) gameTicks.push(woke[i] - woke[i - 1]);
    if (gameTicks.length < 100) throw new Error(`the game wrote no tick log (${woke.length} ticks)`);
    const refPage = await browser.newPage();
    await refPage.evaluateOnNewDocument(watchCanvas);
    await refPage.goto(ref.address + 'ref.html');
    await sleep(1000);
    const refTicks = await presentIntervals(refPage, 1.8);
    await refPage.close();
    const show = (v) => `median ${median(v).toFixed(2)} ms, p99 ${quantile(v, 0.99).toFixed(2)} ms, max ${Math.max(...v).toFixed(2)} ms over ${v.length}`;
    console.log(`display thread's ticks (menu and play): game ${show(gameTicks)}`);
    console.log(`canvas updates in play: game ${show(gamePresents)}; plain SDL ${show(refTicks)} ` +
      '(a tick with no new frame updates nothing)');
    goal(Math.abs(median(gameTicks) - 10) <= 0.2, 'ticks\' median within 0.2 ms of 10 ms');
    goal(quantile(gameTicks, 0.99) < 12, 'ticks\' p99 under 12 ms');

    const gameSizes = download(gameDir, ['pellix.wasm', 'pellix.js', 'pellix.worker.js', 'pellix.data']);
    const refSizes = download(refDir, ['web_ref.wasm', 'web_ref.js', 'web_ref.worker.js', 'web_ref.data']);
    const kb = (n) => (n / 1024).toFixed(0) + ' KB';
    const list = (s) => Object.entries(s).map(([f, n]) => `${f} ${kb(n)}`).join(', ');
    console.log(`download, gzip -9: game ${list(gameSizes)}; plain SDL ${list(refSizes)}`);
    const code = gameSizes['pellix.wasm'] + gameSizes['pellix.js'] + gameSizes['pellix.worker.js'];
    goal(code < 400 * 1024, `wasm + JS ${kb(code)}, under 400 KB`);
    console.log(`load after: ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}`);
  } finally {
    await browser.close();
    game.s.close();
    ref.s.close();
  }
  process.exit(failed ? 1 : 0);
})();
