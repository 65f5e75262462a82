// runs alone: real X clicks on the workbench's buttons, some 1.2 s after another or as the window shows one enabled, beside eight CPU hogs.
// The workbench's picture as X shows it is the picture 保存为新节点 stores, at GDK_SCALE 1 and 2, with
// a picture the local service generated. After each step (新建图层, a stroke, 隐藏图层, 显示图层, 水平镜像,
// 右转, a stroke on a new layer, 撤销) the window's pixels over the picture are those of the node the
// save makes, and that node is the earlier save the step takes back to, or that save turned as the
// step turns it. A press on 保存为新节点 made while it is greyed after 水平镜像, before the page's frame
// that draws it enabled, makes no node, then or later; one as soon as the window shows it enabled
// makes its node, and every node made is the picture on screen (MIVO_GREYED_SEQUENCES presses a scale, 10
// for a measurement).
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { accountService } from '../../frontend/e2e/support/accountService.mjs';
import { addNode, helpers, hydrated, nodeIds, nodeImage, openImageWorkbench, runNode, seedProject, seenToasts, watchToasts } from './support/canvasMedia.mjs';
import { cpuHogs } from './support/cpuHogs.mjs';
import { makeProfile, setWindowSize, sleep, startDesktop, until, xWindowTree } from './support/desktop.mjs';

const scales = process.env.MIVO_GDK_SCALES ? process.env.MIVO_GDK_SCALES.split(',').map(Number) : [1, 2];
const sequences = Number(process.env.MIVO_GREYED_SEQUENCES || 3);

const image = '[data-testid="media-workbench-image"]';
const tool = (label) => `[data-workbench-tool="${label}"]`;
const rail = (title) => `[data-testid="media-workbench-left-rail"] button[title="${title}"]`;
const panel = (title) => `[data-testid="media-workbench-layers"] button[title="${title}"]`;

// The part of the picture's box that no chrome covers (the strip, the rail, the panel, the bottom
// bar, a toast), in window pixels and as fractions of the picture.
const clearPart = `const img = document.querySelector('${image}').getBoundingClientRect();
  let r = { left: img.left + 2, top: img.top + 2, right: img.right - 2, bottom: img.bottom - 2 };
  const area = (q) => Math.max(0, q.right - q.left) * Math.max(0, q.bottom - q.top);
  const chrome = ['media-workbench-tools', 'media-workbench-bottom-bar', 'media-workbench-left-rail', 'media-workbench-layers', 'media-workbench-right-toggle', 'media-workbench-editor-card', 'toast']
    .flatMap((id) => [...document.querySelectorAll('[data-testid="' + id + '"]')]).map((e) => e.getBoundingClientRect());
  for (const c of chrome) {
    if (c.right <= r.left || c.left >= r.right || c.bottom <= r.top || c.top >= r.bottom) continue;
    r = [{ ...r, left: c.right }, { ...r, right: c.left }, { ...r, top: c.bottom }, { ...r, bottom: c.top }].reduce((a, b) => (area(b) > area(a) ? b : a));
  }
  const k = devicePixelRatio;
  return { css: r, screen: [r.left, r.top, r.right - r.left, r.bottom - r.top].map((v) => Math.round(v * k)),
    part: [(r.left - img.left) / img.width, (r.top - img.top) / img.height, (r.right - img.left) / img.width, (r.bottom - img.top) / img.height] };`;

const side = 160;
const apart = 30;
const rgbOf = (file, crop) => execFileSync('convert', [file, '-crop', crop, '+repage', '-resize', `${side}x${side}!`, '-depth', '8', 'rgb:-'], { maxBuffer: 1 << 22 });

/** Pixels (of side²) that differ by more than 60 in a channel: a stroke missing or a picture turned makes hundreds, two scalings of one picture none. */
function farPixels(a, b) {
  let n = 0;
  for (let i = 0; i < a.length; i += 3) if (Math.max(Math.abs(a[i] - b[i]), Math.abs(a[i + 1] - b[i + 1]), Math.abs(a[i + 2] - b[i + 2])) > 60) n++;
  return n;
}

function windowId() {
  const id = xWindowTree().match(/(0x[0-9a-f]+) "Mivo 2\.9\.2"/)?.[1];
  assert.ok(id, 'the window');
  return id;
}

/** The window's origin on the X screen. */
function windowOrigin() {
  const line = xWindowTree().split('\n').find((l) => l.includes('"Mivo 2.9.2"'));
  return (line && /\+(-?\d+)\+(-?\d+)\s*$/.exec(line)?.slice(1).map(Number)) || [0, 0];
}

/** Resolves after the page has drawn `n` frames. */
const frames = (app, n = 2) => app.asyncScript(`const done = arguments[arguments.length - 1]; let left = arguments[0];
  const next = () => (--left <= 0 ? done(true) : requestAnimationFrame(next)); requestAnimationFrame(next);`, [n]);

let shots = 0;
/** The picture's uncovered part as X shows the window now. */
async function screenPart(app) {
  await frames(app);
  const at = await app.script(clearPart);
  const file = join(app.profile.dir, `shot-${++shots}.png`);
  execFileSync('import', ['-window', windowId(), file], { stdio: 'ignore', timeout: 30000 });
  const [x, y, w, h] = at.screen;
  return { ...at, file, rgb: rgbOf(file, `${w}x${h}+${x}+${y}`) };
}

/** The screen once two looks a couple of frames apart agree (a slow machine presents late). */
async function settledScreen(app) {
  let last = await screenPart(app);
  return until(async () => {
    const now = await screenPart(app);
    const held = farPixels(now.rgb, last.rgb) === 0 && now.part.every((v, i) => Math.abs(v - last.part[i]) < 0.002);
    last = now;
    return held ? now : null;
  }, 'the window holding still');
}

/** A node's picture (a data address) in a file. */
async function nodePicture(app, id) {
  const src = await until(() => app.script(`const i = document.querySelector('[data-testid="canvas-node"][data-node-id="' + arguments[0] + '"] img[data-testid="canvas-node-image"]');
    return i && i.complete && i.naturalWidth > 0 ? i.currentSrc || i.src : null`, [id]), `the picture of node ${id}`);
  assert.match(src, /^data:image\/png;base64,/, `the saved node ${id} shows its own picture`);
  const file = join(app.profile.dir, `node-${id}.png`);
  writeFileSync(file, Buffer.from(src.slice(src.indexOf(',') + 1), 'base64'));
  return file;
}

/** The same part of a saved picture, scaled like the screen's. */
function savedPart(file, part) {
  const [w, h] = execFileSync('identify', ['-format', '%w %h', file], { encoding: 'utf8' }).split(' ').map(Number);
  const [l, t, r, b] = part;
  return rgbOf(file, `${Math.round((r - l) * w)}x${Math.round((b - t) * h)}+${Math.round(l * w)}+${Math.round(t * h)}`);
}

/** X root pixels of a page point. */
async function xPoint(app, x, y) {
  const k = await app.script('return devicePixelRatio');
  const [ox, oy] = windowOrigin();
  return [Math.round(ox + x * k), Math.round(oy + y * k)];
}

/** The app's other top windows shown over the point (a tooltip of the button the pointer left). */
function coveringWindows(x, y) {
  return execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' }).split('\n').flatMap((line) => {
    const m = /^\s*(0x[0-9a-f]+) "mivo".*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s/.exec(line);
    if (!m) return [];
    const [w, h, left, top] = m.slice(2).map(Number);
    if (x < left || y < top || x >= left + w || y >= top + h) return [];
    return /Map State: IsViewable/.test(execFileSync('xwininfo', ['-id', m[1]], { encoding: 'utf8' })) ? [m[1]] : [];
  });
}

/** Moves the X pointer there, once no tooltip of the last button lies over the point. */
async function xPointTo(x, y) {
  execFileSync('xdotool', ['mousemove', String(x), String(y)]);
  await until(() => coveringWindows(x, y).length === 0, 'the window under the pointer');
}

/** A real click (the X pointer) at the middle of the element. */
async function xClick(app, selector) {
  const box = await until(() => app.script(`const e = document.querySelector(arguments[0]); if (!e) return null; const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]`, [selector]), selector);
  const [x, y] = await xPoint(app, ...box);
  await xPointTo(x, y);
  execFileSync('xdotool', ['click', '1']);
}

/** A brush stroke with the X pointer across the uncovered part of the picture. */
async function xStroke(app) {
  const { css } = await app.script(clearPart);
  const at = (fx, fy) => xPoint(app, css.left + (css.right - css.left) * fx, css.top + (css.bottom - css.top) * fy);
  const points = [await at(0.15, 0.3), await at(0.5, 0.55), await at(0.85, 0.7)];
  const move = (p) => ['mousemove', String(p[0]), String(p[1])];
  await xPointTo(...points[0]);
  execFileSync('xdotool', ['mousedown', '1', ...move([Math.round((points[0][0] + points[1][0]) / 2), Math.round((points[0][1] + points[1][1]) / 2)]),
    ...move(points[1]), ...move([Math.round((points[1][0] + points[2][0]) / 2), Math.round((points[1][1] + points[2][1]) / 2)]), ...move(points[2]), 'mouseup', '1']);
}

/**
 * A real click on the button between two looks at the window; answers whether the button showed
 * greyed in both (its label's brightest pixel, which a disabled tool, faded to 45 %, keeps well
 * below an enabled one's), in neither, or changed around the press (null). With `onceEnabled` the
 * click comes as soon as the window shows the button enabled.
 */
async function watchedClick(app, selector, { onceEnabled = false } = {}) {
  const box = await app.script(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left, r.top, r.width, r.height]`, [selector]);
  const [x, y] = await xPoint(app, box[0] + box[2] / 2, box[1] + box[3] / 2);
  await xPointTo(x, y);
  const k = await app.script('return devicePixelRatio');
  const crop = `${Math.round(box[2] * k)}x${Math.round(box[3] * k)}+${Math.round(box[0] * k)}+${Math.round(box[1] * k)}`;
  const greyedLook = () => {
    const file = join(app.profile.dir, `button-${++shots}.png`);
    execFileSync('import', ['-window', windowId(), file], { stdio: 'ignore', timeout: 30000 });
    return Number(execFileSync('convert', [file, '-crop', crop, '+repage', '-colorspace', 'Gray', '-format', '%[fx:maxima]', 'info:'], { encoding: 'utf8' })) < 0.68;
  };
  const a = onceEnabled ? !(await until(() => !greyedLook(), 'the button shown enabled')) : greyedLook();
  execFileSync('xdotool', ['click', '1']);
  const b = greyedLook();
  return a === b ? a : null;
}

/** How many presses and releases the page has handled; `handled` waits for one of `type` (on the button titled `title`) after `from`. */
const handledCount = (app) => app.script('return window.__handled.length');
const handled = (app, from, type, title = null) =>
  until(() => app.script(`const [from, type, title] = arguments; return window.__handled.slice(from).some(([t, on]) => t === type && (title === null || on === title))`, [from, type, title]), `the page handling a ${type}${title ? ` on ${title}` : ''}`);
const shownSrc = (app) => app.script(`const i = document.querySelector('${image}'); return i ? i.currentSrc || i.src : ''`);
const enabled = (app, selector) => app.script(`const b = document.querySelector(arguments[0]); return !!b && !b.disabled`, [selector]);

async function brushOn(app) {
  await until(async () => {
    if (await app.script(`return document.querySelector(arguments[0])?.getAttribute('aria-pressed') === 'true'`, [rail('画笔')])) return true;
    await xClick(app, rail('画笔'));
    await frames(app, 3);
    return false;
  }, 'the brush');
}

/** A stroke, waited for in the page. */
async function stroke(app) {
  await brushOn(app);
  const from = await handledCount(app);
  await xStroke(app);
  await handled(app, from, 'pointerup');
}

/** The edit, waited for until its button takes presses again and the picture changed. */
async function edit(app, label) {
  const from = await shownSrc(app);
  await xClick(app, tool(label));
  await until(async () => (await enabled(app, tool(label))) && (await shownSrc(app)) !== from && (await app.script(`const i = document.querySelector('${image}'); return i.complete && i.naturalWidth > 0`)), `${label} done`).catch(async (e) => {
    throw new Error(`${e.message}: the picture ${(await shownSrc(app)).slice(-40)} (before ${from.slice(-40)}), toasts ${JSON.stringify(await seenToasts(app))}`);
  });
}

async function startWorkbench(gdkScale) {
  const service = await accountService();
  const profile = await makeProfile();
  profile.account = await service.register();
  seedProject(profile, 'wb', '工作台', { nodes: [], viewport: { zoom: 0.6, centerX: 0, centerY: 0 } });
  const app = await startDesktop({ profile, env: { GDK_SCALE: String(gdkScale) } });
  await hydrated(app);
  // The whole window on the test display's 1280×800 screen.
  await setWindowSize(app, 1280 / gdkScale, 800 / gdkScale);
  await app.script(helpers);
  const spot = await app.script(`const r = __t.q('[data-testid="canvas-stage"]').getBoundingClientRect(); return [r.left + r.width * 0.3, r.top + r.height * 0.3].map(Math.round)`);
  const id = await addNode(app, 'image', ...spot);
  await runNode(app, id, '山间的小木屋');
  await until(() => nodeImage(app, id), 'the generated picture', 120000);
  await openImageWorkbench(app, id);
  await until(() => app.script(`const i = document.querySelector('${image}'); return !!i && i.complete && i.naturalWidth > 0`), 'the picture in the workbench');
  await watchToasts(app);
  await app.script(`window.__handled = []; for (const type of ['pointerdown', 'pointerup', 'click']) addEventListener(type, (e) => { const b = e.target.closest?.('button'); window.__handled.push([type, b?.title ?? null, b?.disabled ?? null]); }, true); return null;`);
  return { app, profile, id };
}

/** 保存为新节点 pressed with the X pointer; the node it made. */
async function save(app) {
  const before = await nodeIds(app);
  await until(() => enabled(app, tool('保存为新节点')), '保存为新节点 enabled');
  await xClick(app, tool('保存为新节点'));
  return until(async () => (await nodeIds(app)).find((n) => !before.includes(n)) ?? null, 'the node 保存为新节点 made');
}

for (const gdkScale of scales) {
  test(`after each workbench step the picture on screen is the one 保存为新节点 stores, beside eight CPU hogs (GDK_SCALE=${gdkScale})`, { timeout: E2E_TIMEOUT_MS }, async () => {
    let stopHogs = () => undefined;
    const { app, profile } = await startWorkbench(gdkScale);
    try {
      stopHogs = cpuHogs(8);
      const layerTiles = () => app.script(`return document.querySelectorAll('[data-testid="media-workbench-layers"] [data-layer-tile]:not([data-layer-tile="base"])').length`);
      const toggle = (from, to) => async () => {
        await xClick(app, panel(from));
        await until(() => app.script(`return !!document.querySelector(arguments[0])`, [panel(to)]), `the layer's ${to}`);
      };
      // [step, its action, the earlier step whose saved picture this one's is, and the ImageMagick turn from that one]
      const steps = [
        ['新建图层', async () => { const n = await layerTiles(); await xClick(app, panel('新建图层')); await until(async () => (await layerTiles()) > n, 'the new layer'); }, ['the start']],
        ['a stroke', () => stroke(app), null],
        ['隐藏图层', toggle('隐藏图层', '显示图层'), ['新建图层']],
        ['显示图层', toggle('显示图层', '隐藏图层'), ['a stroke']],
        ['水平镜像', () => edit(app, '水平镜像'), ['显示图层', '-flop']],
        ['右转', () => edit(app, '右转'), ['水平镜像', '-rotate', '90']],
        ['a stroke on a new layer', () => stroke(app), null],
        ['撤销', async () => { const from = await handledCount(app); await xClick(app, rail('撤销')); await handled(app, from, 'click', '撤销'); }, ['右转']],
      ];
      const saved = new Map();
      const results = [];
      const check = async (step, like) => {
        const screen = await settledScreen(app);
        const file = await nodePicture(app, await save(app));
        saved.set(step, file);
        const far = farPixels(screen.rgb, savedPart(file, screen.part));
        let likeFar = 0;
        if (like) {
          const [earlier, ...turn] = like;
          const expected = join(app.profile.dir, `expected-${results.length}.png`);
          execFileSync('convert', [saved.get(earlier), ...turn, expected]);
          likeFar = farPixels(savedPart(file, screen.part), savedPart(expected, screen.part));
        }
        results.push({ step, far, like: like?.join(' '), likeFar, shot: screen.file });
      };
      await check('the start', null);
      for (const [step, act, like] of steps) {
        await act();
        await check(step, like);
      }
      stopHogs();
      const wrong = results.filter((r) => r.far >= apart);
      const unlike = results.filter((r) => r.likeFar >= apart);
      console.log(`GDK_SCALE=${gdkScale}: the screen was the saved picture after ${results.length - wrong.length} of ${results.length} steps${wrong.length ? ` (not after ${wrong.map((r) => `${r.step}: ${r.far} pixels apart, ${r.shot}`).join('; ')})` : ''}`);
      assert.deepEqual([...wrong.map((r) => `${r.step}: the screen and the saved node ${r.far} pixels apart`), ...unlike.map((r) => `${r.step}: saved ${r.likeFar} pixels apart from the save after ${r.like}`)], []);
      assert.equal(await app.close(), 0);
    } finally {
      stopHogs();
      await app.close();
      await profile.remove();
    }
  });

  test(`保存为新节点 after 水平镜像 makes nothing pressed while greyed and its node pressed once shown enabled; each node is the picture on screen (GDK_SCALE=${gdkScale})`, { timeout: E2E_TIMEOUT_MS * Math.max(1, sequences / 3) }, async () => {
    let stopHogs = () => undefined;
    const { app, profile } = await startWorkbench(gdkScale);
    try {
      stopHogs = cpuHogs(8);
      // The page's clicks on the save, and the start of each frame that draws it enabled again and of the two after it.
      await app.script(`const sel = arguments[0]; window.__saveClicks = []; window.__saveShown = []; let was = null;
        const look = () => { const b = document.querySelector(sel); const on = !!b && !b.disabled;
          if (on && was === false) requestAnimationFrame(() => { const at = [performance.now()]; window.__saveShown.push(at); const more = () => { at.push(performance.now()); if (at.length < 3) requestAnimationFrame(more); }; requestAnimationFrame(more); }); was = on; };
        new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'] }); look();
        addEventListener('click', (e) => { if (e.isTrusted && e.target.closest?.(sel)) window.__saveClicks.push(e.timeStamp); }, true); return null;`, [tool('保存为新节点')]);
      const pageCounts = () => app.script('return [window.__saveClicks.length, window.__saveShown.length]');
      /** The first click since `counts` and the frames that drew the save enabled after it was greyed. */
      const pressAndFrames = (counts) => app.script('const [c, f] = arguments; return [window.__saveClicks[c] ?? null, window.__saveShown[f] ?? null]', counts);
      // Presses the window showed enabled that made no node, the page's second frame after the enabled one not yet begun at their time.
      const inFrameAfter = [];
      // Presses the window showed enabled that the page took on the button greyed by the mirror pressed before them (the window not yet showing it greyed).
      const greyedInPage = [];
      const noClick = [];
      const made = [];
      // How the button showed around each late press: greyed (true), enabled (false), changing (null).
      const looks = [];
      // The nodes already told apart; any other node that comes is the last late press's.
      const known = new Set(await nodeIds(app));
      let late = null;
      const lateNodes = async () => {
        for (const id of (await nodeIds(app)).filter((n) => !known.has(n))) {
          known.add(id);
          const far = late?.screen ? farPixels(late.screen.rgb, savedPart(await nodePicture(app, id), late.screen.part)) : -1;
          // A node of the late press: its click is the first since the press.
          const [click, shown] = await pressAndFrames(late?.counts ?? [0, 0]);
          const early = click !== null && (shown === null || click < shown[0]);
          made.push({ what: `the press after 水平镜像 (${late?.look === true ? 'greyed' : late?.look === false ? 'enabled' : 'changing'}${early ? ', before the frame that draws it enabled' : ''})`, far, look: late?.look, early });
        }
      };
      // A stroke and its save. The page takes input in order and the stroke waits for the page, so a
      // late press's node has come by the time the save is pressed: the save's is the new one like the
      // screen, else the newest.
      const strokeAndSave = async () => {
        await stroke(app);
        const screen = await settledScreen(app);
        const before = await nodeIds(app);
        await xClick(app, tool('保存为新节点'));
        const fresh = await until(async () => {
          const ids = (await nodeIds(app)).filter((n) => !before.includes(n) && !known.has(n));
          return ids.length ? ids : null;
        }, 'the node of the save after the stroke');
        const fars = [];
        for (const id of fresh) fars.push(farPixels(screen.rgb, savedPart(await nodePicture(app, id), screen.part)));
        const at = fars.findIndex((f) => f < apart);
        const own = at >= 0 ? at : fresh.length - 1;
        known.add(fresh[own]);
        made.push({ what: `the save after a stroke (${screen.file})`, far: fars[own] });
        await lateNodes();
      };
      for (let round = 0; round < sequences; round++) {
        await strokeAndSave();
        await until(() => enabled(app, tool('水平镜像')), '水平镜像 enabled');
        const counts = await pageCounts();
        const from = await handledCount(app);
        await xClick(app, tool('水平镜像'));
        const pressed = Date.now();
        // Every other round the press comes as soon as the window shows the button enabled after the mirror.
        const onceEnabled = round % 2 === 1;
        if (onceEnabled) {
          await handled(app, from, 'click', '水平镜像');
          await until(async () => (await pageCounts())[1] > counts[1], 'the page drawing 保存为新节点 enabled after the mirror');
        } else await sleep(Math.max(0, pressed + 1200 - Date.now()));
        const fromSave = await handledCount(app);
        const look = await watchedClick(app, tool('保存为新节点'), { onceEnabled });
        looks.push(look);
        late = { look, screen: null, counts };
        // The mirrored picture once its edit has ended: the screen a node of the late press is held to.
        await until(async () => (await enabled(app, tool('水平镜像'))) && (await enabled(app, tool('保存为新节点'))), 'the mirror done');
        late.screen = await settledScreen(app);
        const nodesBefore = made.length;
        await lateNodes();
        if (look === false && made.length === nodesBefore) {
          // A busy page takes the press late: its release first, then the node of a press that counts.
          await handled(app, fromSave, 'pointerup');
          const [click, shown] = await pressAndFrames(counts);
          // Counted from the second frame after the one that drew it enabled: a press before it is lost; one after it is not.
          if (click !== null && shown?.[2] !== undefined && click < shown[2]) inFrameAfter.push(click);
          else if (click === null) {
            // On 2 cores beside the hogs (frames a second apart) the page may take the press after the mirror greyed the button, before a frame shows it: no click, rightly.
            const events = await app.script('return window.__handled.slice(arguments[0])', [fromSave]);
            const down = events.find(([t, on]) => t === 'pointerdown' && on === '保存为新节点');
            (down?.[2] === true ? greyedInPage : noClick).push(`frames ${JSON.stringify(shown)}, events ${JSON.stringify(events)}`);
          }
          else {
            await until(async () => {
              await lateNodes();
              return made.length > nodesBefore;
            }, `the node of a press the window showed enabled (pressed at ${click}, frames ${JSON.stringify(shown)})`);
          }
        }
      }
      // The last late press is told by the next save's order.
      await strokeAndSave();
      stopHogs();
      const count = (look) => `${looks.filter((l) => l === look).length} (nodes: ${made.filter((m) => 'look' in m && m.look === look).length})`;
      const wrong = made.filter((m) => m.far >= apart);
      console.log(`GDK_SCALE=${gdkScale}: ${sequences} late presses: greyed ${count(true)}, enabled ${count(false)}, changing ${count(null)}; shown enabled but pressed before the page's second frame after: ${inFrameAfter.length}; shown enabled, taken by the page while the mirror had it greyed: ${greyedInPage.length}${greyedInPage.length ? ` (${greyedInPage.join('; ')})` : ''}; shown enabled, taken enabled with no click: ${noClick.length}${noClick.length ? ` (${noClick.join('; ')})` : ''}; nodes unlike the screen: ${wrong.length} of ${made.length}`);
      assert.deepEqual(made.filter((m) => m.early || m.look === true).map((m) => m.what), [], 'a press while greyed, on screen or in the page, makes no node');
      assert.deepEqual(noClick, [], 'a press the page takes on the enabled button is its click');
      assert.deepEqual(wrong.map((m) => `${m.what}: ${m.far} pixels differ`), [], 'each node is the picture on screen');
      assert.equal(await app.close(), 0);
    } finally {
      stopHogs();
      await app.close();
      await profile.remove();
    }
  });
}
