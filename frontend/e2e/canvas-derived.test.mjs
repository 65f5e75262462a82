// Media made from a node on the canvas, with the stand-in bridge: a still frame of a
// video, a clip cut in the media workbench's trim bar through trim_video, and a library
// item dragged onto the canvas.
import { after, before, describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, serveDist } from './support/browser.mjs';
import { FAKE_APP_DATA, installStandinBridge } from './support/standin-bridge.mjs';
import { showVideoControls, until } from './support/canvas.mjs';

const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

let server;
let browser;
let clip; // a 2 s H.264 clip, 160 x 90
before(async () => {
  const dir = mkdtempSync(join(tmpdir(), 'mivo-derived-'));
  const file = join(dir, 'clip.mp4');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=duration=2:size=160x90:rate=15',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', file]);
  clip = readFileSync(file);
  rmSync(dir, { recursive: true, force: true });
  server = await serveDist();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function open(nodes = [], assets = []) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const bridge = await installStandinBridge(context);
  await context.addInitScript(({ project, assets }) => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    localStorage.setItem(mivoKey('project_data'), JSON.stringify({ 1: project }));
    localStorage.setItem(mivoKey('current_project'), '1');
    localStorage.setItem(mivoKey('assets'), JSON.stringify(assets));
  }, { project: { nodes, edges: [], historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } }, assets });
  // Every toast text shown, in order: a later toast may replace one before the test reads it.
  await context.addInitScript(() => {
    window.__toastsSeen = [];
    new MutationObserver(() => {
      for (const t of document.querySelectorAll('[data-testid="toast"]')) if (window.__toastsSeen.at(-1) !== t.textContent) window.__toastsSeen.push(t.textContent);
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
  const page = await context.newPage();
  await page.goto(server.url);
  await page.getByTestId('canvas-stage').waitFor();
  await page.waitForFunction(() => document.querySelector('[data-testid="canvas-world"]')?.dataset.pan === '640,400');
  return { context, page, bridge };
}

const stored = (page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem(mivoKey('project_data')) || '{}')['1'] ?? { nodes: [], edges: [] });

async function waitStored(page, check, what) {
  await page.waitForFunction(
    (src) => {
      const p = JSON.parse(localStorage.getItem(mivoKey('project_data')) || '{}')['1'];
      return p && new Function('p', `return (${src})(p)`)(p);
    },
    check.toString(),
    { timeout: 60_000 },
  ).catch(() => assert.fail(`the stored project never showed ${what}`));
}


function videoNode() {
  return {
    id: 'v', type: 'video', x: 0, y: 0, width: 320, height: 180, name: '镜头',
    content: `data:video/mp4;base64,${clip.toString('base64')}`, mediaMimeType: 'video/mp4',
  };
}

/** Selects the video node once its element shows a frame. */
async function selectReadyVideo(page) {
  const node = page.locator('[data-testid="canvas-node"][data-node-id="v"]');
  await page.waitForFunction(() => document.querySelector('[data-testid="canvas-node"][data-node-id="v"] video')?.readyState >= 2, null, { timeout: 60_000 });
  const box = await node.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + 40);
  await page.waitForFunction(() => document.querySelector('[data-testid="canvas-node"][data-node-id="v"]')?.dataset.selected === 'true');
  return { node, box };
}

/** Opens the video's workbench with a double press and its trim bar with "剪辑". */
async function openTrimBar(page) {
  const node = page.locator('[data-testid="canvas-node"][data-node-id="v"]');
  await node.dblclick({ position: { x: 40, y: 60 } });
  await page.waitForFunction(() => document.querySelector('[data-testid="media-workbench-video"]')?.readyState >= 2, null, { timeout: 60_000 });
  await page.locator('[data-workbench-tool="剪辑"]').click();
  const bar = page.getByTestId('video-trim-editor');
  await bar.waitFor();
  return bar;
}

/** Drags a handle of the trim bar to `seconds` of a video `duration` long. */
async function dragHandle(page, handle, seconds, duration) {
  const track = await page.locator('[data-trim-track]').boundingBox();
  const h = await page.locator(`[data-trim-handle="${handle}"]`).boundingBox();
  const y = h.y + h.height / 2;
  await page.mouse.move(h.x + h.width / 2, y);
  await page.mouse.down();
  await page.mouse.move(track.x + (track.width * seconds) / duration, y, { steps: 4 });
  await page.mouse.up();
}

/** Takes a frame through the player's capture menu. */
async function captureFrom(page, item) {
  const node = page.locator('[data-testid="canvas-node"][data-node-id="v"]');
  await showVideoControls(page, node);
  await node.getByTestId('video-capture-button').hover();
  await node.getByRole('menuitem', { name: item }).click();
}

describe('derived media from a video node', () => {
  test('a still frame becomes an image node 32 px right of the video; the video stays selected, no edge', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page, bridge } = await open([videoNode()]);
    try {
      const { box } = await selectReadyVideo(page);
      await captureFrom(page, '截取当前帧');
      const image = page.locator('[data-testid="canvas-node"][data-node-type="image"]');
      await image.waitFor();
      const imageBox = await image.boundingBox();
      assert.ok(Math.abs(imageBox.x - (box.x + box.width + 32)) < 2, `left edge ${imageBox.x}, video right ${box.x + box.width}`);
      assert.ok(Math.abs(imageBox.y + imageBox.height / 2 - (box.y + box.height / 2)) < 2);
      // The video keeps the selection; the new node is not selected.
      assert.equal(await page.locator('[data-testid="canvas-node"][data-node-id="v"]').getAttribute('data-selected'), 'true');
      assert.equal(await image.getAttribute('data-selected'), 'false');

      await waitStored(page, (p) => p.nodes.length === 2, 'the image node');
      const project = await stored(page);
      const frame = project.nodes.find((n) => n.type === 'image');
      assert.equal(frame.name, '镜头 静帧');
      assert.equal(frame.mediaMimeType, 'image/png');
      assert.match(frame.content, /^assets\/images\/video_still_\d+_[0-9a-z]{6}\.png$/);
      assert.deepEqual(project.edges, []);
      // The frame was written into the project at the video's pixel size.
      const written = bridge.fs.read(`${FAKE_APP_DATA}/workspace/1/${frame.content}`);
      assert.equal(written.subarray(1, 4).toString(), 'PNG');
      assert.deepEqual([written.readUInt32BE(16), written.readUInt32BE(20)], [160, 90]);
    } finally {
      await context.close();
    }
  });

  test('a clip cut in the workbench calls trim_video with the project paths and adds the clip node with its edge', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page, bridge } = await open([videoNode()]);
    try {
      const bar = await openTrimBar(page);
      const duration = await page.getByTestId('media-workbench-video').evaluate((v) => v.duration);
      await dragHandle(page, 'start', 0.5, duration);
      await dragHandle(page, 'end', 1.5, duration);
      await bar.locator('[data-trim-complete]').click();
      // A clip made closes the bar and the workbench.
      await page.getByTestId('media-workbench').waitFor({ state: 'detached' });
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="canvas-node"][data-node-type="video"]').length === 2);
      await until(() => page.evaluate(() => window.__toastsSeen.includes('视频片段已生成新节点')), 'the clip toast');

      const calls = bridge.calls.filter((c) => c.cmd === 'trim_video');
      assert.equal(calls.length, 1);
      const { projectDir, inputPath, outputPath, startSeconds, endSeconds } = calls[0].args;
      assert.equal(projectDir, `${FAKE_APP_DATA}/workspace/1`);
      // The handles follow the pointer: the asked range within a few pixels' time.
      assert.ok(Math.abs(startSeconds - 0.5) < 0.02 && Math.abs(endSeconds - 1.5) < 0.02, `${startSeconds}..${endSeconds}`);
      // A source that is not in the project yet is copied in first.
      assert.match(inputPath, new RegExp(`^${projectDir}/assets/videos/video_trim_source_\\d+_[0-9a-z]{6}\\.mp4$`));
      assert.deepEqual(bridge.fs.read(inputPath), clip);
      const output = outputPath.slice(projectDir.length + 1);
      assert.match(output, /^assets\/videos\/video_clip_\d+_[0-9a-z]{6}\.mp4$/);

      // The snapshot on disk carries the history as well.
      const project = await until(() => {
        const file = `${projectDir}/project.json`;
        const p = bridge.fs.exists(file) ? JSON.parse(bridge.fs.readText(file)) : null;
        return p?.nodes.length === 2 && p.edges.length === 1 && p.historyItems.length === 1 ? p : null;
      }, 'project.json with the clip node, its edge and history entry');
      const made = project.nodes.find((n) => n.id !== 'v');
      assert.deepEqual(
        { content: made.content, name: made.name, mime: made.mediaMimeType, size: made.mediaSizeBytes, w: made.width, h: made.height },
        { content: output, name: '镜头 片段', mime: 'video/mp4', size: 8, w: 320, h: 180 },
      );
      assert.deepEqual([project.edges[0].source, project.edges[0].target], ['v', made.id]);
      assert.equal(project.historyItems[0].content, output);
    } finally {
      await context.close();
    }
  });
});

describe('library drag', () => {
  test('an item pressed in the library popup and dragged onto the canvas lands as a node at the release point', { timeout: E2E_TIMEOUT_MS }, async () => {
    // A data address: headless Chromium cannot show the desktop's asset: addresses.
    const asset = { id: 'asset_1_abcd', name: 'cat.png', type: 'image', data: `data:image/png;base64,${PNG}`, createdAt: 1, projectId: '1' };
    const { context, page } = await open([], [asset]);
    try {
      await page.getByTestId('rail-library').click();
      const card = page.getByTestId('asset-card').first();
      await card.waitFor();
      const cardBox = await card.boundingBox();
      const from = { x: cardBox.x + cardBox.width / 2, y: cardBox.y + cardBox.height / 2 };
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      // 5 px is still a press: no ghost yet.
      await page.mouse.move(from.x + 5, from.y);
      assert.equal(await page.locator('text=cat.png').count(), 1);
      await page.mouse.move(900, 420, { steps: 8 });
      assert.equal(await page.locator('text=cat.png').count(), 2, 'the ghost follows the pointer');
      await page.mouse.up();

      const node = page.locator('[data-testid="canvas-node"][data-node-type="image"]');
      await node.waitFor();
      const box = await node.boundingBox();
      assert.ok(Math.abs(box.x + box.width / 2 - 900) < 2 && Math.abs(box.y + box.height / 2 - 420) < 2, JSON.stringify(box));
      await waitStored(page, (p) => p.nodes.length === 1, 'the dropped node');
      const [made] = (await stored(page)).nodes;
      assert.equal(made.name, 'cat.png');
      assert.equal(made.content, asset.data);
    } finally {
      await context.close();
    }
  });
});
