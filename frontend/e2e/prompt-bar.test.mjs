// The prompt bar on the node test page: its size at every zoom, the menus (model, size,
// preset, audio) and their closing rules, the frame slots and the audio tools.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { calls, edge, node, pixel, stored, usePromptBarPage } from './support/promptBarPage.mjs';

const open = usePromptBarPage();

test('the bar has the same size on screen at zoom 0.25 and 4, 6 px under the node', { timeout: E2E_TIMEOUT_MS }, async () => {
  const boxes = [];
  for (const scale of [0.25, 4]) {
    const { page, close } = await open({ nodes: [node('T', 'image', { x: 200, y: 100 })], edges: [], targets: ['T'], scale }, { width: 2000, height: 1400 });
    try {
      // Measured once the bar has come to rest (it enters with a short motion).
      const measure = async () => {
        const bar = await page.getByTestId('canvas-node-prompt-bar').boundingBox();
        const box = await page.getByTestId('canvas-node').boundingBox();
        return { width: Math.round(bar.width), height: Math.round(bar.height), gap: Math.round(bar.y - (box.y + box.height)) };
      };
      let last = await measure();
      for (let i = 0; i < 40; i += 1) {
        await page.waitForTimeout(50);
        const now = await measure();
        if (JSON.stringify(now) === JSON.stringify(last)) break;
        last = now;
      }
      boxes.push(last);
    } finally {
      await close();
    }
  }
  assert.deepEqual(boxes[0], boxes[1]);
  assert.equal(boxes[0].gap, 6);
  assert.equal(boxes[0].width, 560);
});

test('the model menu lists full names with the chosen row marked; a choice writes the model defaults and closes it', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, close } = await open({ nodes: [node('T', 'image', { generationModelId: 'gpt-image-2', resolution: '4K', imageQuality: 'high' })], edges: [], targets: ['T'] });
  try {
    await page.getByTestId('canvas-node-model-button').click();
    const menu = page.getByTestId('canvas-node-model-menu');
    await menu.waitFor();
    const rows = await menu.locator('button').evaluateAll((els) => els.map((e) => [e.textContent, e.getAttribute('aria-pressed')]));
    assert.deepEqual(rows.find((r) => r[1] === 'true'), ['GPT Image 2', 'true']);
    assert.ok(rows.some((r) => r[0] === 'Nano Banana 2 Lite'));
    assert.equal(await menu.getAttribute('data-dropdown'), '');
    // A click inside the menu closes nothing; the choice does.
    await menu.click({ position: { x: 3, y: 3 } });
    assert.equal(await menu.count(), 1);
    await menu.locator('button', { hasText: 'MJ V7' }).click();
    assert.equal(await menu.count(), 0);
    assert.deepEqual((await calls(page, 'onUpdateNode')).at(-1), ['T', { generationModelId: 'mj-v7', resolution: '1K', aspectRatio: '16:9', imageQuality: undefined }]);
    // The size button reads the stored 4K as the new model's 1K.
    assert.match(await page.getByTestId('canvas-node-size-button').textContent(), /16:9 · 1K/);
  } finally {
    await close();
  }
});

test('the size menu keeps open over several picks; 9:16 keeps the bottom edge', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, close } = await open({ nodes: [node('T', 'image', { generationModelId: 'gpt-image-2', y: 500, width: 320, height: 180 })], edges: [], targets: ['T'] });
  try {
    await page.getByTestId('canvas-node-size-button').click();
    const menu = page.getByTestId('canvas-node-size-menu');
    await menu.getByRole('button', { name: '高' }).click();
    await menu.getByRole('button', { name: '2K' }).click();
    await menu.locator('[data-ratio="9:16"]').click();
    assert.equal(await menu.count(), 1);
    assert.deepEqual(await stored(page).then((n) => [n.imageQuality, n.resolution, n.aspectRatio, n.width, n.height, n.y]), ['high', '2K', '9:16', 180, 320, 430]);
    // A press on the canvas closes it.
    await page.mouse.click(1090, 790);
    assert.equal(await menu.count(), 0);
  } finally {
    await close();
  }
});

test('a preset appends to the editor and closes the menu; the manager row reports its rectangle', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, close } = await open({ nodes: [node('T', 'text', { promptText: 'a cat' })], edges: [], targets: ['T'] });
  try {
    await page.getByTestId('canvas-node-preset').click();
    await page.getByTestId('prompt-preset-list').getByText('电影感', { exact: true }).click();
    assert.equal(await page.getByTestId('prompt-preset-list').count(), 0);
    assert.equal((await stored(page)).promptText, 'a cat\n电影感光影');
    await page.getByTestId('canvas-node-preset').click();
    await page.getByTestId('prompt-preset-list').getByText('预设管理').click();
    const [[rect]] = await calls(page, 'onOpenPresetManager');
    assert.deepEqual(Object.keys(rect), ['x', 'y', 'width', 'height']);
  } finally {
    await close();
  }
});

test('the web search tool of a text node flips its field', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, close } = await open({ nodes: [node('T', 'text')], edges: [], targets: ['T'] });
  try {
    const tool = page.getByTestId('canvas-text-web-search');
    assert.equal(await tool.getAttribute('aria-label'), '开启联网搜索');
    await tool.click();
    assert.equal((await stored(page)).textWebSearchEnabled, true);
    assert.equal(await tool.getAttribute('aria-label'), '关闭联网搜索');
  } finally {
    await close();
  }
});

test('first-last-frame slots: an empty slot toasts, swap only with both frames', { timeout: E2E_TIMEOUT_MS }, async () => {
  const nodes = [node('T', 'video', { videoGenerationMode: 'first-last-frame' }), node('a', 'image', { content: pixel }), node('b', 'image', { content: pixel })];
  const { page, close } = await open({ nodes, edges: [edge('a')], targets: ['T'] });
  try {
    const first = page.getByTestId('video-first-frame-slot');
    assert.equal(await first.getAttribute('data-reference-node-id'), 'a');
    assert.equal(await page.getByTestId('video-last-frame-slot').getAttribute('data-reference-node-id'), '');
    assert.equal(await page.getByTestId('video-frame-swap').isDisabled(), true);
    await page.getByRole('button', { name: '添加尾帧图片' }).click();
    assert.deepEqual(await calls(page, 'showToast'), [['请先连接尾帧图片节点']]);
    assert.deepEqual(await stored(page).then((n) => [n.videoFirstFrameNodeId, n.videoLastFrameNodeId]), ['a', undefined]);
    await page.evaluate(() => window.__setGraph({ edges: [...window.__graph().edges, { id: 'b-T', source: 'b', sourceHandle: 'right', target: 'T', targetHandle: 'left' }] }));
    await page.waitForFunction(() => window.__graph().nodes[0].videoLastFrameNodeId === 'b');
    await page.getByTestId('video-frame-swap').click();
    assert.deepEqual(await stored(page).then((n) => [n.videoFirstFrameNodeId, n.videoLastFrameNodeId]), ['b', 'a']);
    assert.equal(await page.getByTestId('video-first-frame-slot').getAttribute('data-reference-node-id'), 'b');
  } finally {
    await close();
  }
});

test('the add-reference button without references toasts; with references it opens the menu', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, close } = await open({ nodes: [node('T', 'image'), node('a', 'image', { content: pixel })], edges: [], targets: ['T'] });
  try {
    await page.getByTestId('prompt-add-reference').click();
    assert.deepEqual(await calls(page, 'showToast'), [['请先连接一个上游素材节点']]);
    await page.evaluate(() => window.__setGraph({ edges: [{ id: 'a-T', source: 'a', sourceHandle: 'right', target: 'T', targetHandle: 'left' }] }));
    await page.getByTestId('prompt-add-reference').click();
    await page.getByTestId('prompt-reference-menu').waitFor();
  } finally {
    await close();
  }
});

test('music tools: lyrics and instrumental flip each other in one patch; a transform source shows only its chip', { timeout: E2E_TIMEOUT_MS }, async () => {
  const nodes = [node('T', 'audio', { generationModelId: 'suno_music' }), node('s', 'audio', { content: 'https://x/a.mp3' })];
  const { page, close } = await open({ nodes, edges: [edge('s')], targets: ['T'] });
  try {
    const lyrics = page.getByTestId('canvas-audio-custom-mode');
    const instrumental = page.getByTestId('canvas-audio-instrumental-mode');
    assert.deepEqual([await lyrics.textContent(), await instrumental.textContent()], ['灵感', '纯音乐']);
    await lyrics.click();
    assert.deepEqual((await calls(page, 'onUpdateNode')).at(-1), ['T', { audioCustomMode: true, audioInstrumental: false }]);
    await instrumental.click();
    assert.deepEqual((await calls(page, 'onUpdateNode')).at(-1), ['T', { audioInstrumental: true, audioCustomMode: false }]);
    // A blank source task id keeps the normal row.
    assert.equal(await page.getByTestId('canvas-audio-transform-source').count(), 0);
    await page.evaluate(() => window.__setGraph({ nodes: window.__graph().nodes.map((n) => (n.id === 'T' ? { ...n, audioSourceTaskId: 'task-1', audioSourceTrackIndex: 3 } : n)) }));
    await page.getByTestId('canvas-audio-transform-source').waitFor();
    assert.equal(await page.getByTestId('canvas-audio-transform-source').textContent(), '上游歌曲 · 第3首');
    assert.equal(await page.getByTestId('ref-thumbnail').count(), 0);
    assert.equal(await lyrics.count(), 0);
    assert.equal(await page.getByTestId('canvas-node-prompt-expand').count(), 0);
    assert.equal(await page.getByTestId('canvas-audio-transform-model').count(), 1);
  } finally {
    await close();
  }
});

test('a voice pick drops the cloned voice; the audio menu stays open while typing in the editor', { timeout: E2E_TIMEOUT_MS }, async () => {
  const nodes = [node('T', 'audio', { generationModelId: 'speech-2.6-hd', audioCustomVoiceId: 'my-clone-voice' })];
  const { page, close } = await open({ nodes, edges: [], targets: ['T'] });
  try {
    await page.getByTestId('canvas-audio-voice-control').click();
    const menu = page.getByTestId('canvas-audio-menu-voice');
    await menu.waitFor();
    assert.equal(await menu.evaluate((el) => getComputedStyle(el).zIndex), '10010');
    await page.getByTestId('canvas-node-prompt-input').click();
    await page.keyboard.type('hello');
    assert.equal(await menu.count(), 1);
    await menu.locator('[data-voice-id]').nth(1).click();
    assert.equal(await menu.count(), 0);
    const n = await stored(page);
    assert.equal(n.audioCustomVoiceId, undefined);
    assert.ok(n.audioVoiceId);
  } finally {
    await close();
  }
});

test('style tags toggle and a custom tag is added trimmed; the menu stays open', { timeout: E2E_TIMEOUT_MS }, async () => {
  const nodes = [node('T', 'audio', { generationModelId: 'suno_music', audioStyle: '流行，电子, 流行' })];
  const { page, close } = await open({ nodes, edges: [], targets: ['T'] });
  try {
    await page.getByTestId('canvas-audio-style-control').click();
    const menu = page.getByTestId('canvas-audio-menu-style');
    await menu.getByRole('button', { name: '流行' }).click();
    assert.equal((await stored(page)).audioStyle, '电子');
    await menu.getByPlaceholder('自定义风格').fill('  梦幻 ');
    await menu.getByPlaceholder('自定义风格').press('Enter');
    assert.equal((await stored(page)).audioStyle, '电子, 梦幻');
    assert.equal(await menu.getByPlaceholder('自定义风格').inputValue(), '');
    assert.equal(await menu.getByRole('button', { name: '梦幻' }).getAttribute('aria-pressed'), 'true');
  } finally {
    await close();
  }
});
