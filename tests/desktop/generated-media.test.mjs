// Generated media through the real window: a picture, a video and a speech clip that
// the local service makes during the test are shown, saved as .mivo, edited in the
// workbench again and again, referenced by a video run (uploaded, never sent as a local
// address), saved as a portable folder named without its extension, played in the review
// stage, the history and the asset library, and opened again in fresh profiles with the
// same bytes; 打开视频 on a local video reaches the file manager.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { accountService } from '../../frontend/e2e/support/accountService.mjs';
import { makeProfile, sleep, startDesktop, until } from './support/desktop.mjs';

const workspaceOf = (profile) => join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'workspace');

/** Every file below a folder, as paths (the app's temporary files come and go meanwhile). */
function filesBelow(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    try {
      return statSync(path).isDirectory() ? filesBelow(path) : [path];
    } catch {
      return [];
    }
  });
}

const readOrEmpty = (file) => {
  try {
    return readFileSync(file);
  } catch {
    return Buffer.alloc(0);
  }
};
const hasBytes = (files, bytes) => files.some((f) => readOrEmpty(f).equals(bytes));

async function generate(service, token) {
  const image = await service.request('POST', '/api/ai/images/generations', { token, body: { model: 'gpt-image-2', prompt: '窗台上的橘猫', n: 1, size: '480x480' } });
  assert.equal(image.status, 200, JSON.stringify(image.body));
  const speech = await service.request('POST', '/api/ai/audio/speech', { token, body: { model: 'speech-2.6-hd', input: '你好，欢迎使用 Mivo。', output_format: 'url', speed: 1 } });
  assert.equal(speech.status, 200, JSON.stringify(speech.body));
  const submitted = await service.request('POST', '/api/ai/videos/generations', { token, body: { model: 'seedance-2.0', prompt: '草地上奔跑的猫', size: '640x360', duration: 4 } });
  assert.equal(submitted.status, 200, JSON.stringify(submitted.body));
  const taskId = submitted.body.task_id ?? submitted.body.id;
  let video = null;
  for (let i = 0; i < 600 && !video; i++) {
    const polled = await service.request('GET', `/api/ai/videos/${encodeURIComponent(taskId)}`, { token });
    video = polled.body?.video_url ?? null;
    if (!video) await sleep(100);
  }
  assert.ok(video, 'the service finished the video');
  const urls = { image: image.body.data[0].url, video, audio: speech.body.data[0].url };
  const bytes = {};
  for (const [kind, url] of Object.entries(urls)) bytes[kind] = Buffer.from(await (await fetch(url)).arrayBuffer());
  return { urls, bytes };
}

function writeProject(profile, urls) {
  const workspace = workspaceOf(profile);
  mkdirSync(join(workspace, 'gen', 'assets', 'videos'), { recursive: true });
  // A video file the webview cannot play: its detail offers 打开视频.
  writeFileSync(join(workspace, 'gen', 'assets', 'videos', 'broken.mp4'), 'not a video');
  writeFileSync(join(workspace, '_mivo_studio_meta.json'), JSON.stringify({ projects: [{ id: 'gen', name: '生成素材' }], currentProjectId: 'gen', version: '2.8.1' }));
  const task = (url) => ({ status: 'succeeded', resultUrl: url });
  const now = Date.now();
  writeFileSync(join(workspace, 'gen', 'project.json'), JSON.stringify({
    nodes: [
      { id: 'picture01', type: 'image', name: '橘猫', x: -420, y: -160, width: 320, height: 320, content: urls.image, mediaMimeType: 'image/png', mediaTask: task(urls.image) },
      { id: 'video0001', type: 'video', name: '奔跑', x: 0, y: -160, width: 320, height: 180, content: urls.video, mediaMimeType: 'video/mp4', mediaTask: task(urls.video) },
      { id: 'sound0001', type: 'audio', name: '问候', x: 420, y: -160, width: 320, height: 144, content: urls.audio, mediaMimeType: 'audio/mpeg', mediaTask: task(urls.audio) },
      { id: 'video0002', type: 'video', name: '动起来', x: 0, y: 240, width: 320, height: 180, promptText: '让橘猫跳上窗台', generationModelId: 'seedance-2.0' },
    ],
    edges: [{ id: 'edge0001', source: 'picture01', target: 'video0002', sourceHandle: 'right', targetHandle: 'left' }],
    historyItems: [
      { id: 'h1', type: 'image', content: urls.image, nodeName: '橘猫', timestamp: now },
      { id: 'h2', type: 'video', content: urls.video, nodeName: '奔跑', timestamp: now - 1000 },
      { id: 'h3', type: 'audio', content: urls.audio, nodeName: '问候', timestamp: now - 2000 },
    ],
    viewport: { zoom: 0.5, centerX: 0, centerY: 0 },
  }));
}

const helpers = `
  window.__t = {
    q: (s) => document.querySelector(s),
    mouse: (target, type, x, y, extra = {}) => target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, view: window, ...extra })),
    toasts: () => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent.trim()),
    button: (text, root = document) => [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === text),
  };
  return null;`;

async function openSavePanel(app) {
  await app.script(helpers);
  await until(() => app.script(`if (!__t.q('[data-testid="product-menu"]')) __t.q('[data-testid="rail-mivo-menu"]').click(); return !!__t.q('[data-testid="product-menu"]');`), 'the product menu');
  await until(() => app.script(`if (!__t.q('[data-testid="product-menu-save-panel"]')) __t.q('[data-testid="product-menu-save-toggle"]').click(); return !!__t.q('[data-testid="product-menu-save-panel"]');`), 'the save panel');
}

async function menuEntry(app, text) {
  await openSavePanel(app);
  await app.script(`__t.button(arguments[0], __t.q('[data-testid="product-menu"]')).click(); return null;`, [text]);
}

const toast = (app, pattern) =>
  until(async () => {
    const all = await app.script(`return [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent.trim())`);
    return all.find((t) => new RegExp(pattern).test(t)) ?? null;
  }, `a toast matching ${pattern}`, 120000);

const hydrated = (app) => until(() => app.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"]')`), 'the workspace', 120000);

const nodeImage = (app, id) =>
  app.script(`const img = document.querySelector('[data-testid="canvas-node"][data-node-id="' + arguments[0] + '"] img[data-testid="canvas-node-image"]');
    return img && img.complete && img.naturalWidth > 0 ? { src: img.currentSrc || img.src, width: img.naturalWidth, height: img.naturalHeight } : null`, [id]);

/** Opens another profile's window on a dialog answer and the menu entry that uses it. */
async function openInFreshProfile(answer, entry) {
  const profile = await makeProfile();
  const script = join(profile.dir, 'dialogs.json');
  writeFileSync(script, JSON.stringify([answer]));
  const app = await startDesktop({ profile, env: { MIVO_TEST_DIALOG_SCRIPT: script } });
  await hydrated(app);
  await menuEntry(app, entry);
  return { profile, app };
}

test('generated picture, video and speech: shown, edited again and again, saved as .mivo and as a portable folder, reopened and played', { timeout: 900000 }, async () => {
  const service = await accountService();
  const profile = await makeProfile();
  const others = [];
  try {
    profile.account = await service.register();
    const { urls, bytes } = await generate(service, profile.account.token);
    writeProject(profile, urls);
    const script = join(profile.dir, 'dialogs.json');
    const mivoPath = join(profile.dir, 'out', '橘猫.mivo');
    const portableTyped = join(profile.dir, 'out', '便携');
    mkdirSync(join(profile.dir, 'out'));
    writeFileSync(script, JSON.stringify([mivoPath, portableTyped]));
    // Without a file manager on the session bus the shell opens the folder with xdg-open: a stand-in records it.
    const bin = join(profile.dir, 'bin');
    const openerLog = join(profile.dir, 'opener.log');
    mkdirSync(bin);
    writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${openerLog}'\n`);
    chmodSync(join(bin, 'xdg-open'), 0o755);
    const app = await startDesktop({ profile, env: { MIVO_TEST_DIALOG_SCRIPT: script, PATH: `${bin}:${process.env.PATH}` } });
    await hydrated(app);
    await app.script(helpers);

    // The generated picture is on screen (its <img> answer is in the cache now).
    const shown = await until(() => nodeImage(app, 'picture01'), 'the generated picture', 60000);
    assert.equal(shown.src, urls.image);

    // .mivo: every generated medium is read and packed.
    await menuEntry(app, '保存兼容小型 .mivo');
    await until(() => existsSync(mivoPath) && statSync(mivoPath).size > bytes.video.length, 'the .mivo file', 120000);
    const packed = readFileSync(mivoPath);
    for (const kind of ['image', 'video', 'audio']) assert.ok(packed.includes(bytes[kind]) || packed.includes(Buffer.from(bytes[kind].toString('base64'))), `${kind} packed`);

    // The workbench edits the picture again and again: crop with a preset (a real click), rotate, mirror, save as a new node.
    await app.script(`const box = __t.q('[data-testid="canvas-node"][data-node-id="picture01"] [data-testid="canvas-node-box"]');
      const r = box.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;
      for (let i = 0; i < 2; i++) { __t.mouse(box, 'mousedown', x, y); __t.mouse(box, 'mouseup', x, y); } return null;`);
    await until(() => app.script(`return !!__t.q('[data-workbench-tool="裁切"]')`), 'the workbench');
    const tool = (label) => app.script(`const b = __t.q('[data-workbench-tool="' + arguments[0] + '"]'); if (!b || b.disabled) return false; b.click(); return true;`, [label]);
    const edited = async (before, what) => {
      const after = await until(async () => {
        const failed = (await app.script(`return __t.toasts()`)).find((t) => /失败|Load failed|无法/.test(t));
        if (failed) throw new Error(`${what}: ${failed}`);
        const img = await nodeImage(app, 'picture01');
        // A quick local preview comes first; then the picture is a project asset.
        return img && img.src !== before.src && img.src.startsWith('asset://localhost/') ? img : null;
      }, `the picture after ${what} as a project asset`, 60000);
      return after;
    };
    await until(() => tool('裁切'), 'the crop tool');
    await until(() => app.script(`return !!__t.q('[data-testid="image-crop-controls"]')`), 'the crop controls');
    // WebDriver clicks where the button is: nothing may lie over the preset.
    await until(() => app.click('[data-testid="crop-ratio-strip"] button:nth-child(6)'), 'a click on the 16:9 preset');
    await until(() => app.script(`return __t.q('[data-testid="crop-ratio-strip"] button:nth-child(6)').getAttribute('aria-pressed') === 'true'`), 'the 16:9 preset pressed');
    await app.script(`__t.button('应用裁切', __t.q('[data-testid="image-crop-controls"]')).click(); return null;`);
    const cropped = await edited(shown, 'the crop');
    assert.equal(Math.round((cropped.width / cropped.height) * 9), 16);
    await until(() => tool('右转'), 'the rotate tool');
    const rotated = await edited(cropped, 'the rotation');
    assert.deepEqual([rotated.width, rotated.height], [cropped.height, cropped.width]);
    await until(() => tool('水平镜像'), 'the mirror tool');
    const mirrored = await edited(rotated, 'the mirror');
    // A brush stroke across the middle (real pointer actions), then 保存为新节点 with it.
    await until(() => app.script(`const b = __t.q('[data-testid="media-workbench-left-rail"] button[title="画笔"]'); if (b) b.click(); return !!b;`), 'the brush');
    const area = await app.script(`const r = __t.q('[data-testid="media-workbench-image"]').getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }`);
    const at = (fx) => ({ x: Math.round(area.left + area.width * fx), y: Math.round(area.top + area.height / 2) });
    await app.wd('POST', `/session/${app.sessionId}/actions`, { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
      { type: 'pointerMove', origin: 'viewport', ...at(0.2), duration: 0 }, { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', origin: 'viewport', ...at(0.5), duration: 150 }, { type: 'pointerMove', origin: 'viewport', ...at(0.8), duration: 150 },
      { type: 'pointerUp', button: 0 }] }] });
    const nodesBefore = await app.script(`return document.querySelectorAll('[data-testid="canvas-node"]').length`);
    await until(() => tool('保存为新节点'), 'the save-as-node tool');
    await toast(app, '^已创建新的编辑结果节点$');
    assert.equal(await app.script(`return document.querySelectorAll('[data-testid="canvas-node"]').length`), nodesBefore + 1);
    // The new picture carries the stroke: its middle row differs from the mirrored picture's.
    const changed = await until(() => app.asyncScript(`const done = arguments[arguments.length - 1];
      const imgs = [...document.querySelectorAll('[data-testid="canvas-node"][data-node-type="image"] img[data-testid="canvas-node-image"]')];
      const mine = imgs.find((i) => i.closest('[data-node-id]').dataset.nodeId === 'picture01'); const made = imgs.find((i) => i !== mine);
      if (!mine || !made || !made.complete || !made.naturalWidth) return done(null);
      // Loaded again in CORS mode, so that the pixels can be read.
      const row = (src) => new Promise((ok, fail) => { const img = new Image(); img.crossOrigin = 'anonymous'; img.onerror = () => fail(new Error('no picture'));
        img.onload = () => { const c = document.createElement('canvas'); c.width = img.naturalWidth; c.height = img.naturalHeight; const x = c.getContext('2d'); x.drawImage(img, 0, 0);
          ok(x.getImageData(0, Math.floor(c.height / 2) - 2, c.width, 5).data); }; img.src = src; });
      Promise.all([row(mine.currentSrc || mine.src), row(made.currentSrc || made.src)]).then(([a, b]) => { let n = 0;
        for (let i = 0; i < a.length; i += 4) if (Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]) > 60) n++; done(n); },
        (e) => done('unreadable: ' + e.message));`), 'the new node with the stroke', 60000);
    assert.ok(typeof changed === 'number' && changed > 20, `pixels changed by the stroke: ${changed}`);
    await app.script(`const b = __t.q('[data-workbench-tool="关闭"]'); if (b) b.click(); return null;`);
    const editedBytes = readFileSync(decodeURIComponent(mirrored.src.slice('asset://localhost/'.length)));

    // The edited picture as the reference of a video run: uploaded to the service, never sent as a local address.
    await app.script(`window.__sent = []; const own = window.fetch;
      window.fetch = function (input, init) { if (/\\/api\\/ai\\/videos\\/generations/.test(String((input && input.url) || input))) window.__sent.push(String(init && init.body));
        return own.apply(this, arguments); }; return null;`);
    // The bar belongs to the selected node: select the video node first.
    await until(() => app.click('[data-testid="canvas-node"][data-node-id="video0002"]'), 'a click on the video node', 30000);
    await until(() => app.script(`return !!__t.q('[data-testid="canvas-node"][data-node-id="video0002"][data-selected="true"]')`)
      .then((on) => on || app.click('[data-testid="canvas-node"][data-node-id="video0002"]').then(() => false)), 'the video node selected', 30000);
    await until(() => app.click('[data-testid="canvas-node-generate"]'), "a click on the video node's generate button", 30000);
    const [sent] = await until(() => app.script('return window.__sent.length ? window.__sent : null'), 'the video request', 60000);
    assert.ok(!/asset:|file:|"\//.test(sent) && !sent.includes(profile.dir), `no local address in ${sent}`);
    const inputs = JSON.parse(sent).media_inputs ?? [];
    assert.equal(inputs.length, 1, sent);
    assert.ok(Buffer.from(await (await fetch(inputs[0].url)).arrayBuffer()).equals(editedBytes), 'the service holds the edited picture');
    await until(() => app.script(`const v = __t.q('[data-testid="canvas-node"][data-node-id="video0002"] video'); return !!v && v.readyState >= 2`), 'the referenced video to play', 120000);

    // The portable folder, its name typed without the extension.
    await menuEntry(app, '保存完整工程文件夹');
    await toast(app, '^大型便携工程文件夹已保存$');
    const folder = `${portableTyped}.mivoproject`;
    const manifest = JSON.parse(readFileSync(join(folder, 'manifest.json'), 'utf8'));
    const carried = manifest.assets.map((a) => readFileSync(join(folder, a.path)));
    for (const b of [editedBytes, bytes.video, bytes.audio]) assert.ok(carried.some((c) => c.equals(b)), 'the folder holds the edited picture, the video and the speech');

    // The review stage plays the project's video and speech.
    await app.script(`const press = (id, extra) => { const box = __t.q('[data-testid="canvas-node"][data-node-id="' + id + '"] [data-testid="canvas-node-box"]');
        const r = box.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;
        for (const type of ['mousedown', 'mouseup', 'click']) __t.mouse(box, type, x, y, extra); };
      press('video0001', {}); press('sound0001', { shiftKey: true });
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', ctrlKey: true, bubbles: true, cancelable: true })); return null;`);
    await until(() => app.script(`return !!__t.q('[data-testid="review-stage"]')`), 'the review stage');
    const stageMedia = () => app.script(`return [...document.querySelectorAll('[data-testid="review-stage"] video, [data-testid="review-stage"] audio')]
      .map((m) => ({ tag: m.tagName, src: m.currentSrc || m.src, ready: m.readyState, error: m.error && m.error.code }))`);
    const staged = await until(async () => {
      const media = await stageMedia();
      return media.length >= 2 && media.every((m) => m.ready >= 2) ? media.map((m) => m.tag) : null;
    }, 'the review stage media to load', 60000).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await stageMedia())}, cards ${await app.script('return document.querySelectorAll("[data-review-card-id]").length')}`);
    });
    assert.deepEqual(staged.sort(), ['AUDIO', 'VIDEO']);
    await app.script(`__t.q('[data-testid="review-stage-close"]').click(); return null;`);
    await until(() => app.script(`return !__t.q('[data-testid="review-stage"]')`), 'the review stage closed');

    // The history plays its video.
    await app.script(`__t.q('[data-testid="rail-history"]').click(); return null;`);
    await until(() => app.script(`const b = __t.q('[data-testid="history-popup"] [aria-label="视频历史"]'); if (b) b.click(); return !!b;`), 'the video history');
    const historyMedia = () => app.script(`return [...document.querySelectorAll('[data-testid="history-popup"] video')].map((v) => ({ src: v.currentSrc || v.src, ready: v.readyState, error: v.error && v.error.code }))`);
    await until(async () => {
      const media = await historyMedia();
      return media.length > 0 && media.every((m) => m.ready >= 2);
    }, 'the history videos', 60000).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await historyMedia())} ${await app.script('return (document.querySelector(\'[data-testid="history-popup"]\') || {}).innerText')}`);
    });
    await app.script(`__t.q('[data-testid="rail-history"]').click(); return null;`);

    // The asset library: a project video (the folder's copy) and the online one get posters and play in the detail.
    const projectVideo = manifest.assets.find((a) => a.path.startsWith('assets/videos/')).path;
    const library = [
      { id: 'lib-local', name: '本地视频', type: 'video', data: projectVideo, createdAt: Date.now(), projectId: 'gen' },
      { id: 'lib-online', name: '在线视频', type: 'video', data: urls.video, createdAt: Date.now() - 1, projectId: 'gen' },
    ];
    await app.script(`const key = arguments[0] + '_assets'; const value = JSON.stringify(arguments[1]); localStorage.setItem(key, value);
      window.dispatchEvent(new StorageEvent('storage', { key, newValue: value, storageArea: localStorage })); __t.q('[data-testid="rail-library"]').click(); return null;`, [app.prefix, library]);
    for (const asset of library) {
      await until(() => app.script(`const img = __t.q('[data-testid="asset-card"][data-asset-id="' + arguments[0] + '"] img');
        return !!img && img.src.startsWith('data:image/jpeg') && img.complete && img.naturalWidth > 0`, [asset.id]), `the poster of ${asset.name}`, 60000);
      await app.script(`__t.q('[aria-label="编辑 ' + arguments[0] + '"]').click(); return null;`, [asset.name]);
      const played = await until(() => app.script(`const v = __t.q('[data-testid="asset-detail-video"]'); return v && v.readyState >= 2 ? v.currentSrc || v.src : null`), `${asset.name} in the detail`, 60000);
      if (asset.id === 'lib-local') assert.match(played, /^http:\/\/127\.0\.0\.1:\d+\//, 'played through the loopback media server');
      await app.script(`__t.q('[data-testid="asset-detail-backdrop"]').click(); return null;`);
      await until(() => app.script(`return !__t.q('[data-testid="asset-detail"]')`), 'the detail closed');
    }
    // 打开视频 on a local video that cannot play shows it in the file manager.
    const broken = { id: 'lib-broken', name: '坏视频', type: 'video', data: 'assets/videos/broken.mp4', createdAt: Date.now() - 2, projectId: 'gen' };
    await app.script(`const key = arguments[0] + '_assets'; const value = JSON.stringify(arguments[1]); localStorage.setItem(key, value);
      window.dispatchEvent(new StorageEvent('storage', { key, newValue: value, storageArea: localStorage })); return null;`, [app.prefix, [...library, broken]]);
    await until(() => app.script(`const b = __t.q('[aria-label="编辑 坏视频"]'); if (b) b.click(); return !!b;`), 'the broken video card');
    await until(() => app.script(`const b = __t.button('打开视频', __t.q('[data-testid="asset-detail"]')); if (b) b.click(); return !!b;`), 'the 打开视频 button', 60000);
    await until(() => existsSync(openerLog), 'the file manager');
    assert.deepEqual(readFileSync(openerLog, 'utf8').trim().split('\n'), [join(workspaceOf(profile), 'gen', 'assets', 'videos')]);
    await app.script(`__t.q('[data-testid="asset-detail-backdrop"]').click(); return null;`);
    assert.equal(await app.close(), 0);

    // Opened in fresh profiles: the same bytes arrive in the new project's folders.
    const fromMivo = await openInFreshProfile(mivoPath, '打开 .mivo');
    others.push(fromMivo);
    await until(() => hasBytes(filesBelow(workspaceOf(fromMivo.profile)), bytes.video), 'the .mivo video restored', 120000);
    const mivoFiles = filesBelow(workspaceOf(fromMivo.profile));
    assert.ok(hasBytes(mivoFiles, bytes.image) && hasBytes(mivoFiles, bytes.audio), 'the .mivo picture and speech restored');
    assert.equal(await fromMivo.app.close(), 0);

    const fromFolder = await openInFreshProfile(folder, '打开完整工程文件夹');
    others.push(fromFolder);
    await until(() => hasBytes(filesBelow(workspaceOf(fromFolder.profile)), bytes.video), 'the portable video imported', 120000);
    const folderFiles = filesBelow(workspaceOf(fromFolder.profile));
    assert.ok(hasBytes(folderFiles, editedBytes) && hasBytes(folderFiles, bytes.audio), 'the portable picture and speech imported');
    assert.equal(await fromFolder.app.close(), 0);
  } finally {
    for (const o of others) await o.profile.remove();
    await profile.remove();
  }
});
