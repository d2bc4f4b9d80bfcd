// The web build in Debian's Chromium: the page, a whole game played with trusted input
// events, the records kept in the browser's storage, touches, full screen and two tabs.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const b = require('./browser.js');

const title = 'Glimmerock: Pellix!';
const menu = b.expected('menu');
const sprite = b.expected('sprite');
const courts = { 3: b.expected('court3'), 2: b.expected('court2'), 1: b.expected('court1') };
const game = b.scriptedGame();
// Framebuffer pixels inside the menu's bands (see game/menu.h) and where a life's ball starts.
const playBand = { x: 326, y: 186 }, recordsBand = { x: 326, y: 218 };
const start = { x: 292, y: 96 };
// A life without kicks lasts 231 frames, 230 of them paced to at least 10 ms.
const shortestLifeMs = 2300;

// `base` with the ball sprite drawn at each of `balls` in turn, its key colour left out.
function withBalls(base, balls) {
  const pixels = base.pixels.slice();
  for (const { x, y } of balls)
    for (let j = 0; j < sprite.height; ++j)
      for (let i = 0; i < sprite.width; ++i) {
        const s = sprite.pixels[j * sprite.width + i];
        if (s !== 0xff00ff && y + j < base.height && x + i < base.width) pixels[(y + j) * base.width + x + i] = s;
      }
  return { width: base.width, height: base.height, pixels };
}

// Holds the left button on framebuffer pixel (x, y) until the canvas shows `wanted` (the
// game reads the button's state, so a press must last until it is seen).
async function holdUntil(page, x, y, wanted) {
  await b.mouse(page, 'mouseMoved', x, y, 'none');
  await b.mouse(page, 'mousePressed', x, y);
  const shown = await b.waitForPicture(page, wanted);
  await b.mouse(page, 'mouseReleased', x, y);
  return shown;
}

// A key pressed again until the canvas shows `wanted`, for screens that wait for a key and
// might miss one pressed while they are being drawn.
async function keyUntil(page, name, wanted) {
  for (let tries = 0; tries < 5; ++tries) {
    await b.key(page, name);
    if ((await b.waitForPicture(page, wanted, 3000)) === '') return '';
  }
  return b.waitForPicture(page, wanted, 0);
}

async function openGame(browser, address, width, height) {
  const page = await b.openTab(browser, address, width, height);
  assert.equal(await b.waitForPicture(page, menu), '', 'the menu');
  return page;
}

// Puts `hex` into the records in the browser's storage, through the page's own file system,
// and reloads, so that the game starts with them.
async function seedRecords(page, hex) {
  await page.evaluate(async (bytes) => {
    const saves = Module.pellixSaves;
    FS.writeFile('/records/High.scr', Uint8Array.from(bytes.match(/../g), (h) => parseInt(h, 16)));
    Module.pellixSaveRecords();
    while (Module.pellixSaves === saves) await new Promise((r) => setTimeout(r, 10));
  }, hex);
  await page.reload();
  assert.equal(await b.waitForPicture(page, menu), '', 'the menu after the reload');
}

async function recordBytes(page) {
  return page.evaluate(() => {
    try {
      return Array.from(FS.readFile('/records/High.scr'), (v) => v.toString(16).padStart(2, '0')).join('');
    } catch (e) {
      return null;
    }
  });
}

let server;
test.before(async () => { server = await b.serveThePage(); });
test.after(() => server.close());

test('the page shows the menu pixel for pixel, scaled by whole pixels, with the title', async () => {
  const browser = await b.launch(b.newProfile());
  try {
    // 800 x 600 holds the picture once, 1400 x 900 twice, black around it either way.
    for (const [width, height, scale] of [[800, 600, 1], [1400, 900, 2]]) {
      const page = await openGame(browser, server.address, width, height);
      assert.equal(await page.title(), title);
      const shot = await b.canvasShot(page);
      assert.equal(shot.scale, scale, `at ${width} x ${height}`);
      const box = await b.canvasBox(page);
      assert.equal(box.x, (width - 640 * scale) / 2);
      assert.equal(box.y, (height - 400 * scale) / 2);
      const corner = b.crop(await pageShot(page), 0, 0, 4, 4);
      assert.ok(corner.pixels.every((v) => v === 0), 'black around the canvas');
      assert.equal(await page.evaluate(() => document.getElementById('note').hidden), true);
      assert.deepEqual(page.messages.filter((m) => m.startsWith('error')), []);
      await page.close();
    }
  } finally {
    await browser.close();
  }
});

// The whole page as a picture, for what lies around the canvas.
async function pageShot(page) {
  return b.decodePng(Buffer.from(await page.screenshot({ type: 'png' })));
}

test('a press lands on the framebuffer pixel under it at any scale of the page', async () => {
  const browser = await b.launch(b.newProfile());
  try {
    // Twice, once and seven eighths (a window narrower than the picture) of the picture.
    for (const [width, height, scale] of [[1400, 900, 2], [800, 600, 1], [560, 400, 0.875]]) {
      // The menu seen at scale 1 first: at a fraction of a pixel the canvas cannot equal it.
      const page = await openGame(browser, server.address);
      await page.setViewport({ width, height });
      await b.waitInPage(page, (w) => document.getElementById('canvas').getBoundingClientRect().width === w, 640 * scale);
      // Just left of the Play band nothing happens; on its first column play starts.
      await b.mouse(page, 'mouseMoved', 247, playBand.y, 'none');
      await b.mouse(page, 'mousePressed', 247, playBand.y);
      await b.sleep(300);
      await b.mouse(page, 'mouseReleased', 247, playBand.y);
      await page.setViewport({ width: 800, height: 600 });
      assert.equal(await b.waitForPicture(page, menu), '', `still the menu at ${width} x ${height}`);
      await page.setViewport({ width, height });
      await b.waitInPage(page, (w) => document.getElementById('canvas').getBoundingClientRect().width === w, 640 * scale);
      await b.mouse(page, 'mouseMoved', 248, playBand.y, 'none');
      await b.mouse(page, 'mousePressed', 248, playBand.y);
      await b.sleep(300);
      await b.mouse(page, 'mouseReleased', 248, playBand.y);
      // Seen at scale 1, whatever the scale was.
      await page.setViewport({ width: 800, height: 600 });
      assert.equal(await b.waitForPicture(page, withBalls(courts[3], [start])), '', `at ${width} x ${height}`);
      await page.close();
    }
  } finally {
    await browser.close();
  }
});

test('without threads the page says so in one line and does not start the game', async () => {
  const browser = await b.launch(b.newProfile());
  try {
    // Opened as a file, the page has no cross-origin isolation and so no shared memory.
    const page = await b.openTab(browser, 'file://' + path.resolve(process.env.PELLIX_WEB_DIR, 'index.html'));
    const note = await page.evaluate(() => {
      const n = document.getElementById('note');
      return n.hidden ? '' : n.textContent;
    });
    assert.match(note, /needs threads/);
    assert.equal(note.includes('\n'), false);
    assert.equal(await page.title(), 'Pellix');
  } finally {
    await browser.close();
  }
});

test('a whole game without kicks, the name typed, the records saved and kept', async () => {
  const profile = b.newProfile();
  let browser = await b.launch(profile);
  try {
    let page = await openGame(browser, server.address);
    await seedRecords(page, game.seed_hex);
    assert.equal(await holdUntil(page, recordsBand.x, recordsBand.y, b.expected('records_before')), '',
      'the seeded records read at start');
    assert.equal(await keyUntil(page, ' ', menu), '');

    assert.equal(await holdUntil(page, playBand.x, playBand.y, withBalls(courts[3], [start])), '', 'the court');
    let lying = null;
    for (const lives of [3, 2, 1]) {
      const began = Date.now();
      await b.key(page, ' ');
      // The ball falls straight down at its column, never rising.
      let lowest = start.y;
      const fallen = await b.waitForShot(page, (shot) => {
        const y = b.ballRow(shot, sprite, start.x, 16);
        if (y >= 0) {
          assert.ok(y >= lowest, `the ball rose from ${lowest} to ${y}`);
          lowest = y;
        }
        return y >= 250;
      }, b.lifeTimeout);
      assert.ok(fallen, `life ${4 - lives}: the ball never fell to row 250`);
      if (lives > 1) {
        // The next life waits with the lost ball lying where it sank and one life less.
        const top = start.y + sprite.height;
        const next = withBalls(courts[lives - 1], [start]);
        const shot = await b.waitForShot(page, (s) => b.equal(b.crop(s, 0, 0, 640, top), b.crop(next, 0, 0, 640, top)) &&
          b.ballRow(s, sprite, start.x, top) >= 0, b.lifeTimeout);
        assert.ok(shot, `life ${4 - lives} never ended`);
        const y = b.ballRow(shot, sprite, start.x, top);
        assert.ok(y > 330 - sprite.height && y <= 340, `the ball lies at row ${y}`);
        if (lying) assert.equal(y, lying.y, 'every life ends with the ball at the same place');
        lying = { x: start.x, y };
        assert.equal(await b.waitForPicture(page, withBalls(courts[lives - 1], [lying, start])), '');
      } else {
        assert.equal(await b.waitForPicture(page, b.expected('gameover'), b.lifeTimeout), '', 'the game-over picture');
      }
      assert.ok(Date.now() - began >= shortestLifeMs, `life ${4 - lives} lasted ${Date.now() - began} ms`);
    }

    // The name, with a non-ASCII letter and a comma kept by its quotes.
    assert.equal(await keyUntil(page, ' ', b.expected('prompt')), '', 'the name prompt');
    assert.equal(await recordBytes(page), game.seed_hex, 'nothing saved before the name is in');
    await b.type(page, game.typed);
    assert.equal(await b.waitForPicture(page, b.expected('name')), '', 'the typed name');
    const saves = await page.evaluate(() => Module.pellixSaves);
    await b.key(page, 'Enter');
    const after = b.expected('records_after');
    assert.equal(await b.waitForPicture(page, after), '', 'the record screen');
    assert.equal(await recordBytes(page), game.saved_hex, 'High.scr as the Linux build writes it');
    await b.waitInPage(page, (n) => Module.pellixSaves > n, saves);
    assert.equal(await keyUntil(page, ' ', menu), '');

    // Kept across a reload, a closed tab and a restart of the browser.
    await page.reload();
    assert.equal(await b.waitForPicture(page, menu), '');
    assert.equal(await holdUntil(page, recordsBand.x, recordsBand.y, after), '', 'after a reload');
    await page.close();
    page = await openGame(browser, server.address);
    assert.equal(await holdUntil(page, recordsBand.x, recordsBand.y, after), '', 'in a new tab');
    await browser.close();
    browser = await b.launch(profile);
    page = await openGame(browser, server.address);
    assert.equal(await holdUntil(page, recordsBand.x, recordsBand.y, after), '', 'after a restart');
    assert.equal(await recordBytes(page), game.saved_hex);
    // The replaced file keeps the seeded file's permissions.
    assert.equal(await page.evaluate(() => FS.stat('/records/High.scr').mode & 0o777), 0o666);
  } finally {
    await browser.close();
  }
});

// The ball anywhere below the status line, or null.
function ballAt(shot) {
  for (let x = 0; x + sprite.width <= shot.width; ++x) {
    const y = b.ballRow(shot, sprite, x, 16);
    if (y >= 0) return { x, y };
  }
  return null;
}

// Waits until the life in play is lost: the next life's court waits for its key, or the
// game-over picture shows after the last.
async function lifeLost(page, lives) {
  if (lives === 1) return b.waitForPicture(page, b.expected('gameover'), b.lifeTimeout);
  const top = start.y + sprite.height;
  const next = b.crop(withBalls(courts[lives - 1], [start]), 0, 0, 640, top);
  const shot = await b.waitForShot(page, (s) => b.equal(b.crop(s, 0, 0, 640, top), next), b.lifeTimeout);
  return shot ? '' : `life ${4 - lives} never ended`;
}

test('a tap on the ball kicks it, at twice the scale; the first save makes a readable file', async () => {
  const browser = await b.launch(b.newProfile());
  try {
    const page = await openGame(browser, server.address, 1400, 900);
    assert.equal((await b.canvasShot(page)).scale, 2);
    assert.equal(await recordBytes(page), null, 'no records yet');
    assert.equal(await holdUntil(page, playBand.x, playBand.y, withBalls(courts[3], [start])), '');
    await b.key(page, ' ');
    // Once the ball is in the lower court, a short touch on its middle, a little below its
    // centre where it is falling to.
    const low = await b.waitForShot(page, (s) => (ballAt(s) || { y: 0 }).y >= 200, b.lifeTimeout);
    assert.ok(low, 'the ball never fell to row 200');
    const before = ballAt(low);
    await b.touch(page, 'touchStart', before.x + 23, before.y + 30);
    await b.sleep(100);
    await b.touch(page, 'touchEnd', before.x + 23, before.y + 30);
    const risen = await b.waitForShot(page, (s) => {
      const ball = ballAt(s);
      return ball && ball.y < before.y - 40;
    }, b.pictureTimeout);
    assert.ok(risen, `the ball did not rise after the tap at row ${before.y}`);
    for (const lives of [3, 2, 1]) {
      if (lives < 3) await b.key(page, ' ');
      assert.equal(await lifeLost(page, lives), '');
    }
    // No name: the records are saved all the same, in a new file.
    assert.equal(await keyUntil(page, ' ', b.expected('prompt')), '');
    const saves = await page.evaluate(() => Module.pellixSaves);
    await b.key(page, 'Enter');
    await b.waitInPage(page, (n) => Module.pellixSaves > n, saves);
    const shown = await b.canvasShot(page);
    assert.equal(await page.evaluate(() => FS.stat('/records/High.scr').mode & 0o777), 0o644);
    const bytes = await recordBytes(page);
    await page.reload();
    assert.equal(await b.waitForPicture(page, menu), '');
    assert.equal(await recordBytes(page), bytes);
    assert.equal(await holdUntil(page, recordsBand.x, recordsBand.y, shown), '', 'the new file read back');
  } finally {
    await browser.close();
  }
});

test('Alt+Enter makes the page full screen, scaled by whole pixels, and back', async () => {
  const browser = await b.launch(b.newProfile(), { width: 1000, height: 600, screenWidth: 1600, screenHeight: 1000 });
  try {
    const page = await openGame(browser, server.address, null);
    const windowed = await b.canvasBox(page);
    assert.equal((await b.canvasShot(page)).scale, 1);
    await b.key(page, 'Enter', 1);
    await b.waitInPage(page, () => document.fullscreenElement === document.getElementById('stage'));
    // The screen holds the picture twice over (1600 x 1000).
    await b.waitInPage(page, () => document.getElementById('canvas').getBoundingClientRect().width === 1280);
    assert.deepEqual(await b.canvasBox(page), { x: 160, y: 100, width: 1280, height: 800, canvasWidth: 640, canvasHeight: 400 });
    assert.equal(await b.waitForPicture(page, menu), '', 'the menu in full screen');
    assert.equal((await b.canvasShot(page)).scale, 2);
    await b.key(page, 'Enter', 1);
    await b.waitInPage(page, () => document.fullscreenElement === null);
    await b.waitInPage(page, (w) => document.getElementById('canvas').getBoundingClientRect().width === w, windowed.width);
    assert.deepEqual(await b.canvasBox(page), windowed);
    assert.equal(await b.waitForPicture(page, menu), '', 'the menu after full screen');
    // The game took Alt+Enter as a system key: the menu still works, and so do clicks
    // mapped to the framebuffer at the new scale.
    assert.equal(await holdUntil(page, playBand.x, playBand.y, withBalls(courts[3], [start])), '');
  } finally {
    await browser.close();
  }
});

test('a second tab waits while the game plays in the first, then starts with its records', async () => {
  const browser = await b.launch(b.newProfile());
  try {
    const first = await openGame(browser, server.address);
    await seedRecords(first, game.seed_hex);
    const second = await b.openTab(browser, server.address);
    await b.waitInPage(second, () => !document.getElementById('note').hidden);
    assert.match(await second.evaluate(() => document.getElementById('note').textContent), /already open in another tab/);
    assert.equal(await second.title(), 'Pellix', 'the game has not started there');
    assert.equal(await second.evaluate(() => typeof FS), 'undefined');
    await first.close();
    assert.equal(await b.waitForPicture(second, menu), '', 'the second tab starts');
    assert.equal(await second.evaluate(() => document.getElementById('note').hidden), true);
    assert.equal(await holdUntil(second, recordsBand.x, recordsBand.y, b.expected('records_before')), '');
  } finally {
    await browser.close();
  }
});
