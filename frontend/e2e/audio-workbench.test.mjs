// The audio workbench opened from an audio node's prompt bar on the node test page, with
// the node's real handlers against the local account service: sections, writing
// assistant, templates, the Suno panel, clone samples (WAV files made here), the clone
// itself, an extend on the node's last song and the request JSON's copy button.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { calls, node, stored, usePromptBarPage, useServiceAccount } from './support/promptBarPage.mjs';
import { installStandinBridge } from './support/standin-bridge.mjs';

const openPage = usePromptBarPage();
const account = useServiceAccount();

/** A silent 8 kHz, 8-bit mono WAV of the given length. */
function wav(seconds, rate = 8000) {
  const samples = Math.round(seconds * rate);
  const b = Buffer.alloc(44 + samples, 0x80);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + samples, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate, 28);
  b.writeUInt16LE(1, 32);
  b.writeUInt16LE(8, 34);
  b.write('data', 36);
  b.writeUInt32LE(samples, 40);
  return b;
}

/** Opens the bar of node T and its workbench; `signedIn` false leaves the routes unloaded. */
async function open(extra, { signedIn = true, watch, prepare, modelPatches } = {}) {
  const props = { nodes: [node('T', 'audio', extra)], edges: [], targets: ['T'], ...(modelPatches ? { modelPatches } : {}) };
  const app = await openPage(props, { width: 1600, height: 1000 }, async (context) => {
    if (signedIn) await account.signedIn(watch)(context);
    await prepare?.(context);
  });
  const { page } = app;
  const tool = page.getByTestId('canvas-audio-workbench');
  assert.equal(await tool.getAttribute('title'), '音频工作台：参数说明、AI 助手、音色克隆与提交 JSON');
  await tool.click();
  const backdrop = page.getByTestId('audio-node-workbench');
  await backdrop.waitFor();
  return { ...app, tool, backdrop, dialog: page.getByRole('dialog', { name: '音频工作台' }) };
}

const sectionLabels = (dialog) => dialog.locator('nav button').allTextContents();

test('a music node stored on "voice" opens on 创作 without the voice entry; the frame, Escape and the close button', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, tool, backdrop, dialog, errors, close } = await open({ generationModelId: 'suno-5.5', audioWorkbenchSection: 'voice' }, { signedIn: false });
  try {
    assert.deepEqual(await sectionLabels(dialog), ['创作', '参考与用途', '模型教程']);
    assert.equal(await dialog.locator('nav [aria-current="page"]').textContent(), '创作');
    assert.equal(await backdrop.evaluate((el) => getComputedStyle(el).zIndex), '14000');
    assert.equal(await backdrop.evaluate((el) => el.parentElement === document.body), true);
    const box = await dialog.boundingBox();
    assert.deepEqual([Math.round(box.width), Math.round(box.height)], [1480, 820]);
    assert.equal(await tool.getAttribute('aria-pressed'), 'true');
    assert.match(await dialog.locator('header').textContent(), /音频工作台Suno 5\.5 · 音乐生成/);
    // Choosing a section stores it on the node.
    await dialog.getByRole('button', { name: '模型教程' }).click();
    assert.equal((await stored(page)).audioWorkbenchSection, 'guide');
    await dialog.getByTestId('audio-model-guide').waitFor();
    // A press that starts inside the dialog and ends on the backdrop does not close it.
    await page.mouse.move(box.x + 300, box.y + 300);
    await page.mouse.down();
    await page.mouse.move(5, 5);
    await page.mouse.up();
    assert.equal(await backdrop.count(), 1);
    // Presses inside never reach the canvas beneath.
    assert.deepEqual(await calls(page, 'canvasMouseDown'), []);
    await page.keyboard.press('Escape');
    assert.equal(await backdrop.count(), 0);
    assert.equal(await tool.getAttribute('aria-pressed'), 'false');
    // Reopened on the stored section; the close button and a press on the backdrop close it.
    await tool.click();
    await dialog.getByTestId('audio-model-guide').waitFor();
    await page.getByRole('button', { name: '关闭音频工作台' }).click();
    assert.equal(await backdrop.count(), 0);
    await tool.click();
    await page.mouse.click(5, 5);
    assert.equal(await backdrop.count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('music: a template writes its styles; the assistant falls back to the prompt, refuses both empty, and a lyrics answer turns custom on', { timeout: E2E_TIMEOUT_MS }, async () => {
  const chats = [];
  const watch = (req) => {
    if (new URL(req.url()).pathname === '/api/ai/chat/completions' && req.method() === 'POST') chats.push(JSON.parse(req.postData() ?? '{}'));
  };
  await account.service.chatReplies({ token: account.user.token }, ['[Verse]\n雨夜重逢']);
  const { page, dialog, close } = await open({ generationModelId: 'suno-5.5', audioCustomMode: true, audioInstrumental: true, promptText: '' }, { watch });
  try {
    const assistant = dialog.getByTestId('audio-writing-assistant');
    // Opened with custom mode on: "写歌词" is the mode.
    assert.equal(await assistant.getByRole('button', { name: '写歌词' }).getAttribute('aria-pressed'), 'true');
    await assistant.getByRole('button', { name: '生成并写入编辑栏' }).click();
    assert.equal(await assistant.getByText('先写一句主题、情绪或使用场景，助手才能继续。').count(), 1);
    assert.equal(chats.length, 0);

    await dialog.locator('[data-template-id="brand-commercial"]').click();
    let n = await stored(page);
    assert.deepEqual([n.audioStyle, n.audioCustomMode, n.promptText], ['流行, 轻音乐', false, '高级品牌广告音乐，节奏明快但不过度抢戏，旋律简洁易记，适合作为产品展示背景。']);
    // Custom mode went off, so the assistant is on "优化描述" again; pick lyrics.
    await assistant.getByRole('button', { name: '优化描述', pressed: true }).waitFor({ timeout: 60_000 });
    await assistant.getByRole('button', { name: '写歌词' }).click();
    // The chosen assistant model is stored on the node and answers.
    const select = assistant.getByLabel('助手文字模型');
    await select.selectOption('kimi-k3');
    assert.equal((await stored(page)).audioAssistantModelId, 'kimi-k3');
    assert.equal(await select.getAttribute('title'), 'Kimi K3 · kimi-k3');
    await assistant.getByRole('button', { name: '生成并写入编辑栏' }).click();
    await page.waitForFunction(() => window.__graph().nodes[0].promptText.startsWith('[Verse]'), null, { timeout: 60_000 });
    assert.equal(chats.length, 1);
    assert.equal(chats[0].model, 'kimi-k3');
    assert.equal(chats[0].messages[1].content, '高级品牌广告音乐，节奏明快但不过度抢戏，旋律简洁易记，适合作为产品展示背景。');
    assert.match(chats[0].messages[0].content, /^你是专业中文歌曲作词与结构设计助手。/);
    n = await stored(page);
    assert.deepEqual([n.promptText, n.audioCustomMode, n.audioInstrumental], ['[Verse]\n雨夜重逢', true, false]);
  } finally {
    await close();
  }
});

test('Suno panel: without route actions every card and the run button are off; without a source "暂无源任务"', { timeout: E2E_TIMEOUT_MS }, async () => {
  // A Suno model on the user's own relay is offered no advanced action.
  const relay = { customRelayEnabled: true, customRelayProtocol: 'openai-v1', customRelayModelId: 'suno-relay', apiEndpoint: 'http://localhost:9/relay', apiKey: 'k' };
  const { dialog, close } = await open({ generationModelId: 'suno-5.5' }, { signedIn: false, modelPatches: { 'suno-5.5': relay } });
  try {
    const panel = dialog.getByTestId('suno-advanced-actions');
    assert.equal(await panel.getByTestId('suno-source-badge').textContent(), '暂无源任务');
    for (const action of ['extend', 'cover', 'stems']) {
      const card = panel.locator(`[data-action="${action}"]`);
      assert.equal(await card.isDisabled(), true);
      assert.match(await card.textContent(), / · 当前线路维护中$/);
    }
    assert.equal(await panel.getByTestId('suno-advanced-run').isDisabled(), true);
    assert.equal(await panel.getByTestId('suno-advanced-run').textContent(), '执行续写');
    assert.equal(await panel.getByText('先在当前节点完成一次 Suno 生成，获得真实 task_id 后即可操作。').count(), 1);
    // Clearing the continue-at field stores 1.
    const at = panel.getByRole('spinbutton');
    assert.equal(await at.inputValue(), '30');
    await at.fill('');
    assert.equal(await at.inputValue(), '1');
  } finally {
    await close();
  }
});

test('Suno panel with the route\'s actions and a source: the badge names the task and track', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { dialog, close } = await open({ generationModelId: 'suno-5.5', audioSourceTaskId: 'task-0123456789abcdef', audioSourceTrackIndex: 2 });
  try {
    const panel = dialog.getByTestId('suno-advanced-actions');
    assert.equal(await panel.getByTestId('suno-source-badge').textContent(), '源任务 89abcdef · 第2首');
    await panel.locator('[data-action="stems"]:not([disabled])').waitFor({ timeout: 60_000 });
    await panel.locator('[data-action="stems"]').click();
    assert.equal(await panel.getByTestId('suno-advanced-run').textContent(), '执行人声分轨');
    assert.equal(await panel.getByTestId('suno-advanced-run').isDisabled(), false);
    assert.equal(await panel.getByRole('spinbutton').count(), 0);
  } finally {
    await close();
  }
});

test('an extend from the Suno panel runs on the node\'s last song and writes its tracks back', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, tool, dialog, close } = await open({ generationModelId: 'suno-5.5', name: '主题曲', promptText: '雨夜重逢的流行歌' });
  try {
    // A first song, run from the bar.
    await page.getByRole('button', { name: '关闭音频工作台' }).click();
    await page.getByTestId('canvas-node-generate').click();
    await page.waitForFunction(() => window.__graph().nodes[0].generationStatus === 'success', null, { timeout: 60_000 });
    const source = (await stored(page)).mediaTask.taskId;
    assert.ok(source);
    await tool.click();
    const panel = dialog.getByTestId('suno-advanced-actions');
    assert.equal(await panel.getByTestId('suno-source-badge').textContent(), `源任务 ${source.slice(-8)} · 第1首`);
    await panel.locator('[data-action="extend"]:not([disabled])').waitFor({ timeout: 60_000 });
    await panel.getByRole('spinbutton').fill('45');
    await panel.getByTestId('suno-advanced-run').click();
    await panel.getByText('任务已提交；结果会写回当前音频节点，并保留到音频历史。返回两首时可直接在节点播放器上方切换。').waitFor({ timeout: 60_000 });
    const n = await stored(page);
    assert.deepEqual([n.generationStatus, n.audioTransformAction, n.audioSourceTaskId], ['success', 'extend', source]);
    assert.notEqual(n.mediaTask.taskId, source);
    assert.equal((await account.service.counters(n.mediaTask.operationId)).submissions, 1);
    const names = (await calls(page, 'onHistoryAdd')).map(([entry]) => entry.nodeName).filter((name) => name.includes('续写'));
    assert.ok(names.length >= 1 && names.every((name) => /^主题曲 · 续写 · 第.首$/.test(name)), names.join(', '));
  } finally {
    await close();
  }
});

test('clone samples: 10.0 s and 300.0 s are taken, 9.9 s and 300.5 s refused; the same file is measured each time it is picked', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, dialog, close } = await open({ generationModelId: 'minimax-speech-2.6-hd', audioWorkbenchSection: 'voice' }, { signedIn: false });
  try {
    assert.deepEqual(await sectionLabels(dialog), ['创作', '声音与音色', '参考与用途', '模型教程']);
    const input = dialog.getByTestId('audio-clone-file');
    const line = dialog.getByTestId('audio-clone-sample-line');
    const pick = async (name, seconds) => {
      const before = (await calls(page, 'onUpdateNode')).length;
      await input.setInputFiles({ name, mimeType: 'audio/wav', buffer: wav(seconds) });
      await page.waitForFunction((n) => window.__calls.filter((c) => c.name === 'onUpdateNode').length > n, before);
      assert.equal(await input.inputValue(), '');
      return (await calls(page, 'onUpdateNode')).at(-1)[1];
    };
    assert.deepEqual(await pick('ten.wav', 10), { audioCloneSampleName: 'ten.wav', audioCloneError: undefined, audioCloneStatus: 'idle' });
    assert.equal(await line.textContent(), '样本时长 10 秒');
    assert.equal(await dialog.getByTestId('audio-clone-sample').textContent(), 'ten.wav');
    assert.equal(await dialog.getByTestId('audio-clone-run').textContent(), '上传并创建音色');
    assert.deepEqual(await pick('five-min.wav', 300), { audioCloneSampleName: 'five-min.wav', audioCloneError: undefined, audioCloneStatus: 'idle' });
    for (const [name, seconds] of [['short.wav', 9.9], ['long.wav', 300.5], ['short.wav', 9.9]]) {
      assert.deepEqual(await pick(name, seconds), { audioCloneStatus: 'failed', audioCloneError: '克隆样本需要 10 秒–5 分钟。' }, name);
    }
    await dialog.getByTestId('audio-clone-error').waitFor();
    // The refused sample is dropped: nothing to upload.
    assert.equal(await line.count(), 0);
    assert.equal(await dialog.getByTestId('audio-clone-run').isDisabled(), true);
    await input.setInputFiles({ name: 'bad.mp3', mimeType: 'audio/mpeg', buffer: Buffer.from('not audio at all') });
    await page.waitForFunction(() => window.__graph().nodes[0].audioCloneError === '无法读取音频时长，请换用 MP3、M4A 或 WAV。');
  } finally {
    await close();
  }
});

/** Shows `billing`, picks a 12 s sample and clones it as `voiceId`, which fails. */
async function cloneToFailure({ page, dialog }, billing, voiceId) {
  assert.equal(await dialog.getByText(billing).count(), 1);
  await dialog.getByTestId('audio-clone-file').setInputFiles({ name: 'me.wav', mimeType: 'audio/wav', buffer: wav(12) });
  await dialog.getByTestId('audio-clone-sample-line').waitFor();
  await dialog.getByLabel('voice_id', { exact: true }).fill(voiceId);
  await dialog.getByTestId('audio-clone-run').click();
  await page.waitForFunction(() => window.__graph().nodes[0].audioCloneStatus === 'failed', null, { timeout: 30_000 });
}

/** Closes and reopens the workbench, which offers the uploaded sample (`line`) for a retry, and retries with `voiceId`. */
async function retryClone({ page, tool, backdrop, dialog }, line, voiceId) {
  await page.getByRole('button', { name: '关闭音频工作台' }).click();
  await tool.click();
  await backdrop.waitFor();
  assert.equal(await dialog.getByTestId('audio-clone-sample-line').textContent(), line);
  const run = dialog.getByTestId('audio-clone-run');
  assert.equal(await run.textContent(), '重试创建音色');
  await dialog.getByLabel('voice_id', { exact: true }).fill(voiceId);
  await run.click();
}

test('a clone against the local service: upload, create pinned to the upload\'s route, once per operation id; a failed creation is retried without a new upload', { timeout: E2E_TIMEOUT_MS }, async () => {
  const sent = [];
  const watch = (req) => {
    const path = new URL(req.url()).pathname;
    if (path.startsWith('/api/ai/voice-clone') && req.method() === 'POST') sent.push({ path, headers: req.headers(), body: path === '/api/ai/voice-clone' ? JSON.parse(req.postData() ?? '{}') : null });
  };
  const app = await open({ generationModelId: 'minimax-speech-2.6-hd', audioWorkbenchSection: 'voice' }, { watch });
  const { page, dialog, close } = app;
  try {
    // A voice id the service would refuse fails the creation after the upload.
    await cloneToFailure(app, '官方线路预计 150 星辰点，以服务端结算为准', 'bad');
    let n = await stored(page);
    assert.ok(n.audioCloneFileId && n.audioCloneRouteId, 'the upload is kept');
    assert.match(await dialog.getByTestId('audio-clone-error').textContent(), /^音色 ID 需 8–256 位/);
    assert.deepEqual(sent.map((s) => s.path), ['/api/ai/voice-clone/upload']);

    // Reopened: the uploaded sample is offered for a retry on its route.
    await retryClone(app, `样本已上传，可直接重试克隆 · 锁定线路 ${n.audioCloneRouteId}`, 'mivo_e2e_voice_2');
    await page.waitForFunction(() => window.__graph().nodes[0].audioCloneStatus === 'ready', null, { timeout: 30_000 });
    n = await stored(page);
    assert.equal(n.audioCustomVoiceId, 'mivo_e2e_voice_2');
    assert.deepEqual(sent.map((s) => s.path), ['/api/ai/voice-clone/upload', '/api/ai/voice-clone']);
    assert.equal(sent[1].headers['x-mivo-route-mode'], 'pinned');
    assert.equal(sent[1].headers['x-mivo-route-id'], n.audioCloneRouteId);
    assert.equal(sent[1].body.file_id, n.audioCloneFileId);
    const operation = sent[1].headers['x-mivo-request-id'];
    assert.match(operation, /^mivo-voice-clone-/);
    assert.equal((await account.service.counters(operation)).submissions, 1);
    assert.match(await dialog.getByTestId('audio-workbench-voice').textContent(), /当前实际使用 voice_id：mivo_e2e_voice_2/);
  } finally {
    await close();
  }
});

test('a clone on the user\'s relay: upload and create through the desktop bridge, no points; a failed creation is retried on the same file', { timeout: E2E_TIMEOUT_MS }, async () => {
  const key = `relay-${randomUUID()}`;
  const relayKey = { relayKey: key };
  const { service } = account;
  await service.addRelayKey(key);
  await service.variants(relayKey, { relayModels: ['speech-relay'] });
  // The first creation fails on the relay; the retry goes through.
  await service.fault(relayKey, { path: '/relay/openai/v1/voice_clone', method: 'POST', status: 500, code: 'upstream_error', message: '上游繁忙', times: 1 });
  const relay = { customRelayEnabled: true, customRelayProtocol: 'openai-v1', customRelayModelId: 'speech-relay', apiEndpoint: service.relayBase('openai'), apiKey: key };
  let bridge;
  const app = await open(
    { generationModelId: 'minimax-speech-2.6-hd', audioWorkbenchSection: 'voice' },
    { signedIn: false, modelPatches: { 'minimax-speech-2.6-hd': relay }, prepare: async (context) => void (bridge = await installStandinBridge(context)) },
  );
  const { page, dialog, close } = app;
  const sent = () => bridge.httpRequests.filter((r) => r.url.startsWith(service.relayBase('openai'))).map((r) => ({ path: new URL(r.url).pathname, key: r.headers['idempotency-key'], body: r.body }));
  const statuses = async () => (await calls(page, 'onUpdateNode')).map(([, patch]) => patch.audioCloneStatus).filter(Boolean);
  try {
    await cloneToFailure(app, '自有中转由上游计费，不扣星辰点', 'mivo_relay_voice_1');
    let n = await stored(page);
    assert.match(n.audioCloneFileId, /^file_/);
    assert.equal(n.audioCloneRouteId, undefined);
    assert.deepEqual(sent().map((r) => r.path), ['/relay/openai/v1/files/upload', '/relay/openai/v1/voice_clone']);
    assert.deepEqual(await statuses(), ['idle', 'uploading', 'cloning', 'failed']);

    // Reopened: the uploaded sample is offered again, and the retry sends no upload.
    await retryClone(app, '样本已上传，可直接重试克隆', 'mivo_relay_voice_1');
    await page.waitForFunction(() => window.__graph().nodes[0].audioCloneStatus === 'ready', null, { timeout: 30_000 });
    n = await stored(page);
    assert.equal(n.audioCustomVoiceId, 'mivo_relay_voice_1');
    assert.deepEqual((await statuses()).slice(4), ['cloning', 'ready']);
    const requests = sent();
    assert.deepEqual(requests.map((r) => r.path), ['/relay/openai/v1/files/upload', '/relay/openai/v1/voice_clone', '/relay/openai/v1/voice_clone']);
    const [, first, retry] = requests;
    assert.deepEqual([JSON.parse(retry.body).file_id, JSON.parse(retry.body).model], [n.audioCloneFileId, 'speech-relay']);
    assert.match(retry.key, /^mivo-voice-clone-/);
    assert.notEqual(retry.key, first.key);
    assert.equal((await service.counters(retry.key)).submissions, 1);
    assert.deepEqual(await calls(page, 'showToast'), []);
  } finally {
    await service.clear(relayKey);
    await close();
  }
});

test('a speech model without MiniMax cloning shows the heading and the voice line only', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { dialog, close } = await open({ generationModelId: 'minimax-speech-2.6-turbo', audioWorkbenchSection: 'voice' }, { signedIn: false, modelPatches: { 'minimax-speech-2.6-turbo': { modelId: 'tts-plain' } } });
  try {
    const voice = dialog.getByTestId('audio-workbench-voice');
    assert.equal(await voice.textContent(), '音色与克隆当前实际使用 voice_id：未选择');
    await dialog.getByRole('button', { name: '模型教程' }).click();
    const guide = dialog.getByTestId('audio-model-guide');
    assert.match(await guide.textContent(), /当前模型不支持在此直接创建音色。/);
    assert.match(await guide.textContent(), /尚未选择音色。/);
    assert.match(await guide.textContent(), /允许 0\.5–2×，默认 1×。/);
  } finally {
    await close();
  }
});

test('copy writes the request JSON, shows "已复制" for 1,400 ms, and holds no key', { timeout: E2E_TIMEOUT_MS }, async () => {
  const relay = { customRelayEnabled: true, customRelayProtocol: 'openai-v1', customRelayModelId: 'relay-speech', apiEndpoint: 'http://localhost:9/relay', apiKey: 'sk-secret-relay-key' };
  const { page, dialog, close } = await open(
    { generationModelId: 'minimax-speech-2.6-hd', promptText: '你好' },
    {
      signedIn: false,
      modelPatches: { 'minimax-speech-2.6-hd': relay },
      prepare: async (context) => {
        await context.grantPermissions(['clipboard-read', 'clipboard-write']);
        await context.clock.install();
      },
    },
  );
  try {
    const preview = await dialog.getByTestId('audio-workbench-request').textContent();
    assert.equal(JSON.parse(preview).model, 'relay-speech');
    assert.equal(await dialog.getByText('此处与真实提交请求共用构建函数；不会显示 API Key。').count(), 1);
    const copy = dialog.getByTestId('audio-workbench-copy');
    const label = (text) => page.waitForFunction((t) => document.querySelector('[data-testid="audio-workbench-copy"]').textContent === t, text, { polling: 50 });
    // Time stands still from here; only runFor moves it.
    await page.clock.pauseAt(Date.now() + 60_000);
    await copy.click();
    await label('已复制');
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(copied, preview);
    assert.ok(!copied.includes('sk-secret-relay-key'));
    await page.clock.runFor(1_390);
    assert.equal(await copy.textContent(), '已复制');
    await page.clock.runFor(20);
    await label('复制');
  } finally {
    await close();
  }
});
