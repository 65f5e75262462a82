// The media workbench in the full app, signed in against the local account service:
// the tools of each kind, image edits through the workspace, layers, keys that stay in
// the workbench, and the bottom bar's run.
import { after, before, describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { accountService } from './support/accountService.mjs';
import { openCanvas, showVideoControls, storedProject } from './support/canvas.mjs';

let png; // 160 x 90 test picture
let clip; // 2 s H.264, 160 x 90
let blink; // two frames of H.264 at 30 fps: shorter than a clip may be
let red; // 160 x 90, all red: a layer picture
before(() => {
  const dir = mkdtempSync(join(tmpdir(), 'mivo-workbench-'));
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x90', '-frames:v', '1', join(dir, 'p.png')]);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=duration=2:size=160x90:rate=15', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', join(dir, 'v.mp4')]);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=30', '-frames:v', '2', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', join(dir, 'b.mp4')]);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=red:size=160x90', '-frames:v', '1', join(dir, 'r.png')]);
  png = readFileSync(join(dir, 'p.png'));
  red = readFileSync(join(dir, 'r.png'));
  blink = readFileSync(join(dir, 'b.mp4'));
  clip = readFileSync(join(dir, 'v.mp4'));
  rmSync(dir, { recursive: true, force: true });
});

const imageNode = (extra = {}) => ({ id: 'i', type: 'image', x: 0, y: 0, width: 320, height: 180, name: '猫', content: `data:image/png;base64,${png.toString('base64')}`, mediaMimeType: 'image/png', ...extra });
const videoNode = (extra = {}) => ({ id: 'v', type: 'video', x: 0, y: 0, width: 320, height: 180, name: '镜头', content: `data:video/mp4;base64,${clip.toString('base64')}`, mediaMimeType: 'video/mp4', ...extra });
const projectOf = (nodes, edges = []) => ({ nodes, edges, historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } });

async function openWorkbench(page, id) {
  const n = page.locator(`[data-testid="canvas-node"][data-node-id="${id}"]`);
  await n.waitFor();
  await n.dblclick({ position: { x: 40, y: 60 } });
  await page.getByTestId('media-workbench').waitFor();
  await page.getByTestId('media-workbench-tools').waitFor();
}

const toolLabels = (page) => page.$$eval('[data-workbench-tool]', (els) => els.map((e) => e.getAttribute('data-workbench-tool')));
const tool = (page, label) => page.locator(`[data-workbench-tool="${label}"]`);
const storedNode = async (page, id) => (await storedProject(page)).nodes.find((n) => n.id === id);
const waitNode = (page, id, src, what) =>
  page
    .waitForFunction(
      ([nid, check]) => {
        const p = JSON.parse(localStorage.getItem(mivoKey('project_data')) || '{}')['1'];
        const n = p?.nodes.find((x) => x.id === nid);
        return !!n && new Function('n', `return (${check})(n)`)(n);
      },
      [id, src.toString()],
      { timeout: 60_000 },
    )
    .catch(() => assert.fail(`the stored node never showed ${what}`));

describe('tools and keys', () => {
  test('each kind shows exactly its tools; Backspace keeps the node, Ctrl+Z never reaches canvas undo', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await openCanvas({ project: projectOf([imageNode(), videoNode({ x: 600 }), { id: 'gone', type: 'text', x: 0, y: 400, content: '删掉我', name: 't' }]) });
    const { page } = app;
    try {
      // An undoable change first: the text node is deleted on the canvas.
      await page.locator('[data-testid="canvas-node"][data-node-id="gone"]').click({ position: { x: 10, y: 10 } });
      await page.keyboard.press('Delete');
      await page.locator('[data-testid="canvas-node"][data-node-id="gone"]').waitFor({ state: 'detached' });

      await openWorkbench(page, 'i');
      assert.deepEqual(await toolLabels(page), ['简介', '裁切', '保存为新节点', '多角度', '左转', '右转', '水平镜像', '垂直镜像', '下载', '适应画面', '关闭']);
      assert.equal(await page.getByTestId('media-workbench-generate').textContent(), '编辑');
      await page.getByTestId('media-workbench-image').click();
      await page.keyboard.press('Backspace');
      await page.keyboard.press('Delete');
      await page.keyboard.press('Control+z');
      await tool(page, '关闭').click();
      await page.getByTestId('media-workbench').waitFor({ state: 'detached' });
      assert.equal(await page.locator('[data-testid="canvas-node"][data-node-id="i"]').count(), 1);
      assert.equal(await page.locator('[data-testid="canvas-node"][data-node-id="gone"]').count(), 0, 'canvas undo did not run');

      await openWorkbench(page, 'v');
      assert.deepEqual(await toolLabels(page), ['简介', '剪辑', '下载', '关闭']);
      assert.equal(await page.getByTestId('media-workbench-generate').textContent(), '生成');
      assert.equal(await page.getByTestId('media-workbench-prompt-input').count(), 0);
      await page.getByRole('button', { name: '展开提示词气泡' }).click();
      assert.equal(await page.getByTestId('media-workbench-prompt-input').getAttribute('placeholder'), '请输入视频生成的提示词');
      assert.deepEqual(app.errors, []);
    } finally {
      await app.done();
    }
  });

  test('in an 800 × 600 window every tool of the strip can be reached, the strip ending left of the account bar', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await openCanvas({ project: projectOf([imageNode()]) });
    const { page } = app;
    try {
      await page.setViewportSize({ width: 800, height: 600 });
      await openWorkbench(page, 'i');
      const unreachable = await page.$$eval('[data-testid="media-workbench-tools"] button', (els) =>
        els
          .filter((e) => {
            e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
            const r = e.getBoundingClientRect();
            const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            return !hit || !(hit === e || e.contains(hit));
          })
          .map((e) => e.title),
      );
      assert.deepEqual(unreachable, []);
      const strip = await page.getByTestId('media-workbench-tools').boundingBox();
      const bar = await page.getByTestId('account-bar').boundingBox();
      assert.ok(strip.x + strip.width <= bar.x, `strip ends at ${strip.x + strip.width}, the bar starts at ${bar.x}`);
      await tool(page, '关闭').click();
      await page.getByTestId('media-workbench').waitFor({ state: 'detached' });
      assert.deepEqual(app.errors, []);
    } finally {
      await app.done();
    }
  });

  test('"多角度" twice adds the instruction once, opens the bubble and drops stored segments', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await openCanvas({ project: projectOf([imageNode({ promptText: '猫', promptSegments: [{ type: 'text', text: '猫' }] })]) });
    const { page } = app;
    try {
      await openWorkbench(page, 'i');
      await tool(page, '多角度').click();
      await tool(page, '多角度').click();
      const input = page.getByTestId('media-workbench-prompt-input');
      await input.waitFor();
      const instruction = '生成同一主体的正面、左侧面、右侧面、背面和近景，保持身份、服装、材质、光线与画风一致。';
      assert.equal(await input.inputValue(), `猫\n${instruction}`);
      await waitNode(page, 'i', (n) => n.promptText.endsWith('一致。') && !('promptSegments' in n), 'the prompt without segments');
      assert.deepEqual(app.errors, []);
    } finally {
      await app.done();
    }
  });
});

/** The next PNG encoding waits until the page calls `__releaseBlob`. */
const holdEncoding = (page) =>
  page.evaluate(() => {
    const original = HTMLCanvasElement.prototype.toBlob;
    window.__releaseBlob = null;
    HTMLCanvasElement.prototype.toBlob = function (cb, ...rest) {
      window.__releaseBlob = () => {
        HTMLCanvasElement.prototype.toBlob = original;
        original.call(this, cb, ...rest);
      };
    };
  });

describe('image edits', () => {
  test('a rotation disables the six tools and spins "左转" while it runs; the result is the turned picture', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await openCanvas({ project: projectOf([imageNode()]) });
    const { page } = app;
    try {
      await openWorkbench(page, 'i');
      await holdEncoding(page);
      await tool(page, '左转').click();
      await page.waitForFunction(() => !!window.__releaseBlob);
      for (const label of ['裁切', '保存为新节点', '左转', '右转', '水平镜像', '垂直镜像']) assert.equal(await tool(page, label).isDisabled(), true, label);
      for (const label of ['简介', '多角度', '下载', '适应画面', '关闭']) assert.equal(await tool(page, label).isDisabled(), false, label);
      assert.equal(await tool(page, '左转').locator('[data-spinning]').count(), 1);
      await page.evaluate(() => window.__releaseBlob());
      await waitNode(page, 'i', (n) => n.mediaMimeType === 'image/png' && n.aspectRatio === '9:16', 'the turned picture');
      await page.waitForFunction(() => !document.querySelector('[data-workbench-tool="左转"]').disabled);
      const natural = await page.getByTestId('media-workbench-image').evaluate(async (img) => {
        await img.decode().catch(() => {});
        return [img.naturalWidth, img.naturalHeight];
      });
      assert.deepEqual(natural, [90, 160]);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.done();
    }
  });

  test('a mirror shows the node\'s picture and the workbench\'s mirrored while it runs, then the stored result unmirrored', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await openCanvas({ project: projectOf([imageNode()]) });
    const { page } = app;
    try {
      await openWorkbench(page, 'i');
      await holdEncoding(page);
      const transforms = () =>
        page.evaluate(() => ['[data-testid="canvas-node"][data-node-id="i"] [data-testid="canvas-node-image"]', '[data-testid="media-workbench-image"]'].map((sel) => document.querySelector(sel).style.transform));
      await tool(page, '水平镜像').click();
      await page.waitForFunction(() => !!window.__releaseBlob);
      assert.deepEqual(await transforms(), ['scaleX(-1)', 'scaleX(-1)']);
      await page.evaluate(() => window.__releaseBlob());
      const before = imageNode().content;
      await page.waitForFunction((c) => JSON.parse(localStorage.getItem(mivoKey('project_data')))['1'].nodes.find((n) => n.id === 'i').content !== c, before, { timeout: 60_000 });
      await page.waitForFunction(() => !document.querySelector('[data-workbench-tool="水平镜像"]').disabled);
      assert.deepEqual(await transforms(), ['', '']);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.done();
    }
  });

  test('the workspace refusing a rotated picture keeps image and zoom and shows "图片处理结果保存失败"', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await openCanvas({ project: projectOf([imageNode()]) });
    const { page } = app;
    try {
      await openWorkbench(page, 'i');
      const before = (await storedNode(page, 'i')).content;
      // A blob that is no image is refused by the workspace.
      await page.evaluate(() => {
        HTMLCanvasElement.prototype.toBlob = function (cb) {
          setTimeout(() => cb(new Blob(['x'], { type: 'text/plain' })), 0);
        };
      });
      await page.mouse.move(640, 400);
      await page.keyboard.down('Control');
      await page.mouse.wheel(0, 100);
      await page.keyboard.up('Control');
      const zoomed = await page.getByTestId('media-workbench-image').evaluate((img) => img.parentElement.parentElement.style.transform);
      assert.match(zoomed, /scale\(0\.54/);
      await tool(page, '右转').click();
      await page.getByText('图片处理结果保存失败').waitFor();
      assert.equal(await page.getByTestId('media-workbench-image').evaluate((img) => img.parentElement.parentElement.style.transform), zoomed);
      assert.equal((await storedNode(page, 'i')).content, before);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.done();
    }
  });

  test('a layer made and deleted again leaves no doodleLayers; a failed commit keeps the workbench open', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await openCanvas({ project: projectOf([imageNode()]) });
    const { page } = app;
    try {
      await openWorkbench(page, 'i');
      await page.getByRole('button', { name: '新建图层' }).click();
      await waitNode(page, 'i', (n) => Array.isArray(n.doodleLayers) && n.doodleLayers.length === 1 && n.doodleLayers[0].name === '图层 1', 'the new layer');
      await page.getByRole('button', { name: '删除当前图层' }).click();
      await page.getByText('图层已删除').waitFor();
      await waitNode(page, 'i', (n) => !('doodleLayers' in n), 'no layers');

      // A stroke whose commit fails: closing shows the failure and stays open.
      await page.getByRole('button', { name: '画笔' }).click();
      const box = await page.getByTestId('media-workbench-image').boundingBox();
      await page.mouse.move(box.x + 20, box.y + 20);
      await page.mouse.down();
      await page.mouse.move(box.x + 60, box.y + 40, { steps: 4 });
      await page.mouse.up();
      await page.evaluate(() => {
        HTMLCanvasElement.prototype.toDataURL = () => {
          throw new Error('画布写出失败');
        };
      });
      await tool(page, '关闭').click();
      await page.getByText('画布写出失败').waitFor();
      assert.equal(await page.getByTestId('media-workbench').count(), 1);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.done();
    }
  });
});

/** Certifies node `id` with Skip from its badge's panel; answers the node. */
async function certifyWithSkip(page, id) {
  const n = page.locator(`[data-testid="canvas-node"][data-node-id="${id}"]`);
  await n.hover();
  await n.getByTestId('canvas-node-certification-badge').click();
  const panel = page.getByTestId('canvas-node-certification-panel');
  await panel.getByText('当前线路：Mivo 主线路').waitFor();
  await panel.getByRole('button', { name: '免素材审核（Skip）' }).click();
  await panel.getByRole('button', { name: '上传当前画面并申请 Skip' }).click();
  await panel.waitFor({ state: 'detached' });
  return n;
}

describe('bottom bar and certification against the service', () => {
  test('"编辑" sends the picture as a PNG once for two quick presses, with the text typed in the bubble', { timeout: E2E_TIMEOUT_MS }, async () => {
    const nodes = [imageNode({ promptText: '旧的', promptSegments: [{ type: 'text', text: '旧的' }], generationModelId: 'gpt-image-2' })];
    const app = await openCanvas({ project: projectOf(nodes) });
    const { page } = app;
    try {
      const edits = [];
      page.on('request', (r) => {
        if (r.method() === 'POST' && r.url().endsWith('/api/ai/images/edits')) edits.push(JSON.parse(r.postData() ?? '{}'));
      });
      // Blob bodies do not reach the request log: the page notes what it uploads.
      await page.evaluate(() => {
        window.__uploads = [];
        const original = window.fetch;
        window.fetch = async (input, init) => {
          const url = typeof input === 'string' ? input : input.url;
          if (url.endsWith('/api/ai/media/references') && init?.body instanceof Blob) {
            const head = new Uint8Array(await init.body.slice(1, 4).arrayBuffer());
            window.__uploads.push({ type: init.body.type, head: String.fromCharCode(...head) });
          }
          return original(input, init);
        };
      });
      await openWorkbench(page, 'i');
      await page.getByRole('button', { name: '展开提示词气泡' }).click();
      const input = page.getByTestId('media-workbench-prompt-input');
      await input.fill('把猫换成狗');
      await waitNode(page, 'i', (n) => n.promptText === '把猫换成狗' && !('promptSegments' in n), 'the typed prompt');
      const run = page.getByTestId('media-workbench-generate');
      await run.click();
      await run.click({ force: true });
      await waitNode(page, 'i', (n) => n.generationStatus === 'success' || n.generationStatus === 'failed', 'the end of the run');
      const done = await storedNode(page, 'i');
      assert.equal(done.generationStatus, 'success', done.generationError);
      assert.equal(edits.length, 1);
      assert.match(edits[0].prompt, /把猫换成狗/);
      assert.doesNotMatch(edits[0].prompt, /旧的/);
      assert.deepEqual(await page.evaluate(() => window.__uploads), [{ type: 'image/png', head: 'PNG' }]);
      assert.equal((await accountService().then((s) => s.counters(done.generationRequestId))).submissions, 1);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.done();
    }
  });

  test('with the workbench closed, a picture with stored layers is certified as the picture it shows', { timeout: E2E_TIMEOUT_MS }, async () => {
    const layer = { id: 'layer_1', name: '图层 1', dataUrl: `data:image/png;base64,${red.toString('base64')}`, visible: true, strokes: [] };
    const app = await openCanvas({ project: projectOf([imageNode({ doodleLayers: [layer] })]) });
    const { page } = app;
    try {
      // The page notes the size and middle pixel of what it uploads.
      await page.evaluate(() => {
        window.__uploads = [];
        const original = window.fetch;
        window.fetch = async (input, init) => {
          const url = typeof input === 'string' ? input : input.url;
          if (url.endsWith('/api/ai/assets/upload') && init?.body instanceof Blob) {
            const bitmap = await createImageBitmap(init.body);
            const c = new OffscreenCanvas(bitmap.width, bitmap.height);
            const g = c.getContext('2d');
            g.drawImage(bitmap, 0, 0);
            window.__uploads.push({ type: init.body.type, size: [bitmap.width, bitmap.height], pixel: [...g.getImageData(bitmap.width >> 1, bitmap.height >> 1, 1, 1).data.slice(0, 3)] });
          }
          return original(input, init);
        };
      });
      await certifyWithSkip(page, 'i');
      const [upload, ...more] = await page.evaluate(() => window.__uploads);
      assert.equal(more.length, 0);
      assert.deepEqual([upload.type, upload.size], ['image/png', [160, 90]]);
      const [r, g, b] = upload.pixel;
      assert.ok(r > 240 && g < 16 && b < 16, `the layer's red is on top: ${upload.pixel}`);
      await waitNode(page, 'i', (x) => x.mediaCertificationStatus === 'ready', 'the certification');
      assert.deepEqual(app.errors, []);
    } finally {
      await app.done();
    }
  });

  test('a picture certified with Skip is sent as "asset://<id>" by its downstream video run', { timeout: E2E_TIMEOUT_MS }, async () => {
    const video = { id: 'v', type: 'video', x: 500, y: 0, width: 320, height: 180, name: '视频', promptText: '让猫动起来', generationModelId: 'seedance-2.0' };
    // Both nodes and the video's prompt bar on screen.
    const project = { ...projectOf([imageNode(), video], [{ id: 'e1', source: 'i', sourceHandle: 'right', target: 'v', targetHandle: 'left' }]), viewport: { zoom: 1, centerX: 400, centerY: 0 } };
    const app = await openCanvas({ project });
    const { page } = app;
    try {
      const bodies = [];
      page.on('request', (r) => {
        if (r.method() === 'POST' && /\/api\/ai\/video/.test(r.url())) bodies.push(r.postData() ?? '');
      });
      const n = await certifyWithSkip(page, 'i');
      await waitNode(page, 'i', (x) => x.mediaCertificationStatus === 'ready', 'the certification');
      const certified = await storedNode(page, 'i');
      assert.equal(certified.mediaCertificationStatus, 'ready');
      assert.equal(certified.mediaCertificationRouteId, 'mivo-primary');
      assert.equal(certified.mediaCertificationModel, 'seedance-2.0');
      assert.equal(certified.mediaCertificationModeration, 'skip');
      assert.equal('mediaCertificationMessage' in certified, false);
      assert.equal(await n.getByTestId('canvas-node-certification-badge').getAttribute('title'), '已绑定可信素材');

      await page.locator('[data-testid="canvas-node"][data-node-id="v"]').click({ position: { x: 20, y: 20 } });
      await page.getByTestId('canvas-node-generate').click();
      await page.waitForFunction(() => JSON.parse(localStorage.getItem(mivoKey('project_data')))['1'].nodes.find((x) => x.id === 'v').mediaTask, null, { timeout: 60_000 });
      await page.waitForTimeout(500);
      assert.ok(bodies.some((b) => b.includes(`asset://${certified.mediaCertificationAssetId}`)), bodies.join('\n').slice(0, 400));
      assert.ok(!bodies.some((b) => b.includes('data:image/png')));
    } finally {
      await app.done();
    }
  });
});

describe('video', () => {
  test('"剪辑" opens the trim bar over the whole video with the frames taken on the canvas; a still frame from the bar adds a node and a marker', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await openCanvas({ project: projectOf([videoNode()]) });
    const { page } = app;
    try {
      // A frame taken with the node's own player is marked in the workbench's bar as well.
      const n = page.locator('[data-testid="canvas-node"][data-node-id="v"]');
      await page.waitForFunction(() => document.querySelector('[data-testid="canvas-node"][data-node-id="v"] video')?.readyState >= 2, null, { timeout: 60_000 });
      await showVideoControls(page, n);
      await n.getByTestId('video-capture-button').hover();
      await n.getByRole('menuitem', { name: '截取首帧' }).click();
      await page.locator('[data-testid="canvas-node"][data-node-type="image"]').waitFor({ state: 'attached', timeout: 60_000 });
      await openWorkbench(page, 'v');
      await page.waitForFunction(() => document.querySelector('[data-testid="media-workbench-video"]')?.readyState >= 2, null, { timeout: 60_000 });
      await tool(page, '剪辑').click();
      const bar = page.getByTestId('video-trim-editor');
      await bar.waitFor();
      await page.locator('[data-trim-chip]').getByText(/ · 00:02\.0$/).waitFor();
      assert.equal(await page.getByTestId('media-workbench-left-rail').count(), 0);
      assert.deepEqual(await bar.locator('[title^="已导出静帧 "]').evaluateAll((els) => els.map((e) => e.title)), ['已导出静帧 00:00.0']);
      // Away from the first frame, so that the bar's frame gets a marker of its own.
      await page.getByTestId('media-workbench-video').evaluate((v) => { v.pause(); v.currentTime = 1; });
      await page.waitForFunction(() => Math.abs(document.querySelector('[data-testid="media-workbench-video"]').currentTime - 1) < 0.01);
      await bar.getByRole('button', { name: '静帧' }).click();
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="canvas-node"][data-node-type="image"]').length === 2, null, { timeout: 60_000 });
      await bar.locator('[title="已导出静帧 00:01.0"]').waitFor();

      assert.deepEqual(app.errors, []);
    } finally {
      await app.done();
    }
  });
  test('a selection under 0.1 s leaves preview and clip disabled; a new video from a run closes the bar', { timeout: E2E_TIMEOUT_MS }, async () => {
    const content = `data:video/mp4;base64,${blink.toString('base64')}`;
    const app = await openCanvas({ project: projectOf([videoNode({ content, promptText: '海上日出', generationModelId: 'seedance-2.0' })]) });
    const { page } = app;
    try {
      const service = await accountService();
      await service.variants({ token: app.account.token }, { taskDelayMs: 4000 });
      await openWorkbench(page, 'v');
      await page.waitForFunction(() => document.querySelector('[data-testid="media-workbench-video"]')?.duration > 0, null, { timeout: 60_000 });
      // The run goes on while the bar is open; its answer replaces the node's video.
      await page.getByTestId('media-workbench-generate').click();
      await waitNode(page, 'v', (n) => n.generationStatus === 'pending' || n.generationStatus === 'processing', 'the run');
      await tool(page, '剪辑').click();
      const bar = page.getByTestId('video-trim-editor');
      await bar.waitFor();
      const duration = await page.getByTestId('media-workbench-video').evaluate((v) => v.duration);
      assert.ok(duration < 0.1, String(duration));
      assert.equal(await bar.locator('[data-trim-complete]').isDisabled(), true);
      assert.equal(await bar.getByRole('button', { name: '预览片段' }).isDisabled(), true);

      await waitNode(page, 'v', (n) => n.generationStatus === 'success', 'the new video');
      assert.notEqual((await storedNode(page, 'v')).content, content);
      await bar.waitFor({ state: 'detached' });
      assert.equal(await tool(page, '剪辑').getAttribute('aria-pressed'), null);
      assert.equal(await page.getByTestId('media-workbench').count(), 1, 'the workbench stays open');
      assert.deepEqual(app.errors, []);
    } finally {
      await app.done();
    }
  });
});
