// runs alone: real X keys and clicks, and waits timed for the menus they may open.
// Keys and the context menu on the real binary, with real input: WebDriver key and pointer
// actions, and xdotool for the right button (WebKit opens its own menu only for a press
// that comes through the toolkit).
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeProfile, sleep, startDesktop, until } from './support/desktop.mjs';

const KEY = { Enter: '\uE007', Escape: '\uE00C', Control: '\uE009' };

function seedProject(profile, nodes) {
  const dir = join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'workspace');
  mkdirSync(join(dir, 'keys'), { recursive: true });
  writeFileSync(join(dir, '_mivo_studio_meta.json'), JSON.stringify({ projects: [{ id: 'keys', name: '按键' }], currentProjectId: 'keys', version: '2.8.1' }));
  writeFileSync(join(dir, 'keys', 'project.json'), JSON.stringify({ nodes, edges: [], historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } }));
}

const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4nGP8z8DwnwEIGBkZGBgYAAA1OQP/2r6ZPAAAAABJRU5ErkJggg==';
const nodes = [
  { id: 'left', type: 'text', x: -220, y: -60, name: '左', content: '左边的文字' },
  { id: 'right', type: 'text', x: 220, y: -60, name: '右', content: '右边的文字' },
  { id: 'pic', type: 'image', x: 0, y: 220, name: '图', content: `data:image/png;base64,${PNG}` },
];

/** Helpers over one app: element lookups, real clicks, key presses. */
function driver(app) {
  const s = (p) => `/session/${app.sessionId}${p}`;
  const element = async (css) => Object.values(await app.wd('POST', s('/element'), { using: 'css selector', value: css }))[0];
  return {
    present: (css) => app.script('return !!document.querySelector(arguments[0])', [css]),
    async click(css) {
      await app.wd('POST', s(`/element/${await element(css)}/click`), {}).catch((e) => {
        throw new Error(`click ${css}: ${e.message}`);
      });
    },
    async type(css, text) {
      await app.wd('POST', s(`/element/${await element(css)}/value`), { text });
    },
    async keys(...values) {
      const down = values.map((value) => ({ type: 'keyDown', value }));
      const up = [...values].reverse().map((value) => ({ type: 'keyUp', value }));
      await app.wd('POST', s('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions: [...down, ...up] }] });
      await app.wd('DELETE', s('/actions'));
    },
    async shiftClick(css) {
      const r = await app.script('const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]', [css]);
      await app.wd('POST', s('/actions'), { actions: [
        { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE008' }, { type: 'pause', duration: 0 }, { type: 'pause', duration: 0 }, { type: 'pause', duration: 0 }, { type: 'keyUp', value: '\uE008' }] },
        { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
          { type: 'pause', duration: 0 }, { type: 'pointerMove', x: Math.round(r[0]), y: Math.round(r[1]), origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pause', duration: 0 }] },
      ] });
      await app.wd('DELETE', s('/actions'));
    },
  };
}

async function openProject(env = {}) {
  const profile = await makeProfile();
  seedProject(profile, nodes);
  const app = await startDesktop({ profile, env });
  await until(() => app.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"] [data-node-id="right"]')`), 'the project on screen', 120000);
  return { app, profile, d: driver(app) };
}

const nodeBox = (id) => `[data-testid="canvas-node"][data-node-id="${id}"] [data-testid="canvas-node-box"]`;
const groupIds = (app) => app.script(`return [...document.querySelectorAll('[data-testid="canvas-node"]')].map((n) => n.dataset.nodeId + ':' + (document.querySelectorAll('[data-testid="group-frame"]').length))`);

for (const gdkScale of [1, 2]) {
  test(`Escape closes the bar's model menu, a press in the prompt or on 生成 closes it, Ctrl+G groups and dissolves, Escape closes the role library (GDK_SCALE=${gdkScale})`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const { app, profile, d } = await openProject({ GDK_SCALE: String(gdkScale) });
    try {
      const menu = '[data-testid="canvas-node-model-menu"]';
      const openMenu = async () => {
        if (!(await d.present('[data-testid="canvas-node-model-button"]'))) await d.click(nodeBox('right'));
        await until(() => d.present('[data-testid="canvas-node-model-button"]'), 'the prompt bar');
        await d.click('[data-testid="canvas-node-model-button"]');
        await until(() => d.present(menu), 'the model menu');
      };
      await openMenu();
      await d.keys(KEY.Escape);
      await until(async () => !(await d.present(menu)), 'Escape to close the model menu', 3000);
      await openMenu();
      await d.click('[data-testid="canvas-node-prompt-input"]');
      await until(async () => !(await d.present(menu)), 'a press in the prompt to close the model menu', 3000);
      await openMenu();
      await d.click('[data-testid="canvas-node-generate"]');
      await until(async () => !(await d.present(menu)), '生成 to close the model menu', 3000);

      // Ctrl+G on two nodes makes a group; a click on one of them selects the group, and Ctrl+G dissolves it.
      await d.keys(KEY.Escape);
      await d.click(nodeBox('left'));
      await d.shiftClick(nodeBox('right'));
      await until(() => d.present('[data-testid="multi-selection-toolbar"]'), 'two nodes selected');
      await d.keys(KEY.Control, 'g');
      await until(() => app.script(`return document.querySelectorAll('[data-testid="group-frame"]').length === 1`), 'a group');
      await d.click('[data-testid="canvas-stage"]');
      await d.click(nodeBox('left'));
      await until(() => app.script(`return document.querySelectorAll('[data-testid="canvas-node"][data-selected="true"]').length === 2`), 'the group selected', 5000);
      await d.keys(KEY.Control, 'g');
      await until(() => app.script(`return document.querySelectorAll('[data-testid="group-frame"]').length === 0`), 'Ctrl+G to dissolve the group', 5000)
        .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await groupIds(app))}`); });

      // The role library and its detail dialog close on Escape, the dialog first.
      // The rail sits under CSS zoom, where the driver misplaces its buttons: a page click.
      await app.script(`document.querySelector('[data-testid="rail-library"]').click(); return null;`);
      await until(() => app.script(`const b = [...document.querySelectorAll('[data-testid="asset-library-popup"] button')].find((e) => e.textContent.trim() === 'AI角色库'); if (b) b.click(); return !!b;`), 'the role library button');
      await until(() => d.present('[data-testid="role-card"]'), 'the role library');
      await d.click('[data-testid="role-card"]');
      await until(() => d.present('[data-testid="role-detail"]'), 'the role detail');
      await d.keys(KEY.Escape);
      await until(async () => !(await d.present('[data-testid="role-detail"]')) && (await d.present('[data-testid="role-library-browser"]')), 'Escape to close the detail only', 3000);
      await d.keys(KEY.Escape);
      await until(async () => !(await d.present('[data-testid="role-library-browser"]')), 'Escape to close the role library', 3000);
      assert.equal(await app.close(), 0);
    } finally {
      await profile.remove();
    }
  });
}

test('Enter in the last field of the registration card registers and enters the canvas', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await startDesktop({ signedIn: false });
  const d = driver(app);
  try {
    await until(() => d.present('[data-testid="sign-in-card"]'), 'the sign-in card', 60000);
    await app.script(`[...document.querySelectorAll('[data-testid="sign-in-card"] button')].find((b) => b.textContent.trim() === '没有账号，立即注册').click(); return null;`);
    await until(() => d.present('[data-testid="sign-in-card"][data-mode="register"]'), 'the registration form');
    // The button is a real one: 38 px high.
    assert.equal(await app.script(`return Math.round(document.querySelector('[data-testid="account-submit"]').getBoundingClientRect().height)`), 38);
    await d.type('[data-testid="account-field-account"]', `enter-${Date.now()}@example.com`);
    await d.type('[data-testid="account-field-password"]', 'secret-123');
    await d.type('[data-testid="account-field-confirmPassword"]', 'secret-123');
    await d.keys(KEY.Enter);
    await until(() => d.present('[data-testid="canvas-stage"]'), 'the canvas after Enter', 30000);
    assert.equal(await app.close(), 0);
  } finally {
    await app.close().catch(() => undefined);
  }
});

/** The X windows on screen now (mapped), as id → geometry. */
function mappedWindows() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const out = new Map();
  for (const [, id] of tree.matchAll(/^\s+(0x[0-9a-f]+) /gm)) {
    try {
      const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
      if (/Map State: IsViewable/.test(info)) out.set(id, `${info.match(/Width: (\d+)/)[1]}x${info.match(/Height: (\d+)/)[1]}`);
    } catch {
      /* gone meanwhile */
    }
  }
  return out;
}
const newWindows = (before) => [...mappedWindows()].filter(([id]) => !before.has(id)).map(([id, size]) => `${id} ${size}`);

test('a right click shows no WebKit menu on the canvas or a picture; in a text field only the Chinese edit menu', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { app, profile } = await openProject();
  try {
    await until(() => app.script(`const i = document.querySelector('[data-node-id="pic"] img'); return !!i && i.complete && i.naturalWidth > 0`), 'the picture');
    // The window has no frame under Xvfb: page and screen coordinates are the same.
    const at = (css) => app.script(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`, [css]);
    const rightClick = async ([x, y]) => {
      execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '3']);
      await sleep(700);
    };
    const before = mappedWindows();
    await rightClick(await at('[data-node-id="pic"] img'));
    assert.deepEqual(newWindows(before), [], 'a menu over the picture');
    await rightClick([20 + Math.round((await app.script('return innerWidth')) / 2), 40]);
    assert.deepEqual(newWindows(before), [], 'a menu over the canvas');

    await app.script(`const t = document.createElement('textarea'); t.id = 'probe'; t.value = '可编辑的文字';
      t.style.cssText = 'position:fixed;left:300px;top:120px;width:220px;height:80px;z-index:999999'; document.body.appendChild(t); t.select(); return null;`);
    const [px, py] = await at('#probe');
    execFileSync('xdotool', ['mousemove', String(px), String(py), 'click', '3']);
    await until(() => newWindows(before).length > 0, 'the edit menu in a text field', 30000);
    execFileSync('xdotool', ['key', 'Escape']);
    await sleep(300);
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});
