// The storyboard board in the real window: a drawing node opens it on a double click, the
// board covers the window, and every panel, popover and menu of the board lies inside the
// window at 1440×900 and 800×600, under GDK_SCALE 1 and 2. Save and close then hands the
// drawing back to the node.
//
// A panel, popover or menu added to the board goes into `cases` below: `open` and `close`
// are page scripts (the helpers below are in scope), `selector` names what is measured.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { holdsStill, makeProfile, setWindowSize, sleep, startDesktop, until } from './support/desktop.mjs';

const sizes = [
  [1440, 900],
  [800, 600],
];

const helpers = `
  const q = (s) => document.querySelector(s);
  const click = (s) => { const e = q(s); if (!e) throw new Error('no ' + s); e.click(); };
  const key = (k) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  const mouse = (target, type, x, y) => target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, view: window }));
  const board = () => q('[data-testid="storyboard-board"]');
  const hidden = (s) => q(s)?.getAttribute('aria-hidden') === 'true';
`;
const run = (app, body, args = []) => app.script(`${helpers}\n${body}`, args);

const sidePanel = (side, letter) => ({
  name: `${side} side panel`,
  open: `if (hidden('[data-testid="storyboard-${side}-panel"]')) key('${letter}'); return null;`,
  selector: `[data-testid="storyboard-${side}-panel"][aria-hidden="false"]`,
  close: `if (!hidden('[data-testid="storyboard-${side}-panel"]')) key('${letter}'); return null;`,
});

/** A popover of the top toolbar, opened and closed by its button. */
const toolbarPopover = (id) => {
  const button = { size: 'canvas-size', brush: 'brush', params: 'stroke-params', color: 'color', guides: 'guides' }[id];
  const toggle = `click('[data-testid="storyboard-${button}"]'); return null;`;
  return { name: `${id} popover`, open: toggle, selector: `[data-testid="storyboard-${id}-popover"]`, close: toggle };
};

const footerPopover = (name, button, which) => ({
  name,
  open: `click('${button}'); return null;`,
  selector: `[data-testid="storyboard-${which}-popover"]`,
  close: `click('${button}'); return null;`,
});

const reviewCase = (name, selector, extra = {}) => ({
  name,
  open: `while (document.querySelectorAll('[data-testid="storyboard-board-card"]').length < 5) click('[title="新增画板"]');
    for (const k of ['a', 'b']) window.dispatchEvent(new KeyboardEvent('keydown', { key: k, ctrlKey: true, bubbles: true, cancelable: true }));
    return null;`,
  selector,
  close: `key('Escape'); return null;`,
  ...extra,
});

// The layer popup of the active board's card, after `imports` pictures went into the board
// through the footer's import input.
const activeEntry = '[data-testid="storyboard-board-card"][data-active="true"] [data-testid="storyboard-layer-entry"]';
const pressEntry = `q('${activeEntry}').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, isPrimary: true }));`;
const layerPopup = (name, imports) => ({
  name,
  open: `const png = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=='), (c) => c.charCodeAt(0));
    const input = q('[data-testid="storyboard-board-image-input"]');
    for (let i = 0; i < ${imports}; i++) { const t = new DataTransfer(); t.items.add(new File([png], 'layer-' + i + '.png', { type: 'image/png' }));
      input.files = t.files; input.dispatchEvent(new Event('change', { bubbles: true })); }
    ${pressEntry} return null;`,
  // Measured once every slot has its tile: three base slots, and one more per import beyond them.
  selector: `[data-testid="storyboard-layer-popup"]:has([data-slot-index="${Math.max(2, imports - 1)}"])`,
  close: `${pressEntry} return null;`,
});

// A style, camera or shot menu of the right panel, opened from its picker.
const presetMenu = (id) => ({
  name: `${id} menu`,
  open: `if (hidden('[data-testid="storyboard-right-panel"]')) key('d'); click('[data-testid="storyboard-preset-${id}"]'); return null;`,
  selector: `[data-testid="storyboard-preset-menu-${id}"]`,
  close: `click('[data-testid="storyboard-preset-${id}"]'); key('d'); return null;`,
});

const cases = [
  { name: 'board', open: 'return null;', selector: '[data-testid="storyboard-board"]', close: 'return null;', keepsOpen: true, covers: true },
  { name: 'top bar', open: 'return null;', selector: '[data-testid="storyboard-top-bar"] > div', close: 'return null;', keepsOpen: true },
  { name: 'footer', open: 'return null;', selector: '[data-testid="storyboard-footer"] > div:last-child', close: 'return null;', keepsOpen: true },
  sidePanel('left', 'a'),
  sidePanel('right', 'd'),
  // While a panel is away, its edge names the key that brings it.
  ...[['left', 'a'], ['right', 'd']].map(([side, letter]) => ({
    name: `${side} panel key hint`,
    open: `if (!hidden('[data-testid="storyboard-${side}-panel"]')) key('${letter}'); return null;`,
    selector: `[data-testid="storyboard-${side}-hint"]`,
    close: 'return null;',
    keepsOpen: true,
  })),
  {
    name: 'generation model list',
    // The panel scrolls: the list is brought into its view first.
    open: `if (hidden('[data-testid="storyboard-right-panel"]')) key('d'); q('[data-testid="storyboard-generation-model"]')?.scrollIntoView({ block: 'nearest' }); return null;`,
    selector: '[data-testid="storyboard-generation-model"]',
    // Drawn by the page in the panel's colours (a toolkit-drawn list keeps a white field), readable.
    check: `const e = q('[data-testid="storyboard-generation-model"]'); const st = getComputedStyle(e);
      const lum = (c) => { const [r, g, b] = c.match(/[\\d.]+/g).slice(0, 3).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; }); return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
      const [a, b] = [lum(st.color), lum(st.backgroundColor)].sort((x, y) => y - x); const ratio = (a + 0.05) / (b + 0.05);
      if ((st.appearance || st.webkitAppearance) !== 'none') return 'drawn by the toolkit'; return ratio >= 4.5 ? null : 'contrast ' + ratio.toFixed(2);`,
    close: `if (!hidden('[data-testid="storyboard-right-panel"]')) key('d'); return null;`,
    keepsOpen: true,
  },
  ...['size', 'brush', 'params', 'color', 'guides'].map(toolbarPopover),
  footerPopover('onion popover', '[title^="洋葱皮 · "]', 'onion'),
  footerPopover('duration popover', '[title="时长和帧率"]', 'duration'),
  {
    name: 'timeline',
    open: `click('[title="时间线预览模式"]'); return null;`,
    selector: '[data-testid="storyboard-strip"]:has([data-testid="storyboard-timeline"])',
    close: `click('[title="切换到画板轴"]'); return null;`,
  },
  // Five boards or more stand on the carousel.
  reviewCase('review mode', '[data-testid="storyboard-review"]', { covers: true }),
  reviewCase('review bar', '[data-testid="storyboard-review-bar"]'),
  reviewCase('review close button', '[data-testid="storyboard-review"] [title="退出审阅模式"]'),
  presetMenu('style'),
  presetMenu('camera'),
  presetMenu('shot'),
  layerPopup('layer popup', 0),
  // Six layers stand taller than the room above the card in the small window.
  layerPopup('layer popup with six layers', 6),
];

const doodleNode = `q('[data-testid="doodle-node-badge"]')?.closest('[data-testid="canvas-node"]')`;

async function openBoard(app) {
  if (!(await run(app, `return !!${doodleNode}`))) {
    await run(app, `click('[data-testid="rail-add-node"]'); return null;`);
    await until(() => run(app, `const b = q('[data-testid="add-node-doodle"]'); if (b) b.click(); return !!b;`), 'the drawing entry');
    await until(() => run(app, `return !!${doodleNode}`), 'a drawing node');
  }
  // Two presses in a row on the node are its double click; a node still settling in on a
  // loaded machine may take them as one press, so they come again while no board shows.
  const doublePress = () => run(app, `const n = ${doodleNode}; const r = n.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;
    for (let i = 0; i < 2; i++) { mouse(n, 'mousedown', x, y); mouse(n, 'mouseup', x, y); mouse(n, 'click', x, y); } return null;`);
  await doublePress();
  let pressedAt = Date.now();
  await until(async () => {
    if (await run(app, `return !!q('[data-testid="storyboard-surface"]')`)) return true;
    if (Date.now() - pressedAt > 5000) {
      await doublePress();
      pressedAt = Date.now();
    }
    return false;
  }, 'the storyboard board');
  await holdsStill(app, '[data-testid="storyboard-surface"]', 'the storyboard board after its fade-in');
}

async function checkCase(app, c, where) {
  await run(app, c.open);
  await until(() => run(app, `return !!q(${JSON.stringify(c.selector)})`), `${c.name} to open`, 10000);
  // WebKit may hold a slide at its start for a while before it runs: the view is measured
  // once it lies inside the window and stands still there, or as it stands after 8 s.
  const measure = () => run(app, `const r = q(arguments[0]).getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height, W: innerWidth, H: innerHeight };`, [c.selector]);
  const inside = (b) => b.width > 0 && b.height > 0 && b.left >= -1 && b.top >= -1 && b.right <= b.W + 1 && b.bottom <= b.H + 1;
  let r = await measure();
  await until(async () => {
    await sleep(150);
    const next = await measure();
    const settled = inside(next) && JSON.stringify(next) === JSON.stringify(r);
    r = next;
    return settled;
  }, `${c.name} to settle`, 8000).catch(() => undefined);
  const failures = [];
  const label = `${c.name} at ${where}`;
  const box = `[${Math.round(r.left)}, ${Math.round(r.top)}, ${Math.round(r.right)}, ${Math.round(r.bottom)}] in ${r.W}×${r.H}`;
  if (!(r.width > 0 && r.height > 0)) failures.push(`${label}: empty rectangle ${box}`);
  if (r.left < -1 || r.top < -1 || r.right > r.W + 1 || r.bottom > r.H + 1) failures.push(`${label}: outside the window ${box}`);
  if (c.covers && (Math.abs(r.left) > 1 || Math.abs(r.top) > 1 || Math.abs(r.right - r.W) > 1 || Math.abs(r.bottom - r.H) > 1)) failures.push(`${label}: does not cover the window ${box}`);
  if (c.check) {
    const problem = await run(app, c.check);
    if (problem) failures.push(`${label}: ${problem}`);
  }
  await run(app, c.close);
  if (!c.keepsOpen)
    await until(() => run(app, `return !q(${JSON.stringify(c.selector)})`), `${c.name} to close`, 5000).catch(() => failures.push(`${label}: did not close`));
  return failures;
}

/** RGBA of board pixel (x, y) of the drawing canvas. */
const boardPixel = (app, x, y) => run(app, `return Array.from(q('[data-testid="storyboard-canvas"]').getContext('2d').getImageData(arguments[0], arguments[1], 1, 1).data);`, [x, y]);

/** Where board pixel (x, y) lies in the window, as the surface is placed and zoomed now. */
const clientOf = (app, x, y) =>
  run(app, `const r = q('[data-testid="storyboard-surface"]').getBoundingClientRect(); const c = q('[data-testid="storyboard-canvas"]');
    return { x: Math.round(r.left + (arguments[0] * r.width) / c.width), y: Math.round(r.top + (arguments[1] * r.height) / c.height) };`, [x, y]);

/** A real pointer drag through the driver (a user's pointer: captured by the surface, released on the stage). */
async function pointerDrag(app, from, to) {
  const a = await clientOf(app, ...from);
  // A board pixel, or `{ client }`: a window point off the board.
  const b = to.client ?? (await clientOf(app, ...to));
  await app.wd('POST', `/session/${app.sessionId}/actions`, {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', duration: 0, x: a.x, y: a.y, origin: 'viewport' },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerMove', duration: 200, x: Math.round((a.x + b.x) / 2), y: Math.round((a.y + b.y) / 2), origin: 'viewport' },
          { type: 'pointerMove', duration: 200, x: b.x, y: b.y, origin: 'viewport' },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  await app.wd('DELETE', `/session/${app.sessionId}/actions`);
}

const dark = ([r, g, b, a]) => r < 90 && g < 90 && b < 90 && a === 255;

/** Strokes land on the board pixels under the pointer, at the opening zoom and zoomed in. */
async function drawWithThePointer(app) {
  await setWindowSize(app, 1440, 900);
  await pointerDrag(app, [400, 300], [800, 300]);
  await until(async () => dark(await boardPixel(app, 600, 300)), 'the stroke under the pointer', 10000);
  assert.ok(!dark(await boardPixel(app, 600, 330)), 'nothing painted beside the stroke');
  // Dragged up over the top bar, the captured pointer keeps the stroke going along the top edge.
  const start = await clientOf(app, 1500, 200);
  await pointerDrag(app, [1500, 200], { client: { x: start.x, y: 8 } });
  await until(async () => dark(await boardPixel(app, 1500, 2)), 'the stroke up to the top edge', 10000);
  // Its release over the top bar still reached the board: moving without a button paints nothing.
  const [a, b] = [await clientOf(app, 300, 800), await clientOf(app, 700, 800)];
  await app.wd('POST', `/session/${app.sessionId}/actions`, {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [a, b].map((p) => ({ type: 'pointerMove', duration: 150, x: p.x, y: p.y, origin: 'viewport' })) }],
  });
  await app.wd('DELETE', `/session/${app.sessionId}/actions`);
  assert.ok(!dark(await boardPixel(app, 500, 800)), 'the stroke ended with its release outside the stage');
  // Zoomed in and panned up by a drag with the hand: the mapping follows the surface on screen.
  await run(app, `for (let i = 0; i < 15; i++) click('[title="放大"]'); return null;`);
  await until(() => run(app, `return q('[data-testid="storyboard-zoom-readout"]').textContent === '70%'`), 'zoom 70 %');
  const before = await clientOf(app, 0, 0);
  await run(app, `click('[data-testid="storyboard-tool-pan"]'); return null;`);
  await pointerDrag(app, [960, 540], [960, 340]);
  const after = await clientOf(app, 0, 0);
  assert.ok(Math.abs(after.y - before.y + 140) <= 2 && Math.abs(after.x - before.x) <= 2, `the hand moved the board by the pointer's travel: ${JSON.stringify([before, after])}`);
  await run(app, `key('p'); return null;`);
  await pointerDrag(app, [1200, 700], [1200, 900]);
  await until(async () => dark(await boardPixel(app, 1200, 800)), 'the zoomed stroke under the pointer', 10000);
  assert.ok(!dark(await boardPixel(app, 1240, 800)), 'nothing painted beside the zoomed stroke');
}

for (const gdkScale of process.env.MIVO_GDK_SCALES ? process.env.MIVO_GDK_SCALES.split(',').map(Number) : [1, 2]) {
  test(`the storyboard board and its panels lie inside the window, GDK_SCALE=${gdkScale}`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    try {
      const app = await startDesktop({ profile, env: { GDK_SCALE: String(gdkScale) } });
      await until(() => app.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"]')`), 'the workspace');
      await openBoard(app);
      const failures = [];
      for (const [w, h] of sizes) {
        await setWindowSize(app, w, h);
        for (const c of cases) failures.push(...(await checkCase(app, c, `${w}×${h}`)));
      }
      assert.deepEqual(failures, []);
      await drawWithThePointer(app);

      // Save and close hands the flattened board to the node, which then shows it.
      await run(app, `click('[data-testid="storyboard-save-close"]'); return null;`);
      await until(() => run(app, `return !board()`), 'the board to close');
      await until(
        () => run(app, `const img = ${doodleNode}?.querySelector('img'); return !!img && img.currentSrc.startsWith('data:image/png') && img.naturalWidth === 1920;`),
        'the node to show the saved board',
      );
      assert.equal(await app.close(), 0);
    } finally {
      await profile.remove();
    }
  });
}

// A drawing node whose one board holds a picture that cannot be decoded.
function seedUndecodableBoard(profile) {
  const dir = join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'workspace');
  mkdirSync(join(dir, 'board'), { recursive: true });
  const doodleData = { version: 3, activeBoardId: 'b1', boards: [{ id: 'b1', name: '画板 1', bitmapDataUrl: 'data:image/png;base64,AAAA', durationMs: 2000 }] };
  const nodes = [{ id: 'd', type: 'doodle', x: 0, y: 0, width: 320, height: 180, name: '涂鸦', content: '', doodleData }];
  writeFileSync(join(dir, 'board', 'project.json'), JSON.stringify({ nodes, edges: [], historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } }));
  writeFileSync(join(dir, '_mivo_studio_meta.json'), JSON.stringify({ projects: [{ id: 'board', name: '画板' }], currentProjectId: 'board', version: '2.8.1' }));
}

const notice = '[data-testid="storyboard-undecoded-notice"]';
for (const gdkScale of process.env.MIVO_GDK_SCALES ? process.env.MIVO_GDK_SCALES.split(',').map(Number) : [1, 2]) {
  test(`a board picture that cannot be decoded is announced and kept until the user chooses to draw, GDK_SCALE=${gdkScale}`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    seedUndecodableBoard(profile);
    try {
      const app = await startDesktop({ profile, env: { GDK_SCALE: String(gdkScale) } });
      await until(() => app.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"]')`), 'the workspace');
      await openBoard(app);
      const failures = [];
      for (const [w, h] of sizes) {
        await setWindowSize(app, w, h);
        failures.push(...(await checkCase(app, { name: 'undecodable picture notice', open: 'return null;', selector: notice, close: 'return null;', keepsOpen: true }, `${w}×${h}`)));
      }
      assert.deepEqual(failures, []);
      await setWindowSize(app, 1440, 900);
      // A stroke while the notice shows paints nothing; the board keeps its picture.
      await pointerDrag(app, [400, 300], [800, 300]);
      await sleep(300);
      assert.ok(!dark(await boardPixel(app, 600, 300)), 'the stroke waited');
      assert.equal(await run(app, `return !!q('${notice}')`), true);
      await run(app, `q('${notice} button').click(); return null;`);
      await until(() => run(app, `return !q('${notice}')`), 'the notice to go');
      await pointerDrag(app, [400, 300], [800, 300]);
      await until(async () => dark(await boardPixel(app, 600, 300)), 'the stroke drawn on purpose', 10000);
      await run(app, `click('[data-testid="storyboard-save-close"]'); return null;`);
      await until(() => run(app, `return !board()`), 'the board to close');
      await until(
        () => run(app, `const img = ${doodleNode}?.querySelector('img'); return !!img && img.currentSrc.startsWith('data:image/png') && img.naturalWidth === 1920;`),
        'the node to show the drawing',
      );
      assert.equal(await app.close(), 0);
    } finally {
      await profile.remove();
    }
  });
}
