// Generated media through the real window: a picture, a video and a sound, generated in
// nodes the user adds and runs, are shown, saved as .mivo, edited in the workbench again
// and again, referenced by a video run (the service's own record holds no local address),
// saved as portable folders named with and without their extension, played in the review
// stage, the history and the asset library, and opened again in fresh profiles with the
// same bytes; 打开视频 on a local video reaches the file manager.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { accountService } from '../../frontend/e2e/support/accountService.mjs';
import { addNode, helpers, hydrated, menuEntry, nodeIds, nodeImage, nodeMedium, nodeRects, openInFreshProfile, runNode, toast, workspaceOf } from './support/canvasMedia.mjs';
import { clickUntil, makeProfile, pointer, setWindowSize, startDesktop, until } from './support/desktop.mjs';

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

/** An empty project, and a video file the webview cannot play (its detail offers 打开视频). */
function writeProject(profile) {
  const workspace = workspaceOf(profile);
  mkdirSync(join(workspace, 'gen', 'assets', 'videos'), { recursive: true });
  writeFileSync(join(workspace, 'gen', 'assets', 'videos', 'broken.mp4'), 'not a video');
  writeFileSync(join(workspace, '_mivo_studio_meta.json'), JSON.stringify({ projects: [{ id: 'gen', name: '生成素材' }], currentProjectId: 'gen', version: '2.8.1' }));
  writeFileSync(join(workspace, 'gen', 'project.json'), JSON.stringify({ nodes: [], edges: [], historyItems: [], viewport: { zoom: 0.6, centerX: 0, centerY: 0 } }));
}

test('generated picture, video and sound: generated in their nodes, shown, edited again and again, saved as .mivo and as a portable folder, reopened and played', { timeout: E2E_TIMEOUT_MS }, async () => {
  const service = await accountService();
  const profile = await makeProfile();
  const others = [];
  try {
    profile.account = await service.register();
    writeProject(profile);
    const script = join(profile.dir, 'dialogs.json');
    const mivoPath = join(profile.dir, 'out', '橘猫.mivo');
    const portableTyped = join(profile.dir, 'out', '便携');
    const portableNamed = join(profile.dir, 'out', '便携二.mivoproject');
    mkdirSync(join(profile.dir, 'out'));
    writeFileSync(script, JSON.stringify([mivoPath, portableTyped, portableNamed]));
    // Without a file manager on the session bus the shell opens the folder with xdg-open: a stand-in records it.
    const bin = join(profile.dir, 'bin');
    const openerLog = join(profile.dir, 'opener.log');
    mkdirSync(bin);
    writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${openerLog}'\n`);
    chmodSync(join(bin, 'xdg-open'), 0o755);
    const app = await startDesktop({ profile, env: { MIVO_TEST_DIALOG_SCRIPT: script, PATH: `${bin}:${process.env.PATH}` } });
    await hydrated(app);
    await setWindowSize(app, 1280, 800);
    await app.script(helpers);

    // An image, a video and an audio node, added on the canvas, prompted and run: the service makes the media.
    const stage = await app.script(`const r = __t.q('[data-testid="canvas-stage"]').getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }`);
    const spot = (fx, fy) => [Math.round(stage.left + stage.width * fx), Math.round(stage.top + stage.height * fy)];
    const ids = {
      image: await addNode(app, 'image', ...spot(0.25, 0.3)),
      video: await addNode(app, 'video', ...spot(0.55, 0.3)),
      audio: await addNode(app, 'audio', ...spot(0.3, 0.75)),
    };
    const prompts = { image: '窗台上的橘猫', video: '草地上奔跑的猫', audio: '雨滴落在窗台上' };
    const urls = {};
    for (const kind of ['image', 'video', 'audio']) {
      await runNode(app, ids[kind], prompts[kind]);
      urls[kind] = await until(() => nodeMedium(app, ids[kind]), `the generated ${kind} in its node`, 120000);
      assert.ok(urls[kind].startsWith(`${service.origin}/media/`), `${kind} from the service: ${urls[kind]}`);
    }
    const bytes = {};
    for (const [kind, url] of Object.entries(urls)) bytes[kind] = Buffer.from(await (await fetch(url)).arrayBuffer());
    const shown = await nodeImage(app, ids.image);

    // .mivo: every generated medium is read and packed.
    await menuEntry(app, '保存兼容小型 .mivo');
    await until(() => existsSync(mivoPath) && statSync(mivoPath).size > bytes.video.length, 'the .mivo file', 120000);
    const packed = readFileSync(mivoPath);
    for (const kind of ['image', 'video', 'audio']) assert.ok(packed.includes(bytes[kind]) || packed.includes(Buffer.from(bytes[kind].toString('base64'))), `${kind} packed`);

    // The workbench edits the picture again and again: crop with a preset (a real click), rotate, mirror, save as a new node.
    await app.script(`const box = __t.q('[data-testid="canvas-node"][data-node-id="' + arguments[0] + '"] [data-testid="canvas-node-box"]');
      const r = box.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;
      for (let i = 0; i < 2; i++) { __t.mouse(box, 'mousedown', x, y); __t.mouse(box, 'mouseup', x, y); } return null;`, [ids.image]);
    await until(() => app.script(`return !!__t.q('[data-workbench-tool="裁切"]')`), 'the workbench');
    const tool = (label) => app.script(`const b = __t.q('[data-workbench-tool="' + arguments[0] + '"]'); if (!b || b.disabled) return false; b.click(); return true;`, [label]);
    const edited = async (before, what) => {
      const after = await until(async () => {
        const failed = (await app.script(`return __t.toasts()`)).find((t) => /失败|Load failed|无法/.test(t));
        if (failed) throw new Error(`${what}: ${failed}`);
        const img = await nodeImage(app, ids.image);
        // A quick local preview comes first; then the picture is a project asset.
        return img && img.src !== before.src && img.src.startsWith('asset://localhost/') ? img : null;
      }, `the picture after ${what} as a project asset`, 60000);
      return after;
    };
    await until(() => tool('裁切'), 'the crop tool');
    await until(() => app.script(`return !!__t.q('[data-testid="image-crop-controls"]')`), 'the crop controls');
    // WebDriver clicks where the button is: nothing may lie over the preset.
    await until(() => app.click('[data-testid="crop-ratio-strip"] button:nth-child(5)'), 'a click on the 3:4 preset');
    await until(() => app.script(`const b = __t.q('[data-testid="crop-ratio-strip"] button:nth-child(5)'); return b.textContent.trim() === '3:4' && b.getAttribute('aria-pressed') === 'true'`), 'the 3:4 preset pressed');
    await app.script(`__t.button('应用裁切', __t.q('[data-testid="image-crop-controls"]')).click(); return null;`);
    const cropped = await edited(shown, 'the crop');
    assert.equal(Math.round((cropped.width / cropped.height) * 4), 3);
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
      const mine = imgs.find((i) => i.closest('[data-node-id]').dataset.nodeId === arguments[0]); const made = imgs.find((i) => i !== mine);
      if (!mine || !made || !made.complete || !made.naturalWidth) return done(null);
      // Loaded again in CORS mode, so that the pixels can be read.
      const row = (src) => new Promise((ok, fail) => { const img = new Image(); img.crossOrigin = 'anonymous'; img.onerror = () => fail(new Error('no picture'));
        img.onload = () => { const c = document.createElement('canvas'); c.width = img.naturalWidth; c.height = img.naturalHeight; const x = c.getContext('2d'); x.drawImage(img, 0, 0);
          ok(x.getImageData(0, Math.floor(c.height / 2) - 2, c.width, 5).data); }; img.src = src; });
      Promise.all([row(mine.currentSrc || mine.src), row(made.currentSrc || made.src)]).then(([a, b]) => { let n = 0;
        for (let i = 0; i < a.length; i += 4) if (Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]) > 60) n++; done(n); },
        (e) => done('unreadable: ' + e.message));`, [ids.image]), 'the new node with the stroke', 60000);
    assert.ok(typeof changed === 'number' && changed > 20, `pixels changed by the stroke: ${changed}`);
    await app.script(`const b = __t.q('[data-workbench-tool="关闭"]'); if (b) b.click(); return null;`);
    const editedBytes = readFileSync(decodeURIComponent(mirrored.src.slice('asset://localhost/'.length)));

    // The edited picture as the reference of a video run: a connection dragged from its handle to a new video node.
    const picture = `[data-testid="canvas-node"][data-node-id="${ids.image}"]`;
    await clickUntil(app, `${picture} [data-testid="canvas-node-box"]`, () => app.script(`return !!document.querySelector(arguments[0] + ' [data-testid="canvas-node-handle-right"]')`, [picture]), 'the handle of the edited picture');
    const handle = await app.script(`const r = document.querySelector(arguments[0] + ' [data-testid="canvas-node-handle-right"]').getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`, [picture]);
    // An empty place with room for the new node and its prompt bar.
    const [dropX, dropY] = await app.script(`const nodes = [...document.querySelectorAll('[data-testid="canvas-node"]')].map((n) => n.getBoundingClientRect());
      const stage = __t.q('[data-testid="canvas-stage"]').getBoundingClientRect();
      for (let y = stage.top + 110; y < stage.bottom - 240; y += 10) for (let x = stage.left + 210; x < stage.right - 440; x += 10) {
        if (nodes.every((r) => r.right < x - 200 || r.left > x + 440 || r.bottom < y - 100 || r.top > y + 240)) return [x, y];
      } return [];`);
    if (dropX === undefined) assert.fail(`no empty place on the canvas: ${await nodeRects(app)}`);
    const beforeRef = await nodeIds(app);
    await pointer(app, [{ type: 'pointerMove', origin: 'viewport', x: handle[0], y: handle[1], duration: 0 }, { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', origin: 'viewport', x: Math.round((handle[0] + dropX) / 2), y: Math.round((handle[1] + dropY) / 2), duration: 150 },
      { type: 'pointerMove', origin: 'viewport', x: dropX, y: dropY, duration: 150 }, { type: 'pointerUp', button: 0 }]);
    await until(() => app.script(`const b = [...document.querySelectorAll('[data-testid="connection-node-menu"] button')].find((x) => /视频/.test(x.textContent)); if (b) b.click(); return !!b;`), 'the video entry of the connection menu')
      .catch(async (e) => { throw new Error(`${e.message}: from ${handle} to ${[dropX, dropY]}; nodes ${await nodeRects(app)}`); });
    const referencing = await until(async () => (await nodeIds(app)).find((id) => !beforeRef.includes(id)) ?? null, 'the connected video node');
    await runNode(app, referencing, '让橘猫跳上窗台');
    await until(() => app.script(`const v = __t.q('[data-testid="canvas-node"][data-node-id="' + arguments[0] + '"] video'); return !!v && v.readyState >= 2`, [referencing]), 'the referenced video to play', 120000);
    // The service's own record: the picture arrived as an upload of this service, no request carried a local address.
    const received = await service.mediaInputs({ token: profile.account.token });
    const local = received.filter((r) => /asset:|file:|"\//.test(JSON.stringify(r.inputs)) || JSON.stringify(r.inputs).includes(profile.dir));
    assert.deepEqual(local, [], 'no local path or asset: address reached the service');
    const videoRun = received.filter((r) => r.path === '/api/ai/videos/generations').at(-1);
    const inputs = videoRun?.inputs.media_inputs ?? [];
    assert.equal(inputs.length, 1, JSON.stringify(received));
    assert.ok(inputs[0].url.startsWith(`${service.origin}/media/`), inputs[0].url);
    assert.ok(Buffer.from(await (await fetch(inputs[0].url)).arrayBuffer()).equals(editedBytes), 'the service holds the edited picture');

    // Portable folders, their names typed without and with the extension.
    const folders = [`${portableTyped}.mivoproject`, portableNamed];
    let manifest;
    for (const folder of folders) {
      await menuEntry(app, '保存完整工程文件夹');
      await until(() => existsSync(join(folder, 'manifest.json')), `the portable folder ${folder}`, 120000);
      await toast(app, '^大型便携工程文件夹已保存$');
      manifest = JSON.parse(readFileSync(join(folder, 'manifest.json'), 'utf8'));
      const carried = manifest.assets.map((a) => readFileSync(join(folder, a.path)));
      for (const b of [editedBytes, bytes.video, bytes.audio]) assert.ok(carried.some((c) => c.equals(b)), `${folder} holds the edited picture, the video and the sound`);
    }
    assert.deepEqual(readdirSync(join(profile.dir, 'out')).filter((n) => n.includes('便携')).sort(), ['便携.mivoproject', '便携二.mivoproject']);

    // The review stage plays the project's video and sound.
    await app.script(`const press = (id, extra) => { const box = __t.q('[data-testid="canvas-node"][data-node-id="' + id + '"] [data-testid="canvas-node-box"]');
        const r = box.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;
        for (const type of ['mousedown', 'mouseup', 'click']) __t.mouse(box, type, x, y, extra); };
      press(arguments[0], {}); press(arguments[1], { shiftKey: true });
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', ctrlKey: true, bubbles: true, cancelable: true })); return null;`, [ids.video, ids.audio]);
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
    // The opener's line is whole once it ends with its newline (the file exists before).
    await until(() => existsSync(openerLog) && readFileSync(openerLog, 'utf8').endsWith('\n'), 'the file manager');
    assert.deepEqual(readFileSync(openerLog, 'utf8').trim().split('\n'), [join(workspaceOf(profile), 'gen', 'assets', 'videos')]);
    await app.script(`__t.q('[data-testid="asset-detail-backdrop"]').click(); return null;`);
    assert.equal(await app.close(), 0);

    // Opened in fresh profiles: the same bytes arrive in the new project's folders.
    const fromMivo = await openInFreshProfile(mivoPath, '打开 .mivo');
    others.push(fromMivo);
    await until(() => hasBytes(filesBelow(workspaceOf(fromMivo.profile)), bytes.video), 'the .mivo video restored', 120000);
    const mivoFiles = filesBelow(workspaceOf(fromMivo.profile));
    assert.ok(hasBytes(mivoFiles, bytes.image) && hasBytes(mivoFiles, bytes.audio), 'the .mivo picture and sound restored');
    assert.equal(await fromMivo.app.close(), 0);

    for (const folder of folders) {
      const fromFolder = await openInFreshProfile(folder, '打开完整工程文件夹');
      others.push(fromFolder);
      // The import copies the media one by one: each must arrive, in any order.
      await until(() => {
        const folderFiles = filesBelow(workspaceOf(fromFolder.profile));
        return hasBytes(folderFiles, bytes.video) && hasBytes(folderFiles, editedBytes) && hasBytes(folderFiles, bytes.audio);
      }, `the video, picture and sound of ${folder} imported`, 120000);
      assert.equal(await fromFolder.app.close(), 0);
    }
  } finally {
    for (const o of others) await o.profile.remove();
    await profile.remove();
  }
});
