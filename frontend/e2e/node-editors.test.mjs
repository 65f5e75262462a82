// The node's editors in the full app with the stand-in bridge: connection handles, media
// upload, the video player with its still frames, and node notes.
import { after, before, describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, serveDist } from './support/browser.mjs';
import { installStandinBridge } from './support/standin-bridge.mjs';
import { until } from './support/canvas.mjs';
import { makeClip, makeTone, serveMedia, tempDir } from './support/mediaFixtures.mjs';
import { buildNodeHarness, HARNESS_PATH } from './node-harness/build.mjs';

let server;
let browser;
let mediaDir;
let media;
let harness;
const clips = {};
before(async () => {
  mediaDir = tempDir('mivo-editors-');
  clips.webm = readFileSync(makeClip(mediaDir, 'clip.webm', { seconds: 10, size: '160x90', rate: 10 }));
  clips.mp4 = readFileSync(makeClip(mediaDir, 'clip.mp4', { seconds: 10, size: '160x90', rate: 10 }));
  [server, browser, media, harness] = await Promise.all([serveDist(), launchBrowser(), serveMedia(mediaDir), buildNodeHarness().then((d) => serveDist(d))]);
});
after(async () => {
  await browser?.close();
  await server?.close();
  await media?.close();
  await harness?.close();
  rmSync(mediaDir, { recursive: true, force: true });
});

async function open(nodes = [], edges = [], { desktop = true, initScript } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const bridge = desktop ? await installStandinBridge(context) : null;
  if (initScript) await context.addInitScript(initScript);
  await context.addInitScript((project) => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    localStorage.setItem(mivoKey('project_data'), JSON.stringify({ 1: project }));
    localStorage.setItem(mivoKey('current_project'), '1');
  }, { nodes, edges, historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(server.url);
  await page.getByTestId('canvas-stage').waitFor();
  await page.waitForFunction(() => document.querySelector('[data-testid="canvas-world"]')?.dataset.pan === '640,400');
  return { context, page, bridge, errors, close: () => context.close() };
}

const nodeSel = (id) => `[data-testid="canvas-node"][data-node-id="${id}"]`;
const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem(mivoKey('project_data')) || '{}')['1'] ?? { nodes: [], edges: [] });
const text = (id, x, y, extra = {}) => ({ id, type: 'text', x, y, width: 320, height: 180, name: id, content: `text ${id}`, ...extra });
/** Selects a node alone by a click on its body. */
async function select(page, id) {
  const box = await page.locator(nodeSel(id)).boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await page.locator(`${nodeSel(id)}[data-selected="true"]`).waitFor();
  return box;
}

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');
const inputOf = (id, type) => `${nodeSel(id)} [data-testid="canvas-node-upload-input-${type}"]`;
const storedNode = async (page, id) => (await stored(page)).nodes.find((n) => n.id === id);
// Records the object addresses the page makes and revokes.
const blobLog = () => {
  window.__blobs = { made: [], revoked: [] };
  const make = URL.createObjectURL.bind(URL);
  const revoke = URL.revokeObjectURL.bind(URL);
  URL.createObjectURL = (b) => {
    const url = make(b);
    window.__blobs.made.push([url, b && b.name]);
    return url;
  };
  URL.revokeObjectURL = (u) => {
    window.__blobs.revoked.push(u);
    return revoke(u);
  };
};
const picture = (id, extra = {}) => ({
  id, type: 'image', x: 0, y: 0, width: 320, height: 180, name: '旧图', content: `data:image/png;base64,${PNG.toString('base64')}`, mediaMimeType: 'image/png',
  mediaCertificationStatus: 'verified', mediaCertificationAssetId: 'asset://old', mediaCertificationProvider: 'p', ...extra,
});

describe('node upload', () => {
  test('the second of two quick uploads wins though the first import ends last; the first blob is revoked', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await open([picture('img')], [], { desktop: false, initScript: blobLog });
    const { page } = app;
    try {
      // The first import is held until the second has landed.
      let letFirstGo;
      const firstHeld = new Promise((ok) => { letFirstGo = ok; });
      await page.route('**/api/beta/assets', async (route) => {
        if (decodeURIComponent(route.request().headers()['x-mivo-file-name'] ?? '') === 'one.png') await firstHeld;
        await route.continue();
      });
      await select(page, 'img');
      const input = page.locator(inputOf('img', 'image'));
      await input.setInputFiles({ name: 'one.png', mimeType: 'image/png', buffer: PNG });
      await until(async () => (await page.evaluate(() => window.__blobs.made.filter(([, n]) => n === 'one.png').length)) > 0, 'the first preview');
      await input.setInputFiles({ name: 'two.png', mimeType: 'image/png', buffer: PNG });
      const second = await until(async () => {
        const n = await storedNode(page, 'img');
        return n && !n.content.startsWith('blob:') && !n.content.startsWith('data:') && n;
      }, 'the imported content');
      // A late import that is not the latest revokes its preview at once and changes nothing;
      // one taken for the latest would change the node first.
      const firstBlob = await page.evaluate(() => window.__blobs.made.find(([, name]) => name === 'one.png')[0]);
      assert.ok(!(await page.evaluate((u) => window.__blobs.revoked.includes(u), firstBlob)), 'the first preview lives while its import is held');
      letFirstGo();
      await until(() => page.evaluate((u) => window.__blobs.revoked.includes(u), firstBlob), 'the first import ends, its preview revoked');
      const n = await storedNode(page, 'img');
      assert.equal(n.content, second.content, 'the late first import changes nothing');
      assert.equal(n.mediaCertificationStatus, 'unverified');
      assert.equal(n.mediaCertificationAssetId, undefined);
      assert.equal(n.mediaCertificationProvider, undefined);
      // The picker is emptied after each upload, so the same file can be picked again.
      assert.equal(await input.evaluate((el) => el.value), '');
    } finally {
      await app.close();
    }
  });

  test('a failed latest import puts the previous picture back; the toast stays', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await open([picture('img')], [], { desktop: false, initScript: blobLog });
    const { page } = app;
    try {
      const before = await storedNode(page, 'img');
      await select(page, 'img');
      await page.locator(inputOf('img', 'image')).setInputFiles({ name: 'bad.png', mimeType: 'image/png', buffer: Buffer.from('not a picture') });
      await page.getByText(/素材|媒体|无法读取/).first().waitFor({ timeout: 30_000 });
      await until(async () => (await storedNode(page, 'img')).content === before.content, 'the previous content');
      const n = await storedNode(page, 'img');
      for (const k of ['width', 'height', 'mediaMimeType', 'mediaCertificationStatus', 'mediaCertificationAssetId', 'mediaCertificationProvider']) assert.equal(n[k], before[k], k);
      assert.equal(n.autoFitImageOnLoad, undefined);
      const blob = await page.evaluate(() => window.__blobs.made.find(([, name]) => name === 'bad.png')[0]);
      assert.ok(await page.evaluate((u) => window.__blobs.revoked.includes(u), blob));
    } finally {
      await app.close();
    }
  });

  test('audio keeps no certification fields; a .docx becomes the text of a text node', { timeout: E2E_TIMEOUT_MS }, async () => {
    const wav = readFileSync(makeTone(mediaDir, 'tone.wav', { seconds: 1 }));
    const app = await open([
      { id: 'snd', type: 'audio', x: -200, y: 0, width: 320, height: 144, content: '', mediaCertificationStatus: 'verified' },
      text('txt', 300, 0),
    ], [], { desktop: false });
    const { page } = app;
    try {
      await select(page, 'snd');
      await page.locator(inputOf('snd', 'audio')).setInputFiles({ name: 'tone.wav', mimeType: 'audio/wav', buffer: wav });
      await until(async () => !/^(blob:|$)/.test((await storedNode(page, 'snd')).content), 'the imported sound');
      const snd = await storedNode(page, 'snd');
      assert.equal(snd.mediaCertificationStatus, undefined);
      assert.deepEqual([snd.width, snd.height, snd.mediaMimeType], [320, 144, 'audio/wav']);

      await select(page, 'txt');
      await page.locator(inputOf('txt', 'text')).setInputFiles(new URL('./fixtures/storyboard.docx', import.meta.url).pathname);
      await until(async () => (await storedNode(page, 'txt')).content !== 'text txt', 'the document text');
      assert.match((await storedNode(page, 'txt')).content, /分镜脚本第一段[\s\S]*Second paragraph/);
    } finally {
      await app.close();
    }
  });
});

describe('connection handles', () => {
  test('a handle press starts at the edge midpoint; a release over another node adds the edge', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await open([text('aaaaaaaaa', 0, 0), text('bbbbbbbbb', 500, 0)]);
    const { page } = app;
    try {
      await select(page, 'aaaaaaaaa');
      const left = await page.locator(`${nodeSel('aaaaaaaaa')} [data-testid="canvas-node-handle-left"]`).boundingBox();
      assert.deepEqual([left.width, left.height], [28, 28]);
      // The left edge's midpoint on screen: x 480, y 400.
      assert.deepEqual([left.x + 14, left.y + 14], [480, 400]);
      await page.mouse.move(480, 400);
      await page.mouse.down();
      await page.mouse.move(700, 420);
      const d = await page.getAttribute('[data-testid="connection-preview"]', 'd');
      assert.match(d, /^M\s*-160[ ,]+0\b/);
      const b = await page.locator(nodeSel('bbbbbbbbb')).boundingBox();
      await page.mouse.move(b.x + 100, b.y + 90, { steps: 4 });
      await page.mouse.up();
      // From a left handle the pressed node is the target.
      await until(async () => (await stored(page)).edges.length === 1, 'the stored edge');
      const [edge] = (await stored(page)).edges;
      assert.deepEqual([edge.source, edge.target, edge.sourceHandle, edge.targetHandle], ['bbbbbbbbb', 'aaaaaaaaa', 'right', 'left']);
      assert.match(edge.id, /^edge-[0-9a-z]{9}$/);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });

  test('a press in the zone starts an edge, one in the hit area beyond the zone does not', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await open([text('aaaaaaaaa', 0, 0)]);
    const { page } = app;
    try {
      await select(page, 'aaaaaaaaa');
      // Right midpoint at (800, 400): 80 px out lies in the 88 px hit area but beyond radius 63.
      for (const [x, starts] of [[880, false], [850, true]]) {
        await page.mouse.move(x, 400);
        await page.mouse.down();
        await page.mouse.move(x + 5, 430);
        assert.equal(await page.locator('[data-testid="connection-preview"]').count(), starts ? 1 : 0, `press at ${x}`);
        await page.keyboard.press('Escape');
        await page.mouse.up();
        await page.locator('[data-testid="connection-preview"]').waitFor({ state: 'detached' });
      }
    } finally {
      await app.close();
    }
  });

  test('handles are hidden and inert with two nodes selected, and while the note is open', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await open([text('aaaaaaaaa', 0, 0), text('bbbbbbbbb', 500, 0)]);
    const { page } = app;
    try {
      await select(page, 'aaaaaaaaa');
      const b = await page.locator(nodeSel('bbbbbbbbb')).boundingBox();
      await page.mouse.click(b.x + 100, b.y + 90, { modifiers: ['Shift'] });
      await page.locator(`${nodeSel('bbbbbbbbb')}[data-selected="true"]`).waitFor();
      const inert = () =>
        page.evaluate((sel) => {
          const button = document.querySelector(`${sel} [data-testid="canvas-node-handle-left"]`);
          if (!button) return true;
          const style = getComputedStyle(button.closest('[data-node-interaction="connection-handle"]'));
          const hit = document.elementFromPoint(480, 400);
          return style.opacity === '0' && style.pointerEvents === 'none' && !hit?.closest('[data-node-interaction^="connection-handle"]');
        }, nodeSel('aaaaaaaaa'));
      await until(inert, 'inert handles with two selected', 2000);
      await page.mouse.move(480, 400);
      await page.mouse.down();
      await page.mouse.move(470, 420);
      assert.equal(await page.locator('[data-testid="connection-preview"]').count(), 0);
      await page.mouse.up();

      await select(page, 'aaaaaaaaa');
      await page.locator(`${nodeSel('aaaaaaaaa')} [data-testid="canvas-node-handle-left"]`).waitFor();
      await page.keyboard.press('n');
      await until(inert, 'inert handles with the note open', 2000);
    } finally {
      await app.close();
    }
  });
});

async function openHarness(view, props) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 600 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(`${harness.url}${HARNESS_PATH}?view=${view}&props=${encodeURIComponent(JSON.stringify(props))}`);
  await page.waitForFunction(() => window.__ready);
  return { page, errors, close: () => context.close() };
}
const harnessCalls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c.name === n).map((c) => c.args), name);
const videoState = (page, id) => page.$eval(`[data-testid="${id}"]`, (v) => ({ paused: v.paused, time: v.currentTime, ready: v.readyState }));

describe('video player', () => {
  test('one player plays at a time; a playback event without a player id pauses nobody', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await openHarness('players', { srcs: [`${media.url}/cors/clip.webm`, `${media.url}/cors/clip.mp4`] });
    const { page } = app;
    try {
      await page.waitForFunction(() => [...document.querySelectorAll('video')].every((v) => v.readyState >= 2));
      // Without autoplay a 10 s video steps to 0.08 s for its first picture.
      assert.ok(Math.abs((await videoState(page, 'video-A')).time - 0.08) < 0.02);
      await page.$eval('[data-testid="video-A"]', (v) => v.play());
      await until(async () => !(await videoState(page, 'video-A')).paused, 'A playing');
      await page.$eval('[data-testid="video-B"]', (v) => v.play());
      await until(async () => (await videoState(page, 'video-A')).paused, 'A paused by B');
      assert.equal((await videoState(page, 'video-B')).paused, false);
      await page.evaluate(() => document.dispatchEvent(new CustomEvent('mivo:video-playback-started', { detail: {} })));
      await new Promise((ok) => setTimeout(ok, 200));
      assert.equal((await videoState(page, 'video-B')).paused, false);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });

  test('a 2–5 s range pauses at its end and jumps back; play at 4.96 starts at 2', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await openHarness('players', { srcs: [`${media.url}/cors/clip.webm`], range: { startSeconds: 2, endSeconds: 5 } });
    const { page } = app;
    try {
      await page.waitForFunction(() => document.querySelector('video').readyState >= 2);
      await page.$eval('[data-testid="video-A"]', (v) => {
        v.currentTime = 4.7;
        return v.play();
      });
      await until(async () => {
        const s = await videoState(page, 'video-A');
        return s.paused && Math.abs(s.time - 2) < 0.01;
      }, 'the jump back to 2 s');
      await page.$eval('[data-testid="video-A"]', (v) => (v.currentTime = 4.96));
      await until(async () => Math.abs((await videoState(page, 'video-A')).time - 4.96) < 0.01, 'the seek to 4.96');
      await page.getByTestId('player-A').hover();
      await page.locator('[data-testid="video-player-controls"] button[aria-label="播放视频"]').click();
      await until(async () => !(await videoState(page, 'video-A')).paused, 'playing again');
      assert.ok((await videoState(page, 'video-A')).time < 3, 'play started from the range start');
    } finally {
      await app.close();
    }
  });

  test('capture menu: the last frame of 10 s at 9.95; not ready gives the bare text, a refusal the prefixed one', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await openHarness('players', { srcs: [`${media.url}/plain/missing.webm`] });
    const { page } = app;
    const capture = async (item) => {
      await page.getByTestId('player-A').hover();
      await page.getByTestId('video-capture-button').hover();
      await page.getByRole('menuitem', { name: item }).click();
    };
    try {
      await page.getByRole('button', { name: '重试视频预览' }).waitFor();
      await capture('截取当前帧');
      assert.equal(await page.getByTestId('video-capture-error').textContent(), '当前视频还没有准备好，请先播放到想要的画面');

      await page.evaluate((src) => window.__setProps({ srcs: [src], answer: false }), `${media.url}/cors/clip.webm`);
      await page.waitForFunction(() => document.querySelector('video').readyState >= 2);
      await page.evaluate(() => (window.__calls.length = 0));
      await capture('截取尾帧');
      await page.getByTestId('video-capture-error').filter({ hasText: '画布' }).waitFor();
      assert.equal(await page.getByTestId('video-capture-error').textContent(), '静帧图片节点创建失败：画布未能创建静帧图片节点');
      assert.deepEqual(await harnessCalls(page, 'onCaptureFrame'), [[9.95]]);
      const [[nodeId, frame]] = await harnessCalls(page, 'onCreateStillFrame');
      assert.equal(nodeId, 'v');
      assert.deepEqual([frame.width, frame.height], [160, 90]);
      assert.match(frame.dataUrl, /^data:image\/png;base64,/);
      // Paused at the captured time.
      const s = await videoState(page, 'video-A');
      assert.ok(s.paused && Math.abs(s.time - 9.95) < 0.06, `at ${s.time}`);
    } finally {
      await app.close();
    }
  });
});

const strokesOf = async (page, id) => (await storedNode(page, id))?.noteData?.strokes ?? [];
/** Opens the note of a node selected alone with the N key. */
async function openNote(page, id) {
  await select(page, id);
  await page.keyboard.press('n');
  await page.locator(`${nodeSel(id)} [data-node-note-root="true"]`).waitFor();
  // A fresh note shows no toolbar; P shows it.
  await page.keyboard.press('p');
  await page.locator(`${nodeSel(id)} [data-node-note-toolbar="true"]`).waitFor();
}
async function drawStroke(page, from, to) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 3 });
  await page.mouse.move(to.x, to.y, { steps: 3 });
  await page.mouse.up();
}

describe('node notes', () => {
  test('two strokes and two undos remove both in order; clear and undo restores; Ctrl+Shift+Z is not taken', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await open([text('aaaaaaaaa', 0, 0)]);
    const { page } = app;
    try {
      await openNote(page, 'aaaaaaaaa');
      await page.locator('[data-note-tool="pen"]').click();
      await drawStroke(page, { x: 520, y: 340 }, { x: 600, y: 380 });
      await until(async () => (await strokesOf(page, 'aaaaaaaaa')).length === 1, 'the first stroke');
      await drawStroke(page, { x: 620, y: 400 }, { x: 700, y: 460 });
      await until(async () => (await strokesOf(page, 'aaaaaaaaa')).length === 2, 'the second stroke');
      const [first, second] = await strokesOf(page, 'aaaaaaaaa');
      assert.match(first.id, /^note_stroke_\d+_[0-9a-z]{5}$/);
      assert.deepEqual([first.kind, first.color, first.size, first.opacity], ['freehand', '#ff3158', 5, 1]);
      assert.ok(second.points.length >= 3);
      const note = (await storedNode(page, 'aaaaaaaaa')).noteData;
      assert.deepEqual([note.workflow, note.collapsed, note.text], ['annotation', false, '']);

      await page.keyboard.press('Control+Shift+z');
      await new Promise((ok) => setTimeout(ok, 300));
      assert.equal((await strokesOf(page, 'aaaaaaaaa')).length, 2, 'Ctrl+Shift+Z leaves the strokes');
      await page.keyboard.press('Control+z');
      await until(async () => (await strokesOf(page, 'aaaaaaaaa')).map((s) => s.id).join() === first.id, 'the second stroke undone');
      await page.keyboard.press('Control+z');
      await until(async () => (await strokesOf(page, 'aaaaaaaaa')).length === 0, 'both undone');

      await drawStroke(page, { x: 520, y: 340 }, { x: 600, y: 380 });
      await drawStroke(page, { x: 620, y: 400 }, { x: 700, y: 460 });
      await until(async () => (await strokesOf(page, 'aaaaaaaaa')).length === 2, 'two strokes again');
      await page.getByRole('button', { name: '删除全部绘制标注' }).click();
      await until(async () => (await strokesOf(page, 'aaaaaaaaa')).length === 0, 'the clear');
      await page.keyboard.press('Control+z');
      await until(async () => (await strokesOf(page, 'aaaaaaaaa')).length === 2, 'the clear undone');
      // In the note's text box the key is the text box's.
      await page.getByRole('textbox', { name: '节点备注' }).click();
      await page.keyboard.press('Control+z');
      await new Promise((ok) => setTimeout(ok, 300));
      assert.equal((await strokesOf(page, 'aaaaaaaaa')).length, 2);
    } finally {
      await app.close();
    }
  });

  test('Ctrl+Z with no strokes is swallowed (the workspace undo does not run) and left to the text box', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await open([text('aaaaaaaaa', 0, 0), text('bbbbbbbbb', 0, 300)]);
    const { page } = app;
    try {
      await select(page, 'bbbbbbbbb');
      await page.keyboard.press('Delete');
      await page.locator(nodeSel('bbbbbbbbb')).waitFor({ state: 'detached' });
      await openNote(page, 'aaaaaaaaa');
      await page.keyboard.press('Control+z');
      await page.keyboard.press('Control+z');
      await new Promise((ok) => setTimeout(ok, 400));
      assert.equal(await page.locator(nodeSel('bbbbbbbbb')).count(), 0, 'the deleted node stays deleted');

      const box = page.getByRole('textbox', { name: '节点备注' });
      await box.click();
      await until(() => box.evaluate((el) => el.dataset.noteTextEditing === 'true' && document.activeElement === el), 'the text box editing');
      await page.keyboard.type('看这里');
      await page.keyboard.press('Shift+Enter');
      await page.keyboard.type('第二行');
      await until(async () => (await storedNode(page, 'aaaaaaaaa')).noteData?.text === '看这里\n第二行', 'the note text');
      await page.keyboard.press('Enter');
      await until(() => box.evaluate((el) => el.dataset.noteTextEditing === 'false'), 'Enter ends editing');
      assert.equal((await storedNode(page, 'aaaaaaaaa')).noteData.text, '看这里\n第二行');
    } finally {
      await app.close();
    }
  });

  test('the annotated copy becomes a node; a picture of a second origin without CORS gives the security text and no node', { timeout: E2E_TIMEOUT_MS }, async () => {
    writeFileSync(join(mediaDir, 'pic.png'), PNG);
    const app = await open([picture('img', { content: `${media.url}/plain/pic.png` }), picture('loc', { x: 0, y: 300 })]);
    const { page } = app;
    try {
      await openNote(page, 'img');
      await page.getByRole('button', { name: '导出标注副本' }).click();
      await page.getByText('当前远程素材不允许读取画面，请先下载或导入本地后再导出标注副本').waitFor();
      assert.equal(await page.locator('[data-testid="canvas-node"]').count(), 2);
      await page.keyboard.press('n');
      await openNote(page, 'loc');
      await page.getByRole('button', { name: '导出标注副本' }).click();
      const copy = await until(async () => (await stored(page)).nodes.find((n) => n.name === '旧图 标注副本'), 'the annotated copy');
      assert.match(copy.content, /^data:image\/png;base64,/);
    } finally {
      await app.close();
    }
  });
});
