// The video settings menu, the audio controls and the request inspector of the prompt
// bar on the node test page, used as a user would.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { edge, node as nodeAt, pixel, stored, usePromptBarPage } from './support/promptBarPage.mjs';

const openPage = usePromptBarPage();
const node = (id, type, extra = {}) => nodeAt(id, type, { x: 420, y: 160, ...extra });

// The route directory and the quote answer here, whatever service the page could reach.
const routeAnswer = (skip) => ({
  routes: [{ id: 'r1', name: 'primary', provider: 'mivo', capabilities: { generateAudioModes: [true, false], defaultGenerateAudio: true, generationModerationStrategies: skip ? ['default', 'skip'] : ['default'] } }],
  preference: { mode: 'default', routeId: 'r1', source: 'default' },
});

async function open(props, { skip = false } = {}) {
  return openPage({ targets: ['T'], ...props }, { width: 1000, height: 760 }, async (context) => {
    await context.route('**/api/ai/model-routes/**', (route) => route.fulfill({ json: routeAnswer(skip) }));
    await context.route('**/api/ai/quote', (route) => route.fulfill({ status: 503, json: { error: { code: 'down', message: 'down' } } }));
  });
}

const canvasPresses = (page) => page.evaluate(() => window.__calls.filter((c) => c.name === 'canvasMouseDown').length);

test('video settings: the model\'s sections, the chosen duration centred, choices stored with the menu open', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, errors, close } = await open({ nodes: [node('T', 'video', { generationModelId: 'seedance-2.0', videoDuration: 11 })] }, { skip: true });
  try {
    const button = page.getByTestId('video-settings-button');
    assert.equal(await page.getByTestId('video-settings-text').textContent(), '多参 · 16:9 · 720P · 11s · 音频');
    assert.equal(await button.getAttribute('title'), '多参 · 16:9 · 720P · 11s · 音频');
    await button.click();
    const menu = page.getByTestId('video-settings-menu');
    await menu.waitFor();
    for (const caption of ['生成方式', '比例', '清晰度', '生成时长', '生成音频', '生成审核策略']) assert.ok(await menu.getByText(caption, { exact: true }).isVisible(), caption);
    assert.equal(await menu.evaluate((el) => getComputedStyle(el).zIndex), '10000');

    const centre = () =>
      page.getByTestId('video-duration-options').evaluate((row) => {
        const b = row.querySelector('[data-duration-selected="true"]');
        const r = row.getBoundingClientRect();
        const c = b.getBoundingClientRect();
        return { text: b.textContent, offset: Math.abs(c.left + c.width / 2 - (r.left + r.width / 2)), scrolled: row.scrollLeft };
      });
    const first = await centre();
    assert.equal(first.text, '11s');
    assert.ok(first.scrolled > 0 && first.offset < 2, JSON.stringify(first));

    // A vertical wheel over the row scrolls it sideways and never reaches the canvas.
    const before = first.scrolled;
    await page.getByTestId('video-duration-options').hover();
    await page.mouse.wheel(0, -120);
    await page.waitForFunction((b) => document.querySelector('[data-testid="video-duration-options"]').scrollLeft < b, before);

    await menu.getByText('关闭', { exact: true }).click();
    await menu.getByText('6s', { exact: true }).click();
    await menu.getByTestId('video-moderation-skip').click();
    // The note follows the click once it is drawn.
    await menu.getByText(/连接素材会先按 Skip 入库/).waitFor({ timeout: 60_000 });
    assert.ok(await menu.isVisible());
    const n = await stored(page);
    assert.deepEqual([n.videoGenerateAudio, n.videoGenerateAudioExplicit, n.videoDuration, n.videoModerationStrategy], [false, true, 6, 'skip']);
    assert.equal(await page.getByTestId('video-settings-text').textContent(), '多参 · 16:9 · 720P · 6s · Skip');
    assert.equal(await canvasPresses(page), 0);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('video settings: one resolution and one sound mode show no sections for them; a skip the route lacks reads as default', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, errors, close } = await open({ nodes: [node('T', 'video', { generationModelId: 'hailuo-h3', videoDuration: 7.4, videoModerationStrategy: 'skip' })] });
  try {
    const text = page.getByTestId('video-settings-text');
        assert.equal(await text.textContent(), '多参 · 16:9 · 2K · 7s');
    await page.getByTestId('video-settings-button').click();
    const menu = page.getByTestId('video-settings-menu');
    await menu.waitFor();
    assert.equal(await menu.getByText('清晰度').count(), 0);
    assert.equal(await menu.getByText('生成音频').count(), 0);
    assert.equal(await menu.getByText('生成审核策略').count(), 0);
    assert.equal((await menu.getByTestId('video-duration-options').locator('button').allTextContents()).join(' '), '5s 6s 7s 8s 9s 10s 11s 12s 13s 14s 15s');
    await page.getByTestId('video-settings-button').click();
    await menu.waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('request JSON: the inspector shows the route and the video body with inline data left out', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, errors, close } = await open({
    nodes: [node('T', 'video', { generationModelId: 'seedance-2.0', promptText: '镜头推进' }), node('i1', 'image', { content: pixel, name: '参考' })],
    edges: [edge('i1')],
  });
  try {
    const tool = page.getByTestId('canvas-node-full-prompt');
    assert.equal(await tool.getAttribute('title'), '查看提交 JSON');
    await tool.click();
    assert.equal(await tool.getAttribute('title'), '隐藏提交 JSON');
    const inspector = page.getByTestId('canvas-node-request-inspector');
    assert.equal(await inspector.locator('div').first().textContent(), '执行线路：MivoAI 官方智能路由');
    const text = await page.getByTestId('canvas-node-full-prompt-preview').textContent();
    const body = JSON.parse(text);
    assert.equal(body.prompt, '镜头推进');
    assert.match(body.media_inputs[0].url, /^\[inline data omitted: \d+ characters\]$/);
    assert.ok(!text.includes('iVBORw0KGgo'));
    await tool.click();
    await inspector.waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('audio controls: speed slider and start time store their values without reaching the canvas', { timeout: E2E_TIMEOUT_MS }, async () => {
  const speech = await open({ nodes: [node('T', 'audio', { generationModelId: 'speech-2.6-hd', audioSpeed: 3 })] });
  try {
    const { page } = speech;
    assert.equal(await page.getByTestId('canvas-audio-voice-control').textContent(), '音色青涩青年');
    const control = page.getByTestId('canvas-audio-speed-control');
    assert.match(await control.textContent(), /2\.0×/);
    const slider = page.getByLabel('语音速度');
    const box = await slider.boundingBox();
    await page.mouse.move(box.x + box.width - 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 2, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    assert.equal((await stored(page)).audioSpeed, 0.5);
    assert.match(await control.textContent(), /0\.5×/);
    assert.equal(await canvasPresses(page), 0);
    assert.deepEqual(speech.errors, []);
  } finally {
    await speech.close();
  }

  const music = await open({
    nodes: [node('T', 'audio', { generationModelId: 'suno_music', audioSourceTaskId: 'task-1', audioContinueAt: 0 }), node('a1', 'audio', { content: 'https://example.invalid/a.mp3' })],
    edges: [edge('a1')],
  });
  try {
    const { page } = music;
    const field = page.getByLabel('续写开始秒数');
    assert.equal(await field.inputValue(), '30');
    await field.fill('900');
    assert.equal((await stored(page)).audioContinueAt, 600);
    await field.fill('');
    assert.equal((await stored(page)).audioContinueAt, 30);
    assert.equal(await field.inputValue(), '30');
    assert.equal(await page.getByTestId('canvas-audio-transform-control').textContent(), '续写');
    assert.equal(await canvasPresses(page), 0);
    assert.deepEqual(music.errors, []);
  } finally {
    await music.close();
  }
});
