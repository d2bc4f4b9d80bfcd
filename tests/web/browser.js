// What the browser tests share: the page served by tools/web_server.js, Debian's Chromium
// driven over the DevTools protocol (puppeteer-core), trusted input events, and screenshots
// of the canvas read back as pictures to compare pixel by pixel.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const puppeteer = require('puppeteer-core');
const { serve } = require('../../tools/web_server.js');

// Where the page and the expected pictures are: PELLIX_WEB_DIR (the page's folder) and
// PELLIX_WEB_PICTURES (web_pictures' output), as ./test sets them.
const pageDir = process.env.PELLIX_WEB_DIR;
const picturesDir = process.env.PELLIX_WEB_PICTURES;
if (!pageDir || !picturesDir) throw new Error('PELLIX_WEB_DIR and PELLIX_WEB_PICTURES must name the page and the pictures');

// Generous limits: a busy machine builds and tests other things beside this.
const pictureTimeout = 15000;
const lifeTimeout = 40000;

// ---------------------------------------------------------------- pictures

// A picture: width x height pixels as 0xRRGGBB numbers, row by row.
function picture(width, height, pixels) { return { width, height, pixels }; }

// Decodes an 8-bit RGB or RGBA PNG without interlacing (what Chromium and the project's PNG
// writer make).
function decodePng(buffer) {
  let at = 8, width = 0, height = 0, type = 0;
  const data = [];
  while (at < buffer.length) {
    const length = buffer.readUInt32BE(at);
    const kind = buffer.toString('latin1', at + 4, at + 8);
    const body = buffer.subarray(at + 8, at + 8 + length);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      type = body[9];
      if (body[8] !== 8 || body[12] !== 0 || (type !== 2 && type !== 6)) throw new Error('unsupported PNG');
    } else if (kind === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const bpp = type === 6 ? 4 : 3, stride = width * bpp;
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = rows.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; ++i) {
      const a = i >= bpp ? out[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
      let v = src[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[i] = v & 0xff;
    }
  }
  const pixels = new Array(width * height);
  for (let i = 0; i < width * height; ++i)
    pixels[i] = (rows[i * bpp] << 16) | (rows[i * bpp + 1] << 8) | rows[i * bpp + 2];
  return picture(width, height, pixels);
}

function expected(name) { return decodePng(fs.readFileSync(path.join(picturesDir, name + '.png'))); }

// The scripted game's name and record bytes (see web_pictures.cpp).
function scriptedGame() { return JSON.parse(fs.readFileSync(path.join(picturesDir, 'game.json'), 'utf8')); }

function crop(p, x0, y0, w, h) {
  const pixels = [];
  for (let y = y0; y < y0 + h; ++y)
    for (let x = x0; x < x0 + w; ++x) pixels.push(p.pixels[y * p.width + x]);
  return picture(w, h, pixels);
}

// '' when equal, else what differs (the size, or the count and the first few pixels).
function difference(actual, wanted) {
  if (actual.width !== wanted.width || actual.height !== wanted.height)
    return `size ${actual.width}x${actual.height}, expected ${wanted.width}x${wanted.height}`;
  const listed = [];
  let count = 0;
  for (let i = 0; i < wanted.pixels.length; ++i) {
    if (actual.pixels[i] === wanted.pixels[i]) continue;
    if (++count <= 5) listed.push(`(${i % wanted.width},${Math.floor(i / wanted.width)}) ` +
      `${actual.pixels[i].toString(16)} not ${wanted.pixels[i].toString(16)}`);
  }
  return count ? `${count} pixels differ: ${listed.join(', ')}` : '';
}

function equal(a, b) { return difference(a, b) === ''; }

// The top of the ball sprite drawn with its top-left corner at column x in p, or -1: the
// sprite's opaque pixels (all but the key 0xFF00FF) must all be there.
function ballRow(p, sprite, x, fromRow) {
  for (let y = fromRow; y + sprite.height <= p.height; ++y) {
    let fits = true;
    for (let j = 0; j < sprite.height && fits; ++j)
      for (let i = 0; i < sprite.width && fits; ++i) {
        const s = sprite.pixels[j * sprite.width + i];
        if (s !== 0xff00ff && p.pixels[(y + j) * p.width + x + i] !== s) fits = false;
      }
    if (fits) return y;
  }
  return -1;
}

// ---------------------------------------------------------------- the browser

function serveThePage() {
  return new Promise((resolve) => {
    const server = serve(pageDir, 0, (address) => resolve({ address, close: () => server.close() }));
  });
}

// Debian's Chromium, headless, with a profile of its own (kept in `profile` across launches
// when given, so that a restart keeps the page's storage). The flags keep it from reaching
// out to the network; as root it needs --no-sandbox, which a user's run does not pass.
// With `window` ({width, height, screenWidth, screenHeight}) the pages take the browser
// window's size instead of a fixed viewport, so that full screen changes it.
async function launch(profile, window) {
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-features=Translate,MediaRouter',
    '--autoplay-policy=no-user-gesture-required'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  if (window) args.push(`--window-size=${window.width},${window.height}`, `--screen-info={${window.screenWidth}x${window.screenHeight}}`);
  return puppeteer.launch({
    defaultViewport: window ? null : undefined,
    executablePath: process.env.PELLIX_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    userDataDir: profile,
    args,
    protocolTimeout: 120000,
  });
}

function newProfile() { return fs.mkdtempSync(path.join(os.tmpdir(), 'pellix-browser-')); }

// A tab at the given viewport size, with what the page says to its console kept.
async function openTab(browser, address, width = 800, height = 600) {
  const page = await browser.newPage();
  page.messages = [];
  page.on('console', (m) => page.messages.push(m.text()));
  page.on('pageerror', (e) => page.messages.push('error: ' + e.message));
  if (width) await page.setViewport({ width, height });
  page.cdp = await page.createCDPSession();
  if (address) await page.goto(address);
  return page;
}

// The canvas's place on the page in CSS pixels and the whole device pixels per picture pixel.
async function canvasBox(page) {
  return page.evaluate(() => {
    const c = document.getElementById('canvas'), r = c.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height, canvasWidth: c.width, canvasHeight: c.height };
  });
}

// What canvasShot throws for a canvas whose blocks are not of one colour each.
class NotWholePixels extends Error {}

// A screenshot of the canvas as the page shows it, read back at one pixel per picture pixel
// (the centre of each scaled block); null while the canvas is not on the page. Every pixel
// of each block must be the same, as a whole-pixel nearest-neighbour scale makes them.
async function canvasShot(page) {
  const box = await canvasBox(page);
  if (box.width < 1) return null;
  const shot = decodePng(Buffer.from(await page.screenshot({ type: 'png', clip: box, captureBeyondViewport: false })));
  const scale = shot.width / box.canvasWidth;
  const pixels = new Array(box.canvasWidth * box.canvasHeight);
  for (let y = 0; y < box.canvasHeight; ++y)
    for (let x = 0; x < box.canvasWidth; ++x) {
      const v = shot.pixels[Math.floor((y + 0.5) * scale) * shot.width + Math.floor((x + 0.5) * scale)];
      pixels[y * box.canvasWidth + x] = v;
      if (Number.isInteger(scale)) {
        for (let j = 0; j < scale; ++j)
          for (let i = 0; i < scale; ++i)
            if (shot.pixels[(y * scale + j) * shot.width + x * scale + i] !== v)
              throw new NotWholePixels(`the canvas is not scaled by whole pixels at (${x},${y})`);
      }
    }
  const p = picture(box.canvasWidth, box.canvasHeight, pixels);
  p.scale = scale;
  return p;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Takes screenshots until one satisfies accept (given the picture), or timeout ms pass;
// resolves to that picture or to null.
async function waitForShot(page, accept, timeout = pictureTimeout) {
  const end = Date.now() + timeout;
  for (;;) {
    let shot = null;
    try {
      shot = await canvasShot(page);
    } catch (e) {
      // A page being laid out again (after a reload, at a new size) may be caught between
      // two scales for a frame; only a scale that stays off until the time is up fails.
      if (!(e instanceof NotWholePixels) || Date.now() > end) throw e;
    }
    if (shot && accept(shot)) return shot;
    if (Date.now() > end) return null;
    await sleep(20);
  }
}

// Resolves to '' once the canvas shows `wanted`, else to what the last screenshot differed in.
async function waitForPicture(page, wanted, timeout = pictureTimeout) {
  let last = 'no screenshot';
  const shot = await waitForShot(page, (p) => (last = difference(p, wanted)) === '', timeout);
  return shot ? '' : last;
}

// Waits until fn() in the page gives a true value.
async function waitInPage(page, fn, arg, timeout = pictureTimeout) {
  await page.waitForFunction(fn, { timeout, polling: 20 }, arg);
}

// ---------------------------------------------------------------- trusted input

// Page coordinates of framebuffer pixel (x, y): its centre, at the canvas's scale.
async function pageAt(page, x, y) {
  const box = await canvasBox(page);
  const k = box.width / box.canvasWidth;
  return { x: box.x + (x + 0.5) * k, y: box.y + (y + 0.5) * k };
}

async function mouse(page, type, x, y, button = 'left') {
  const at = await pageAt(page, x, y);
  await page.cdp.send('Input.dispatchMouseEvent', {
    type, x: at.x, y: at.y, button, buttons: type === 'mouseReleased' || button === 'none' ? 0 : 1, clickCount: 1,
  });
}

async function click(page, x, y) {
  await mouse(page, 'mouseMoved', x, y, 'none');
  await mouse(page, 'mousePressed', x, y);
  await mouse(page, 'mouseReleased', x, y);
}

async function touch(page, type, x, y) {
  const at = await pageAt(page, x, y);
  await page.cdp.send('Input.dispatchTouchEvent', {
    type, touchPoints: type === 'touchEnd' ? [] : [{ x: at.x, y: at.y, id: 1 }],
  });
}

// Keys without a character of their own, as the browser names them.
const namedKeys = {
  Enter: { code: 'Enter', vk: 13, text: '\r' },
  Backspace: { code: 'Backspace', vk: 8 },
  Escape: { code: 'Escape', vk: 27 },
  ' ': { code: 'Space', vk: 32, text: ' ' },
};

// One key pressed and released; a character key carries the character the player's layout
// gives it, as the browser reports it. modifiers: 1 Alt, 2 Ctrl, 4 Meta, 8 Shift.
async function key(page, name, modifiers = 0) {
  const named = namedKeys[name];
  const text = named ? named.text : name;
  const code = named ? named.code : (/^[a-z]$/i.test(name) ? 'Key' + name.toUpperCase() : '');
  const vk = named ? named.vk : (/^[a-z]$/i.test(name) ? name.toUpperCase().charCodeAt(0) : 0);
  const down = { type: text && !(modifiers & 1) ? 'keyDown' : 'rawKeyDown', key: name, code, modifiers,
    windowsVirtualKeyCode: vk, nativeVirtualKeyCode: vk };
  if (text && !(modifiers & 1)) { down.text = text; down.unmodifiedText = text; }
  await page.cdp.send('Input.dispatchKeyEvent', down);
  await page.cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: name, code, modifiers,
    windowsVirtualKeyCode: vk, nativeVirtualKeyCode: vk });
}

async function type(page, text) {
  for (const c of text) await key(page, c);
}

module.exports = {
  pictureTimeout, lifeTimeout, decodePng, expected, scriptedGame, crop, difference, equal, ballRow,
  serveThePage, launch, newProfile, openTab, canvasBox, canvasShot, waitForShot, waitForPicture,
  waitInPage, sleep, mouse, click, touch, key, type,
};
