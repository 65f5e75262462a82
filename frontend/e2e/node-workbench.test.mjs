// The workbench's crop overlay and trim bar on the node test page, with recording
// props and WebM clips made by ffmpeg.
import { after, before, describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { launchBrowser, serveDist } from './support/browser.mjs';
import { makeClip, serveMedia, tempDir } from './support/mediaFixtures.mjs';
import { pollUntil } from './support/poll.mjs';
import { buildNodeHarness, HARNESS_PATH } from './node-harness/build.mjs';

let server;
let media;
let browser;

before(async () => {
  const dir = tempDir();
  makeClip(dir, 'bars.webm', { source: 'testsrc', seconds: 3 });
  makeClip(dir, 'red.webm', { source: 'color=c=red', seconds: 3 });
  makeClip(dir, 'blue.webm', { source: 'color=c=blue', seconds: 3 });
  [server, media, browser] = await Promise.all([buildNodeHarness().then((d) => serveDist(d)), serveMedia(dir, { slowMs: 2500 }), launchBrowser()]);
});
after(async () => {
  await browser?.close();
  await server?.close();
  await media?.close();
});

async function open(view, props = {}, query = '') {
  const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(`${server.url}${HARNESS_PATH}?view=${view}&props=${encodeURIComponent(JSON.stringify(props))}${query}`);
  return { page, errors, close: () => context.close() };
}

const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c.name === n).map((c) => c.args), name);
const clearCalls = (page) => page.evaluate(() => { window.__calls.length = 0; });
const until = (check, what) => pollUntil(check, what, 60_000);

describe('trim bar', () => {
  const trim = (page) => page.getByTestId('video-trim-editor');

  test('before metadata: placeholders, full frame, zero chip and the disabled rules', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { page, errors, close } = await open('trim', { source: `${media.url}/cors/bars.webm`, duration: 0 });
    try {
      await trim(page).waitFor();
      assert.equal(await page.locator('[data-filmstrip-placeholder]').count(), 10);
      const frame = await page.locator('[data-trim-selection]').evaluate((el) => [el.style.left, el.style.width]);
      assert.deepEqual(frame, ['0%', '100%']);
      assert.equal(await page.locator('[data-trim-chip]').textContent(), '00:00.0 – 00:00.0 · 00:00.0');
      for (const [name, disabled] of [['预览片段', true], ['静帧', true], ['生成片段', true], ['还原', false]]) {
        assert.equal(await page.getByRole('button', { name }).isDisabled(), disabled, name);
      }
      assert.notEqual(await trim(page).getAttribute('data-media-control'), null);
      assert.equal(await trim(page).evaluate((el) => getComputedStyle(el).zIndex), '10040');
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  test('after metadata: ten filmstrip frames with real pictures; without CORS only placeholders', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { page, close } = await open('trim', { source: `${media.url}/cors/bars.webm`, duration: 3, endSeconds: 3 });
    try {
      await page.locator('[data-filmstrip-frame]').nth(9).waitFor({ timeout: 60_000 });
      // Each frame is a JPEG whose pixels vary (the test pattern's bars), read back.
      const spreads = await page.$$eval('[data-filmstrip-frame]', (imgs) => imgs.map((img) => {
        const c = document.createElement('canvas');
        c.width = 144; c.height = 81;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        const d = g.getImageData(0, 0, 144, 81).data;
        let lo = 255; let hi = 0;
        for (let i = 0; i < d.length; i += 4) { const v = d[i] + d[i + 1] + d[i + 2]; lo = Math.min(lo, v); hi = Math.max(hi, v); }
        return [img.src.slice(0, 23), img.naturalWidth, img.naturalHeight, hi - lo];
      }));
      assert.equal(spreads.length, 10);
      for (const [prefix, w, h, spread] of spreads) {
        assert.equal(prefix, 'data:image/jpeg;base64,');
        assert.deepEqual([w, h], [144, 81]);
        assert.ok(spread > 200, `frame pixels vary (${spread})`);
      }
    } finally {
      await close();
    }
    const plain = await open('trim', { source: `${media.url}/plain/bars.webm`, duration: 3, endSeconds: 3 });
    try {
      await plain.page.waitForTimeout(2500);
      assert.equal(await plain.page.locator('[data-filmstrip-frame]').count(), 0);
      assert.equal(await plain.page.locator('[data-filmstrip-placeholder]').count(), 10);
      assert.deepEqual(plain.errors, []);
    } finally {
      await plain.close();
    }
  });

  test('a newer source cancels the older run: its frames never show', { timeout: E2E_TIMEOUT_MS }, async () => {
    const asked = media.slow().asked;
    const { page, close } = await open('trim', { source: `${media.url}/slow/red.webm`, duration: 3, endSeconds: 3 });
    try {
      await trim(page).waitFor();
      await until(() => media.slow().asked > asked, 'the red clip asked for');
      await page.evaluate((src) => window.__setProps({ source: src }), `${media.url}/cors/blue.webm`);
      await page.locator('[data-filmstrip-frame]').nth(9).waitFor({ timeout: 60_000 });
      const hues = () => page.$$eval('[data-filmstrip-frame]', (imgs) => imgs.map((img) => {
        const c = document.createElement('canvas');
        c.width = 8; c.height = 8;
        const g = c.getContext('2d');
        g.drawImage(img, 68, 36, 8, 8, 0, 0, 8, 8);
        const [r, , b] = g.getImageData(4, 4, 1, 1).data;
        return b > r ? 'blue' : 'red';
      }));
      assert.deepEqual(await hues(), Array(10).fill('blue'));
      // The slow red clip answers after 2.5 s; its run was cancelled and shows nothing.
      await until(() => media.slow().answered === media.slow().asked, 'the red clip answered');
      await page.waitForTimeout(500);
      assert.deepEqual(await hues(), Array(10).fill('blue'));
    } finally {
      await close();
    }
  });

  test('a handle pressed without moving goes to the pointer and seeks; a track press seeks once', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { page, close } = await open('trim', { duration: 10, startSeconds: 2, endSeconds: 8 });
    try {
      await trim(page).waitFor();
      const track = await page.locator('[data-trim-track]').boundingBox();
      const handle = await page.locator('[data-trim-handle="start"]').boundingBox();
      const x = handle.x + handle.width / 2;
      const y = handle.y + handle.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      const m = ((x - track.x) / track.width) * 10;
      const [[start, end]] = await calls(page, 'onChange');
      assert.ok(Math.abs(start - m) < 0.02, `start ${start} ≈ ${m}`);
      assert.equal(end, 8);
      const seeks = await calls(page, 'onSeek');
      assert.equal(seeks.length, 1, 'the handle press does not also seek through the track');
      assert.ok(Math.abs(seeks[0][0] - m) < 0.02);
      // Moves of the window drive the handle; the start stays 0.1 s before the end.
      await page.mouse.move(track.x + track.width, y);
      const last = (await calls(page, 'onChange')).at(-1);
      assert.ok(Math.abs(last[0] - 7.9) < 1e-9 && last[1] === 8, JSON.stringify(last));
      await page.mouse.up();
      await clearCalls(page);
      await page.mouse.move(track.x + 10, y);
      assert.deepEqual(await calls(page, 'onChange'), [], 'the drag ended with the release');

      // End handle: seeks 0.05 s before the end.
      const endHandle = await page.locator('[data-trim-handle="end"]').boundingBox();
      await page.mouse.move(endHandle.x + endHandle.width / 2, y);
      await page.mouse.down();
      await page.mouse.up();
      const [[s2, e2]] = await calls(page, 'onChange');
      const [[seek2]] = await calls(page, 'onSeek');
      assert.ok(Math.abs(seek2 - Math.max(s2, e2 - 0.05)) < 1e-9);
      await clearCalls(page);

      // A press on the track seeks once; moving while pressed adds nothing.
      await page.mouse.move(track.x + track.width * 0.5, y);
      await page.mouse.down();
      await page.mouse.move(track.x + track.width * 0.6, y);
      await page.mouse.up();
      const trackSeeks = await calls(page, 'onSeek');
      assert.equal(trackSeeks.length, 1);
      assert.ok(Math.abs(trackSeeks[0][0] - 5) < 0.02);
      assert.deepEqual(await calls(page, 'onChange'), []);
    } finally {
      await close();
    }
  });

  test('footer buttons call the host; marks carry their titles; processing disables all', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { page, close } = await open('trim', { duration: 10, startSeconds: 2, endSeconds: 8, stillFrameMarkers: [2.5, 65.3] });
    try {
      await trim(page).waitFor();
      for (const name of ['预览片段', '静帧', '还原', '生成片段', '关闭裁剪']) await page.getByRole('button', { name }).click();
      assert.deepEqual((await page.evaluate(() => window.__calls.map((c) => c.name))), ['onPreview', 'onCreateStillFrame', 'onReset', 'onComplete', 'onClose']);
      assert.deepEqual(await page.$$eval('[data-still-frame-marker]', (els) => els.map((e) => e.title)), ['已导出静帧 00:02.5', '已导出静帧 01:05.3']);
      await page.evaluate(() => window.__setProps({ isProcessing: true }));
      await page.getByText('处理中').waitFor();
      for (const name of ['预览片段', '静帧', '还原', '处理中', '关闭裁剪']) assert.equal(await page.getByRole('button', { name }).isDisabled(), true, name);
    } finally {
      await close();
    }
  });
});

describe('crop overlay', () => {
  const rect = (page) => page.locator('[data-crop-rect]');
  const lastRect = async (page) => (await calls(page, 'onChange')).at(-1)?.[0];
  const near = (a, b) => ['x', 'y', 'width', 'height'].every((k) => Math.abs(a[k] - b[k]) < 1e-6);

  async function startDrag(page) {
    await rect(page).waitFor();
    const box = await rect(page).boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 40, y + 30);
    return { x, y };
  }

  test('a drag reports rectangles; its handles carry their names', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { page, errors, close } = await open('crop');
    try {
      const { x, y } = await startDrag(page);
      // Moved from (0.1, 0.1) by 40/400 and 30/300.
      assert.ok(near(await lastRect(page), { x: 0.2, y: 0.2, width: 0.8, height: 0.8 }), JSON.stringify(await lastRect(page)));
      await page.mouse.move(x - 400, y - 400);
      assert.ok(near(await lastRect(page), { x: 0, y: 0, width: 0.8, height: 0.8 }));
      await page.mouse.up();
      const names = await page.$$eval('[data-crop-handle]', (els) => els.map((e) => [e.getAttribute('aria-label'), getComputedStyle(e).cursor]));
      assert.deepEqual(names, [['调整左上裁切边界', 'nwse-resize'], ['调整右上裁切边界', 'nesw-resize'], ['调整左下裁切边界', 'nesw-resize'], ['调整右下裁切边界', 'nwse-resize']]);
      assert.equal(await page.getByTestId('image-crop-overlay').evaluate((el) => getComputedStyle(el).zIndex), '40');
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  for (const [name, end] of [
    ['Escape', (page) => page.keyboard.press('Escape')],
    ['a lost capture', (page) => page.evaluate(() => {
      const el = document.querySelector('[data-crop-rect]');
      el.releasePointerCapture(1);
    })],
    ['a release outside the window', async (page) => {
      await page.mouse.move(-40, -40);
      await page.mouse.up();
    }],
    ['window blur', (page) => page.evaluate(() => window.dispatchEvent(new Event('blur')))],
  ]) {
    test(`${name} ends the drag and keeps the last rectangle`, { timeout: E2E_TIMEOUT_MS }, async () => {
      const { page, close } = await open('crop');
      try {
        const { x, y } = await startDrag(page);
        await end(page);
        const kept = await lastRect(page);
        await clearCalls(page);
        await page.mouse.move(x + 80, y + 60);
        await page.mouse.move(x + 90, y + 70);
        assert.deepEqual(await calls(page, 'onChange'), [], 'no report after the drag ended');
        assert.deepEqual(await page.evaluate(() => window.__props.rect), kept);
        await page.mouse.up();
      } finally {
        await close();
      }
    });
  }

  test('no key moves the rectangle; a corner resize at a locked ratio', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { page, close } = await open('crop', { aspectRatio: 1 });
    try {
      await rect(page).waitFor();
      await page.getByRole('button', { name: '调整右下裁切边界' }).focus();
      for (const key of ['ArrowRight', 'ArrowDown', 'Enter', ' ', 'Escape']) await page.keyboard.press(key);
      assert.deepEqual(await calls(page, 'onChange'), []);
      // 400 x 300 box at ratio 1: g = 0.75; the corner dragged to the far right is held by the height.
      const handle = await page.getByRole('button', { name: '调整右下裁切边界' }).boundingBox();
      await page.mouse.move(handle.x + 7, handle.y + 7);
      await page.mouse.down();
      await page.mouse.move(handle.x + 300, handle.y + 7);
      await page.mouse.up();
      const got = await lastRect(page);
      assert.ok(Math.abs(got.width / got.height - 0.75) < 1e-6, JSON.stringify(got));
      assert.ok(got.y + got.height <= 1 + 1e-9 && got.x + got.width <= 1 + 1e-9);
    } finally {
      await close();
    }
  });

  test('at a CSS zoom of 2 the reported move is halved', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { page, close } = await open('crop', {}, '&zoom=2');
    try {
      await rect(page).waitFor();
      const box = await rect(page).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      // The rectangle (0.1, 0.1, 0.8, 0.8) has 0.1 of room: 40 screen px over an 800 px box is 0.05.
      await page.mouse.move(box.x + box.width / 2 + 40, box.y + box.height / 2);
      await page.mouse.up();
      const got = await lastRect(page);
      assert.ok(Math.abs(got.x - 0.15) < 1e-6, JSON.stringify(got));
    } finally {
      await close();
    }
  });
});
