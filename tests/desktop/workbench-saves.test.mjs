// data-safety: every workbench edit of a generated picture, in any order, then a save makes its node.
// In the real window with eight CPU hogs beside the app, at GDK_SCALE 1 and 2: a brush stroke,
// 水平镜像, 右转, 裁切 to 1:1, 垂直镜像 with a stroke kept by 保存当前图层, a new layer with a stroke, each
// followed by 保存为新节点 as soon as the edited picture shows (while the node shows it from memory)
// and again 1.2 s after the edit; each save adds a node showing the edited picture at its size,
// and no toast reports a failure.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { accountService } from '../../frontend/e2e/support/accountService.mjs';
import { addNode, clearToasts, helpers, hydrated, nodeIds, nodeImage, nodeMedium, openImageWorkbench, runNode, seedProject, seenToasts, watchToasts } from './support/canvasMedia.mjs';
import { cpuHogs } from './support/cpuHogs.mjs';
import { makeProfile, pointer, setWindowSize, sleep, startDesktop, until } from './support/desktop.mjs';

const rounds = Number(process.env.MIVO_WORKBENCH_ROUNDS || 1);
const saved = '已创建新的编辑结果节点';

const refusal = async (app) => (await seenToasts(app)).find((t) => t !== saved) ?? null;

/** A button of the workbench, clicked once it is enabled (no edit running) and drawn so: a press on it while it shows greyed does nothing. */
const press = (app, selector, what) =>
  until(async () => {
    const enabled = () => app.script(`const b = document.querySelector(arguments[0]); return !!b && !b.disabled`, [selector]);
    if (!(await enabled())) return false;
    await app.asyncScript(`const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() => done(null))));`);
    return (await enabled()) && app.click(selector);
  }, `a click on ${what}`);
const tool = (label) => (app) => press(app, `[data-workbench-tool="${label}"]`, label);
const railButton = (title) => (app) => press(app, `[data-testid="media-workbench-left-rail"] button[title="${title}"]`, title);

async function stroke(app) {
  await until(async () => {
    if (await app.script(`return document.querySelector('[data-testid="media-workbench-left-rail"] button[title="画笔"]')?.getAttribute('aria-pressed') === 'true'`)) return true;
    await railButton('画笔')(app);
    return false;
  }, 'the brush');
  const area = await app.script(`const r = document.querySelector('[data-testid="media-workbench-image"]').getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }`);
  const at = (fx, fy) => ({ x: Math.round(area.left + area.width * fx), y: Math.round(area.top + area.height * fy) });
  await pointer(app, [{ type: 'pointerMove', origin: 'viewport', ...at(0.2, 0.3), duration: 0 }, { type: 'pointerDown', button: 0 },
    { type: 'pointerMove', origin: 'viewport', ...at(0.5, 0.5), duration: 120 }, { type: 'pointerMove', origin: 'viewport', ...at(0.8, 0.6), duration: 120 }, { type: 'pointerUp', button: 0 }]);
}
/** The crop controls' 1:1, then 应用裁切. */
const cropSquare = (app) => until(() => app.script(`const button = (text) => [...document.querySelectorAll('[data-testid="image-crop-controls"] button')].find((e) => e.textContent.trim() === text);
  const square = button('1:1'), apply = button('应用裁切'); if (!square || !apply || apply.disabled) return false;
  if (square.getAttribute('aria-pressed') !== 'true') { square.click(); return false; } apply.click(); return true;`), 'a click on 应用裁切 after 1:1');

/** [what, its steps, the picture's size after it from the size before, whether the last step gives the node a new picture]. */
const edits = [
  ['a stroke', [stroke], (w, h) => [w, h], false],
  ['水平镜像', [tool('水平镜像')], (w, h) => [w, h], true],
  ['右转', [tool('右转')], (w, h) => [h, w], true],
  ['裁切 to 1:1', [tool('裁切'), cropSquare], (w, h) => [Math.min(w, h), Math.min(w, h)], true],
  ['垂直镜像, a stroke and 保存当前图层', [tool('垂直镜像'), stroke, railButton('保存当前图层')], (w, h) => [w, h], true],
  ['a new layer with a stroke', [(app) => press(app, '[data-testid="media-workbench-layers"] button[title="新建图层"]', '新建图层'), stroke], (w, h) => [w, h], false],
];

// 保存为新节点 pressed at the first change of the page that shows the edited picture with the button enabled again
// (a picture's load is looked at too: its currentSrc changes with no change of the page).
const armSave = `const shown = () => { const i = document.querySelector('[data-testid="media-workbench-image"]'); return i ? i.currentSrc || i.src : ''; };
  const from = shown(); window.__armedFrom = null;
  const arm = () => { const b = document.querySelector('[data-workbench-tool="保存为新节点"]'); const now = shown();
    if (!now || now === from || !b || b.disabled) return; watch.disconnect(); document.removeEventListener('load', arm, true); window.__armedFrom = now.split(':')[0]; b.click(); };
  const watch = new MutationObserver(arm);
  watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['src', 'disabled'] });
  document.addEventListener('load', arm, true); return null;`;

/** The node a save made, or the toast that refused it. */
async function savedNode(app, before, what) {
  const made = await until(async () => {
    const failed = await refusal(app);
    if (failed) return { failed };
    const id = (await nodeIds(app)).find((n) => !before.includes(n));
    return id && (await seenToasts(app)).includes(saved) ? { id } : null;
  }, `the node saved after ${what}`, 120000);
  await clearToasts(app);
  return { what, ...made };
}

/** The edit's steps, 保存为新节点 as soon as the edited picture shows (for an edit that gives one), and again 1.2 s after the last step. */
async function editAndSave(app, [what, steps, sized, newPicture]) {
  const results = [];
  let before = await nodeIds(app);
  for (const step of steps.slice(0, -1)) await step(app);
  if (newPicture) await app.script(armSave);
  await steps.at(-1)(app);
  if (newPicture) {
    const from = await until(() => app.script('return window.__armedFrom'), `保存为新节点 as the picture after ${what} shows`);
    results.push({ ...(await savedNode(app, before, `${what} (pressed at once, the picture from ${from})`)), sized, from });
    before = await nodeIds(app);
  }
  await sleep(1200);
  await tool('保存为新节点')(app);
  results.push({ ...(await savedNode(app, before, `${what} (pressed 1.2 s after)`)), sized: newPicture ? (w, h) => [w, h] : sized });
  return results;
}

for (const gdkScale of process.env.MIVO_GDK_SCALES ? process.env.MIVO_GDK_SCALES.split(',').map(Number) : [1, 2]) {
  test(`each edit in the workbench then 保存为新节点 makes its node beside eight CPU hogs (GDK_SCALE=${gdkScale})`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const service = await accountService();
    const profile = await makeProfile();
    let app = null;
    let stopHogs = () => undefined;
    try {
      profile.account = await service.register();
      seedProject(profile, 'wb', '工作台', { nodes: [], viewport: { zoom: 0.6, centerX: 0, centerY: 0 } });
      app = await startDesktop({ profile, env: { GDK_SCALE: String(gdkScale) } });
      await hydrated(app);
      await setWindowSize(app, 1280, 800);
      await app.script(helpers);
      const spot = await app.script(`const r = __t.q('[data-testid="canvas-stage"]').getBoundingClientRect(); return [r.left + r.width * 0.3, r.top + r.height * 0.3].map(Math.round)`);
      const id = await addNode(app, 'image', ...spot);
      await runNode(app, id, '山间的小木屋');
      const generated = await until(() => nodeImage(app, id), 'the generated picture', 120000);
      stopHogs = cpuHogs(8);

      const results = [];
      for (let round = 1; round <= rounds; round++) {
        await openImageWorkbench(app, id);
        await until(() => app.script(`const i = document.querySelector('[data-testid="media-workbench-image"]'); return !!i && i.complete && i.naturalWidth > 0`), 'the picture in the workbench');
        await watchToasts(app);
        for (const edit of edits) results.push(...(await editAndSave(app, edit)));
        await tool('关闭')(app);
        await until(() => app.script(`return !__t.q('[data-testid="media-workbench"]')`), 'the workbench closed');
      }
      stopHogs();
      const failed = results.filter((r) => r.failed);
      const fromMemory = results.filter((r) => r.from === 'blob').length;
      console.log(`GDK_SCALE=${gdkScale}: ${results.length - failed.length} of ${results.length} saves made their node (${fromMemory} pressed while the picture showed from memory)${failed.length ? `; refused: ${failed.map((r) => `${r.what}: ${r.failed}`).join('; ')}` : ''}`);
      assert.deepEqual(failed.map((r) => `${r.what}: ${r.failed}`), []);
      // Each saved node shows its picture at the size its edits gave it (a turn swaps the sides).
      let [w, h] = [generated.width, generated.height];
      for (const r of results) {
        const shown = await until(() => nodeImage(app, r.id), `the picture of the node saved after ${r.what}`, 60000);
        [w, h] = r.sized(w, h);
        assert.deepEqual([shown.width, shown.height], [w, h], `the picture saved after ${r.what}`);
      }
      assert.ok(await nodeMedium(app, id));
      assert.equal(await app.close(), 0);
      app = null;
    } finally {
      stopHogs();
      await app?.close();
      await profile.remove();
    }
  });
}
