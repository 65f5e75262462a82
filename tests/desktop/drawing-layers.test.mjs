// data-safety: a drawing layer on a generated picture survives a .mivo and a portable folder.
// The stroke drawn in the workbench (at GDK_SCALE 1) is shown over the picture after the .mivo
// is opened in a fresh profile (at GDK_SCALE 2), in the workbench and its layer tile there, and
// after a portable folder made from that opened project is opened in a third profile.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { accountService } from '../../frontend/e2e/support/accountService.mjs';
import { addNode, helpers, hydrated, menuEntry, nodeMedium, openInFreshProfile, runNode, toast, workspaceOf } from './support/canvasMedia.mjs';
import { makeProfile, pointer, setWindowSize, startDesktop, until } from './support/desktop.mjs';

/** The layer pictures over the image nodes once every one of them has loaded. */
const shownLayers = (app) =>
  app.script(`const imgs = [...document.querySelectorAll('[data-testid="canvas-node"][data-node-type="image"] img[data-testid="canvas-node-layer"]')];
    return imgs.length && imgs.every((i) => i.complete && i.naturalWidth > 0) ? imgs.map((i) => i.currentSrc || i.src) : null`);

const brokenLayers = (app) =>
  app.script(`return [...document.querySelectorAll('[data-testid="canvas-node"] img[data-testid="canvas-node-layer"]')].filter((i) => i.complete && !i.naturalWidth).map((i) => i.src)`);

/** The stored layers of every project of a profile, from the files on disk. */
function storedLayers(profile) {
  const root = workspaceOf(profile);
  return readdirSync(root).flatMap((dir) => {
    const file = join(root, dir, 'project.json');
    if (!existsSync(file)) return [];
    const nodes = JSON.parse(readFileSync(file, 'utf8')).nodes ?? [];
    return nodes.flatMap((n) => (Array.isArray(n.doodleLayers) ? n.doodleLayers.map((l) => ({ dir, dataUrl: l.dataUrl })) : []));
  });
}

const layersAfterOpening = async (app, what) =>
  until(() => shownLayers(app), `the drawing layer after ${what}`, 120000).catch(async (e) => {
    throw new Error(`${e.message}: broken ${JSON.stringify(await brokenLayers(app))}`);
  });

test('a stroke drawn on a generated picture is shown after opening its .mivo, in the workbench, and after a portable folder of that project', { timeout: E2E_TIMEOUT_MS }, async () => {
  const service = await accountService();
  const profile = await makeProfile();
  const others = [];
  try {
    profile.account = await service.register();
    const workspace = workspaceOf(profile);
    mkdirSync(join(workspace, 'gen'), { recursive: true });
    writeFileSync(join(workspace, '_mivo_studio_meta.json'), JSON.stringify({ projects: [{ id: 'gen', name: '涂层' }], currentProjectId: 'gen', version: '2.8.1' }));
    writeFileSync(join(workspace, 'gen', 'project.json'), JSON.stringify({ nodes: [], edges: [], historyItems: [], viewport: { zoom: 0.8, centerX: 0, centerY: 0 } }));
    mkdirSync(join(profile.dir, 'out'));
    const mivoPath = join(profile.dir, 'out', '涂层.mivo');
    const folderPath = join(profile.dir, 'out', '涂层.mivoproject');
    const script = join(profile.dir, 'dialogs.json');
    writeFileSync(script, JSON.stringify([mivoPath]));
    const app = await startDesktop({ profile, env: { MIVO_TEST_DIALOG_SCRIPT: script } });
    await hydrated(app);
    await setWindowSize(app, 1280, 800);
    await app.script(helpers);

    const stage = await app.script(`const r = __t.q('[data-testid="canvas-stage"]').getBoundingClientRect(); return [r.left + r.width * 0.4, r.top + r.height * 0.4].map(Math.round)`);
    const id = await addNode(app, 'image', ...stage);
    await runNode(app, id, '海边的灯塔');
    await until(() => nodeMedium(app, id), 'the generated picture', 120000);

    // A brush stroke across the picture in the workbench, kept as a layer when the workbench closes.
    await app.script(`const box = __t.q('[data-testid="canvas-node"][data-node-id="' + arguments[0] + '"] [data-testid="canvas-node-box"]');
      const r = box.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;
      for (let i = 0; i < 2; i++) { __t.mouse(box, 'mousedown', x, y); __t.mouse(box, 'mouseup', x, y); } return null;`, [id]);
    await until(() => app.script(`const b = __t.q('[data-testid="media-workbench-left-rail"] button[title="画笔"]'); if (b) b.click(); return !!b;`), 'the brush');
    const area = await app.script(`const r = __t.q('[data-testid="media-workbench-image"]').getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }`);
    const at = (fx) => ({ x: Math.round(area.left + area.width * fx), y: Math.round(area.top + area.height / 2) });
    await pointer(app, [{ type: 'pointerMove', origin: 'viewport', ...at(0.2), duration: 0 }, { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', origin: 'viewport', ...at(0.5), duration: 150 }, { type: 'pointerMove', origin: 'viewport', ...at(0.8), duration: 150 }, { type: 'pointerUp', button: 0 }]);
    // Picking the base tile commits the stroke: the layer's tile shows it.
    await app.script(`__t.q('[data-testid="media-workbench-layers"] [data-layer-tile="base"]').click(); return null;`);
    await until(() => app.script(`const imgs = [...document.querySelectorAll('[data-testid="media-workbench-layers"] [data-layer-tile]:not([data-layer-tile="base"]) img')];
      return imgs.length > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0)`), 'the layer tile with the stroke');
    await until(() => app.script(`const b = __t.q('[data-workbench-tool="关闭"]'); if (b) b.click(); return !b;`), 'the workbench closed');
    const drawn = await until(() => shownLayers(app), 'the layer over the picture');
    assert.ok(drawn[0].startsWith('data:image/png'), drawn[0].slice(0, 40));
    await until(() => storedLayers(profile).some((l) => l.dataUrl.startsWith('data:image/png')), 'the layer saved');

    await menuEntry(app, '保存兼容小型 .mivo');
    await toast(app, '^工程文件已保存$');
    assert.equal(await app.close(), 0);

    // Opened in a fresh profile: the layer is a project asset shown through the project's files.
    const opened = await openInFreshProfile([mivoPath, folderPath], '打开 .mivo', { GDK_SCALE: '2' });
    others.push(opened);
    await toast(opened.app, '^工程已作为新项目打开$');
    const restored = await layersAfterOpening(opened.app, 'opening the .mivo');
    assert.ok(restored.every((src) => src.startsWith('asset://localhost/')), restored.join(' '));
    await until(() => storedLayers(opened.profile).some((l) => /^assets\/images\/asset-\d+\.png$/.test(l.dataUrl)), 'the restored layer as a project asset');
    // The workbench shows it too, over the picture and in its layer tile.
    await opened.app.script(helpers);
    await opened.app.script(`const box = __t.q('[data-testid="canvas-node"][data-node-type="image"] [data-testid="canvas-node-box"]');
      const r = box.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;
      for (let i = 0; i < 2; i++) { __t.mouse(box, 'mousedown', x, y); __t.mouse(box, 'mouseup', x, y); } return null;`);
    await until(() => opened.app.script(`const imgs = [...__t.q('[data-testid="media-workbench-image"]').parentElement.querySelectorAll('img'),
        ...document.querySelectorAll('[data-testid="media-workbench-layers"] [data-layer-tile]:not([data-layer-tile="base"]) img')];
      return imgs.length >= 3 && imgs.every((i) => i.complete && i.naturalWidth > 0)`), 'the picture, its layer and the layer tile in the workbench', 60000);
    await opened.app.script(`__t.q('[data-workbench-tool="关闭"]').click(); return null;`);

    // A portable folder of the opened project carries the layer into a third profile.
    await menuEntry(opened.app, '保存完整工程文件夹');
    await toast(opened.app, '^大型便携工程文件夹已保存$');
    assert.equal(await opened.app.close(), 0);
    const imported = await openInFreshProfile(folderPath, '打开完整工程文件夹');
    others.push(imported);
    await toast(imported.app, '^便携工程已打开');
    const carried = await layersAfterOpening(imported.app, 'opening the portable folder');
    assert.ok(carried.every((src) => src.startsWith('asset://localhost/')), carried.join(' '));
    assert.equal(await imported.app.close(), 0);
  } finally {
    for (const o of others) await o.profile.remove();
    await profile.remove();
  }
});
