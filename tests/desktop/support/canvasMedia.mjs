// Canvas steps of the desktop media tests: the page helpers, the product menu's save
// panel, toasts, nodes added and run the way a user does, and their shown media.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { mkdirSync, writeFileSync } from 'node:fs';
import { clickUntil, makeProfile, pageRectSource, pointer, startDesktop, until, xWindowTree } from './desktop.mjs';
import { meanDifference } from './frames.mjs';
import { accountService } from '../../../frontend/e2e/support/accountService.mjs';

export const workspaceOf = (profile) => join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'workspace');


export const helpers = `
  window.__t = {
    q: (s) => document.querySelector(s),
    mouse: (target, type, x, y, extra = {}) => target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, view: window, ...extra })),
    toasts: () => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent.trim()),
    button: (text, root = document) => [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === text),
  };
  return null;`;

export async function openSavePanel(app) {
  await app.script(helpers);
  await until(() => app.script(`if (!__t.q('[data-testid="product-menu"]')) __t.q('[data-testid="rail-mivo-menu"]').click(); return !!__t.q('[data-testid="product-menu"]');`), 'the product menu');
  await until(() => app.script(`if (!__t.q('[data-testid="product-menu-save-panel"]')) __t.q('[data-testid="product-menu-save-toggle"]').click(); return !!__t.q('[data-testid="product-menu-save-panel"]');`), 'the save panel');
}

export async function menuEntry(app, text) {
  await openSavePanel(app);
  await app.script(`__t.button(arguments[0], __t.q('[data-testid="product-menu"]')).click(); return null;`, [text]);
}

export const toast = (app, pattern) =>
  until(async () => {
    const all = await app.script(`return [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent.trim())`);
    return all.find((t) => new RegExp(pattern).test(t)) ?? null;
  }, `a toast matching ${pattern}`, 120000);

/** Records every toast shown from now on, in order; `seenToasts` answers them, `clearToasts` forgets them. */
export const watchToasts = (app) =>
  app.script(`window.__toasts = []; window.__toastWatch?.disconnect();
    const seen = () => { for (const t of document.querySelectorAll('[data-testid="toast"]')) { const s = t.textContent.trim(); if (s && window.__toasts.at(-1) !== s) window.__toasts.push(s); } };
    window.__toastWatch = new MutationObserver(seen); window.__toastWatch.observe(document.body, { childList: true, subtree: true, characterData: true }); return null;`);
export const seenToasts = (app) => app.script('return window.__toasts ?? []');
export const clearToasts = (app) => app.script('window.__toasts = []; return null;');

export const hydrated = (app) => until(() => app.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"]')`), 'the workspace', 120000);

export const nodeImage = (app, id) =>
  app.script(`const img = document.querySelector('[data-testid="canvas-node"][data-node-id="' + arguments[0] + '"] img[data-testid="canvas-node-image"]');
    return img && img.complete && img.naturalWidth > 0 ? { src: img.currentSrc || img.src, width: img.naturalWidth, height: img.naturalHeight } : null`, [id]);

export const nodeIds = (app) => app.script(`return [...document.querySelectorAll('[data-testid="canvas-node"]')].map((n) => n.dataset.nodeId)`);
/** Where the nodes lie, for failure messages. */
export const nodeRects = (app) => app.script(`return [...document.querySelectorAll('[data-testid="canvas-node"]')].map((n) => { const q = n.getBoundingClientRect();
  return [n.dataset.nodeId, n.dataset.nodeType, ...[q.left, q.top, q.width, q.height].map(Math.round)].join(' '); }).join(', ')`);

/** Adds a node the way a user does: a double click on the empty canvas at (x, y), then its entry in the menu. */
export async function addNode(app, type, x, y) {
  const before = await nodeIds(app);
  await app.wd('POST', `/session/${app.sessionId}/actions`, { actions: [{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }] });
  await pointer(app, [{ type: 'pointerMove', origin: 'viewport', x, y, duration: 0 },
    { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
  await until(() => app.click(`[data-testid="canvas-add-node-menu"] [data-testid="add-node-${type}"]`), `the ${type} entry of the canvas menu`);
  return until(async () => (await nodeIds(app)).find((id) => !before.includes(id)) ?? null, `the new ${type} node`);
}

/** Selects a node with a click, types the prompt into its bar and presses its run button. */
export async function runNode(app, id, prompt) {
  const node = `[data-testid="canvas-node"][data-node-id="${id}"]`;
  await clickUntil(app, `${node} [data-testid="canvas-node-box"]`, () => app.script(`return document.querySelector(arguments[0]).dataset.selected === 'true' && !!document.querySelector('[data-testid="canvas-node-prompt-input"]')`, [node]), `${id} selected with its prompt bar`);
  const input = await app.wd('POST', `/session/${app.sessionId}/element`, { using: 'css selector', value: '[data-testid="canvas-node-prompt-input"]' });
  await app.wd('POST', `/session/${app.sessionId}/element/${Object.values(input)[0]}/value`, { text: prompt });
  await until(() => app.script(`return document.querySelector('[data-testid="canvas-node-prompt-input"]').textContent.includes(arguments[0])`, [prompt]), 'the typed prompt');
  await until(() => app.click('[data-testid="canvas-node-generate"]'), `a click on the run button of ${id}`).catch(async (e) => {
    const button = await app.script(`const b = document.querySelector('[data-testid="canvas-node-generate"]'); const r = b.getBoundingClientRect();
      return { disabled: b.disabled, at: [r.left, r.top, r.width, r.height].map(Math.round) }`);
    throw new Error(`${e.message}: ${JSON.stringify(button)}; nodes ${await nodeRects(app)}`);
  });
}

/** The playable or shown medium of a node once it is loaded: its address. */
export const nodeMedium = (app, id) =>
  app.script(`const m = document.querySelector('[data-testid="canvas-node"][data-node-id="' + arguments[0] + '"] :is(img[data-testid="canvas-node-image"], video, audio)');
    if (!m) return null; const ready = m.tagName === 'IMG' ? m.complete && m.naturalWidth > 0 : m.readyState >= 2; return ready ? m.currentSrc || m.src : null`, [id]);

/** Opens another profile's window on dialog answers and the menu entry that uses the first. */
export async function openInFreshProfile(answers, entry, env = {}) {
  const profile = await makeProfile();
  const script = join(profile.dir, 'dialogs.json');
  writeFileSync(script, JSON.stringify(Array.isArray(answers) ? answers : [answers]));
  const app = await startDesktop({ profile, env: { MIVO_TEST_DIALOG_SCRIPT: script, ...env } });
  await hydrated(app);
  await menuEntry(app, entry);
  return { profile, app };
}

/**
 * Where nodes lie on screen: inside the visible stage or not, and which chrome over the canvas
 * (`data-canvas-chrome`, faded chrome aside) or which of `avoid` ([name, selector] pairs) their
 * boxes meet; in page pixels under any CSS zoom (WebKitGTK reports rectangles under `zoom` in
 * the zoomed subtree's pixels).
 */
export const placedNodes = (app, ids, avoid = []) => app.script(`const [ids, avoid] = arguments; ${pageRectSource}
  const stage = pageRect(document.querySelector('[data-testid="canvas-stage"]'));
  const chrome = [...document.querySelectorAll('[data-canvas-chrome]')].filter((e) => getComputedStyle(e).opacity !== '0')
    .map((e) => ({ what: e.dataset.testid || e.className.split(' ')[0] || e.tagName, ...pageRect(e) }));
  for (const [what, selector] of avoid) { const e = document.querySelector(selector); if (e) chrome.push({ what, ...pageRect(e) }); }
  const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  return ids.map((id) => { const n = pageRect(document.querySelector('[data-testid="canvas-node"][data-node-id="' + id + '"] [data-testid="canvas-node-box"]'));
    return { id, inside: n.left >= stage.left && n.right <= stage.right && n.top >= stage.top && n.bottom <= stage.bottom,
      under: chrome.filter((c) => meets(n, c)).map((c) => c.what), n: [n.left, n.top, n.right, n.bottom].map(Math.round) }; });`, [ids, avoid]);

/** Opens an image node's workbench with a double press on its box, pressed again until it shows (the canvas may not be ready for it). */
export const openImageWorkbench = (app, id, what = 'the workbench open') =>
  until(() => app.asyncScript(`const done = arguments[arguments.length - 1];
    const open = () => !!document.querySelector('[data-testid="media-workbench"]');
    if (open()) return done(true);
    const box = document.querySelector('[data-testid="canvas-node"][data-node-id="' + arguments[0] + '"] [data-testid="canvas-node-box"]');
    const r = box.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;
    for (let i = 0; i < 2; i++) for (const type of ['mousedown', 'mouseup'])
      box.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, view: window }));
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(open()))));`, [id]), what);

/** Opens a video node's workbench with a double press on its box (the player's controls lie over the video), pressed again, well apart, while the canvas was not ready for it. */
export const openVideoWorkbench = (app, id) =>
  until(() => app.script(`if (document.querySelector('[data-testid="media-workbench"]')) return true;
    if (performance.now() - (window.__pressedAt ?? -1e9) < 1000) return false; window.__pressedAt = performance.now();
    const box = document.querySelector('[data-testid="canvas-node"][data-node-id="' + arguments[0] + '"] [data-testid="canvas-node-box"]');
    const r = box.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 3;
    for (let i = 0; i < 2; i++) for (const type of ['mousedown', 'mouseup', 'click'])
      box.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, view: window }));
    return false;`, [id]), 'the workbench to open');

/** Opens a video node's workbench and its trim bar. */
export async function openTrimBar(app, id) {
  await openVideoWorkbench(app, id);
  await until(() => app.script(`const v = document.querySelector('[data-testid="media-workbench-video"]'); return !!v && v.readyState >= 2`), 'the workbench player', 60000);
  await until(() => app.script(`const b = document.querySelector('[data-workbench-tool="剪辑"]'); if (!b) return false;
    if (!document.querySelector('[data-testid="video-trim-editor"]')) b.click(); return !!document.querySelector('[data-trim-track]')`), 'the trim bar');
}

/** The trim bar's still-frame markers as times, ascending (from their places on the track, finer than their titles). */
export const trimMarkers = (app) => app.script(`const v = document.querySelector('[data-testid="media-workbench-video"]');
  return [...document.querySelectorAll('[data-testid="video-trim-editor"] [title^="已导出静帧 "]')].map((m) => parseFloat(m.style.left) / 100 * v.duration).sort((a, b) => a - b)`);

/** The trim bar's 静帧 once it is enabled (it waits for the video's length), until its new marker shows; answers the marker's time. A refusal fails with its toast. */
export async function trimBarStill(app, what = 'the still') {
  const before = await trimMarkers(app);
  const nodesBefore = (await nodeIds(app)).length;
  await until(() => app.script(`const b = [...document.querySelectorAll('[data-testid="video-trim-editor"] button')].find((e) => e.textContent.trim() === '静帧');
    if (!b || b.disabled) return false; b.click(); return true;`), `the enabled 静帧 button (${what})`);
  const after = await until(async () => {
    const refused = await app.script(`return [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent.trim()).find((t) => /静帧|视频/.test(t)) ?? null`);
    if (refused) throw new Error(`${what} was refused: ${refused}`);
    const now = await trimMarkers(app);
    return now.length > before.length ? now : null;
  }, `the marker of ${what}`, 60000).catch(async (e) => {
    throw new Error(`${e.message}: ${(await nodeIds(app)).length - nodesBefore} node(s) added, markers ${before.map((t) => t.toFixed(3)).join(', ')}`);
  });
  return after.find((t) => !before.some((b) => Math.abs(b - t) < 1e-6));
}

/** Moves the trim handles to keep 0.5 s to 2.0 s, then presses the clip button. */
export async function trimHalfToTwo(app) {
  for (const [handle, seconds, chip] of [['start', 0.5, /^00:00\.5 – /], ['end', 2, / – 00:02\.0 · 00:01\.5$/]]) {
    await app.script(`const [handle, seconds] = arguments;
      const duration = document.querySelector('[data-testid="media-workbench-video"]').duration;
      const track = document.querySelector('[data-trim-track]').getBoundingClientRect();
      const el = document.querySelector('[data-trim-handle="' + handle + '"]'); const h = el.getBoundingClientRect();
      const at = (x) => ({ bubbles: true, cancelable: true, clientX: x, clientY: h.top + h.height / 2, button: 0, pointerId: 1, isPrimary: true, view: window });
      const x = track.left + track.width * seconds / duration;
      el.dispatchEvent(new PointerEvent('pointerdown', at(h.left + h.width / 2)));
      window.dispatchEvent(new PointerEvent('pointermove', at(x)));
      window.dispatchEvent(new PointerEvent('pointerup', at(x)));
      return null;`, [handle, seconds]);
    await until(async () => chip.test(await app.script(`return document.querySelector('[data-trim-chip]').textContent.trim()`)), `the ${handle} handle at ${seconds} s`);
  }
  await until(() => app.script(`const b = document.querySelector('[data-trim-complete]');
    if (!b || b.disabled) return false; b.click(); return true`), 'the enabled clip button');
}

/** A new profile with an account of the local service, its project `id` holding one empty video node v1 in the view's top left quarter. */
export async function videoNodeProfile(id, name) {
  const service = await accountService();
  const profile = await makeProfile();
  profile.account = await service.register();
  seedProject(profile, id, name, { nodes: [{ id: 'v1', type: 'video', x: -320, y: -240, width: 320, height: 180, name: '灯塔', content: '' }], viewport: { zoom: 0.5, centerX: 0, centerY: 0 } });
  return profile;
}

/** A profile's workspace holding one project, `id`, as the current one, with `snapshot` as its project.json. */
export function seedProject(profile, id, name, snapshot) {
  const workspace = workspaceOf(profile);
  mkdirSync(join(workspace, id), { recursive: true });
  writeFileSync(join(workspace, '_mivo_studio_meta.json'), JSON.stringify({ projects: [{ id, name }], currentProjectId: id, version: '2.8.1' }));
  writeFileSync(join(workspace, id, 'project.json'), JSON.stringify({ edges: [], historyItems: [], ...snapshot }));
}

/** Runs a picture node and then a video node the way a user does; answers the video's address once it plays in its node. */
export async function generatePictureAndVideo(app, picture, video) {
  await runNode(app, picture, '窗台上的橘猫');
  await until(() => nodeImage(app, picture), 'the generated picture', 120000);
  await runNode(app, video, '海边的灯塔');
  return until(() => nodeMedium(app, video), 'the generated video', 120000);
}

const middleSize = [16, 9];

/**
 * The window as X shows it (WebDriver's screenshot of a page painted without GL may never answer
 * while a video is paused), in a file, with the middle of a node's box (half its width and height)
 * as an ImageMagick crop in window pixels; null while that middle is not wholly inside the stage
 * (a box under the rail or past the edge would read the chrome or nothing).
 */
export async function nodeMiddleShot(app, id) {
  const at = await app.script(`const box = document.querySelector('[data-testid="canvas-node"][data-node-id="' + arguments[0] + '"] [data-testid="canvas-node-box"]');
    const s = document.querySelector('[data-testid="canvas-stage"]').getBoundingClientRect(); if (!box) return null;
    const r = box.getBoundingClientRect(); const x = r.left + r.width / 4, y = r.top + r.height / 4, w = r.width / 2, h = r.height / 2;
    return x >= s.left && y >= s.top && x + w <= s.right && y + h <= s.bottom ? [x, y, w, h, devicePixelRatio] : null`, [id]);
  if (!at) return null;
  const window = xWindowTree().match(/(0x[0-9a-f]+) "Mivo 2\.9\.2"/)?.[1];
  if (!window) return null;
  const file = join(app.profile.dir, 'shot.png');
  execFileSync('import', ['-window', window, file], { stdio: 'ignore', timeout: 30000 });
  // Window pixels per CSS pixel (the capture may be cut at the screen's edge).
  const k = at[4];
  const [x, y, w, h] = at.slice(0, 4).map((v) => Math.round(v * k));
  return { file, crop: `${w}x${h}+${x}+${y}` };
}

/** The middle of a node's box as the window painted it, scaled down to RGBA bytes; null while not in view. */
async function shownMiddle(app, id) {
  const shot = await nodeMiddleShot(app, id);
  return shot && execFileSync('convert', [shot.file, '-crop', shot.crop, '+repage', '-resize', `${middleSize.join('x')}!`, '-depth', '8', 'rgba:-'], { maxBuffer: 1 << 20 });
}

/** The middle of a video's frame at `seconds` as ffmpeg decodes it, scaled like `shownMiddle`. */
const frameMiddle = (file, seconds) =>
  execFileSync('ffmpeg', ['-v', 'error', '-ss', String(seconds), '-i', file, '-frames:v', '1', '-vf', `crop=iw/2:ih/2,scale=${middleSize.join(':')}`,
    '-f', 'rawvideo', '-pix_fmt', 'rgba', '-'], { maxBuffer: 1 << 20 });

/** How far the node's shown middle differs from the video's frame at `seconds` (0 to 255; below 30 it shows that frame), now; null while not in view. */
export async function frameDifference(app, id, video, seconds) {
  const shown = await shownMiddle(app, id);
  return shown && meanDifference(shown, frameMiddle(video, seconds));
}

/** Waits for the node to show a picture like the video's frame at `seconds` (not a flat box). */
export async function showsFrame(app, id, video, seconds, what) {
  let last = null;
  await until(async () => {
    last = await frameDifference(app, id, video, seconds);
    return last !== null && last < 30;
  }, what, 60000).catch((e) => {
    throw new Error(`${e.message}: differs from ffmpeg's frame by ${last}`);
  });
}
