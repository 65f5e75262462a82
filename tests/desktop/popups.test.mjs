// Every popup, menu, dialog and panel opened in the real window and measured there:
// each must lie inside the window, at the default interface settings and at scaled
// ones, at 1440×900, 1280×800 and 800×600, and under GDK_SCALE=2 (WebKitGTK reports rectangles
// under CSS zoom differently from Chromium, so only this engine shows those faults).
//
// A view added later goes into `cases` below.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { holdsStill, makeProfile, setWindowSize, sleep, startDesktop, until } from './support/desktop.mjs';

// A short clip for the video node whose player menus are checked.
const clipBase64 = (() => {
  const dir = mkdtempSync(join(tmpdir(), 'mivo-popup-clip-'));
  const file = join(dir, 'clip.mp4');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=duration=2:size=320x180:rate=15',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', file]);
  const data = readFileSync(file).toString('base64');
  rmSync(dir, { recursive: true, force: true });
  return data;
})();

// The workspace opens on a project with a generation history: a text, and a picture kept
// in the project's folder, so the history views show cards of either kind.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4nGP8z8DwnwEIGBkZGBgYAAA1OQP/2r6ZPAAAAABJRU5ErkJggg==';
function seedHistoryProject(profile) {
  const dir = join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'workspace');
  mkdirSync(join(dir, 'library', 'assets', 'images'), { recursive: true });
  writeFileSync(join(dir, 'library', 'assets', 'images', 'history-pic.png'), Buffer.from(PNG, 'base64'));
  const now = Date.now();
  const historyItems = [
    { id: 'h-image', type: 'image', content: 'assets/images/history-pic.png', nodeName: '橘猫', modelName: 'Seedream', timestamp: now },
    { id: 'h-older', type: 'image', content: 'assets/images/history-pic.png', nodeName: '', timestamp: now - 86400000 },
    { id: 'h-text', type: 'text', content: '窗台上的橘猫', nodeName: '文案', timestamp: now },
  ];
  writeFileSync(join(dir, 'library', 'project.json'), JSON.stringify({ nodes: [], edges: [], historyItems, viewport: { zoom: 1, centerX: 0, centerY: 0 } }));
  writeFileSync(join(dir, '_mivo_studio_meta.json'), JSON.stringify({ projects: [{ id: 'library', name: '资源库' }], currentProjectId: 'library', version: '2.8.1' }));
}

const sizes = [
  [1440, 900],
  [1280, 800],
  [800, 600],
];

// Interface settings other than the defaults (stored keys of the interface settings).
const scaledSettings = {
  asset_panel_scale: 1.4,
  add_node_panel_scale: 1.3,
  toolbar_btn_size: 44,
  bottom_toolbar_scale: 2,
  shortcut_modal_scale: 0.9,
  preset_panel_scale: 1.3,
  popup_max_height: 480,
  popup_padding: 12,
};

// In-page helpers: an element's rectangle in page pixels whatever CSS zoom it sits
// under (measured with a probe, as the app does), and whether a point hits it.
const helpers = `
  const probe = () => {
    if (window.__zoomLocal !== undefined) return window.__zoomLocal;
    const o = document.createElement('div'); o.style.cssText = 'position:fixed;left:0;top:0;zoom:0.5;visibility:hidden';
    const i = document.createElement('div'); i.style.cssText = 'width:100px;height:10px'; o.appendChild(i); document.body.appendChild(o);
    window.__zoomLocal = i.getBoundingClientRect().width > 75; o.remove(); return window.__zoomLocal;
  };
  const zoomOf = (e) => { let z = 1; for (; e; e = e.parentElement) { const v = parseFloat(getComputedStyle(e).zoom); if (v > 0) z *= v; } return z; };
  const pageRect = (e) => { const r = e.getBoundingClientRect(); const k = probe() ? zoomOf(e) : 1;
    return { left: r.left * k, top: r.top * k, right: r.right * k, bottom: r.bottom * k, width: r.width * k, height: r.height * k }; };
  const q = (s) => document.querySelector(s);
  const click = (s) => { const e = q(s); if (!e) throw new Error('no ' + s); e.click(); };
  const mouse = (target, type, x, y, extra = {}) => target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, view: window, ...extra }));
  const hitsNow = (e) => { const r = pageRect(e); const x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    if (x < 0 || y < 0 || x > innerWidth || y > innerHeight) return false;
    const hit = document.elementFromPoint(x, y); return !!hit && (hit === e || e.contains(hit)); };
  const reachable = (e) => { e.scrollIntoView({ block: 'nearest' }); return hitsNow(e); };
`;

/** Runs `body` in the page with the helpers in scope. */
const run = (app, body, args = []) => app.script(`${helpers}\n${body}`, args);

/**
 * Runs `first` (a script body) in the page, then waits there, checking every 20 ms, until
 * `selector` is there (or gone, with `gone`); false after `ms`, two minutes at the least.
 */
const shows = (app, selector, ms, { gone = false, first = '' } = {}) => app.asyncScript(`${helpers}
  const [sel, gone, ms] = arguments; const done = arguments[arguments.length - 1]; (() => { ${first} })(); const end = performance.now() + Math.max(ms, 120000);
  const check = () => { const ok = !q(sel) === gone; if (ok || performance.now() > end) done(ok); else setTimeout(check, 20); }; check();`, [selector, gone, ms]);

const stagePress = `{ const s = q('[data-testid="canvas-stage"]'); const r = s.getBoundingClientRect();
  const x = r.left + r.width / 2 + 120, y = r.top + r.height / 2 + 90;
  mouse(s, 'mousedown', x, y); mouse(s, 'mouseup', x, y); mouse(s, 'click', x, y); }`;
const stageClick = `${stagePress} return null;`;

const railCase = (name, button, popup) => ({
  name,
  open: `click('[data-testid="${button}"]'); return null;`,
  selector: `[data-testid="${popup}"]`,
  anchor: `[data-testid="${button}"]`,
  close: `click('[data-testid="${button}"]'); return null;`,
});

const menuEntry = (name, text, selector, close) => ({
  name,
  open: `if (!q('[data-testid="product-menu"]')) click('[data-testid="rail-mivo-menu"]'); return null;`,
  then: `const b = [...document.querySelectorAll('[data-testid="product-menu"] button')].find((e) => e.textContent.trim() === ${JSON.stringify(text)});
    // Polled until the menu has settled: an entry that never becomes reachable times out.
    if (!b || !reachable(b)) return false; b.click(); return true;`,
  selector,
  close,
});

const clickClose = (sel) => `const b = q('${sel}'); if (b) b.click(); return null;`;
const closeByText = (sel, text) => `const b = [...document.querySelectorAll('${sel}')].find((e) => e.textContent.trim() === '${text}'); if (b) b.click(); return null;`;

// Opens the double-click menu at a point given as fractions of the stage.
const doubleClickAt = (fx, fy) => `const s = q('[data-testid="canvas-stage"]'); const r = s.getBoundingClientRect();
  const x = r.left + Math.min(r.width - 2, Math.max(2, r.width * ${fx})), y = r.top + Math.min(r.height - 2, Math.max(2, r.height * ${fy}));
  mouse(s, 'dblclick', x, y, { detail: 2 }); return null;`;

// Presses a node's box so that it is selected alone (its handles and prompt bar show).
const pressNode = (type) => `const box = q('[data-testid="canvas-node"][data-node-type="${type}"] [data-testid="canvas-node-box"]'); if (!box) throw new Error('no ${type} node');
  const r = box.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;
  mouse(box, 'mousedown', x, y); mouse(box, 'mouseup', x, y); mouse(box, 'click', x, y);`;
const selectVideoNode = `${pressNode('video')} return null;`;
const clipNode = '[data-testid="canvas-node"][data-node-type="video"][data-has-clip="true"]';
const pressClipNode = `const box = q('${clipNode} [data-testid="canvas-node-box"]'); if (!box) throw new Error('no clip node');
  const r = box.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 3;
  mouse(box, 'mousedown', x, y); mouse(box, 'mouseup', x, y); mouse(box, 'click', x, y);`;
const key = (k) => `window.dispatchEvent(new KeyboardEvent('keydown', { key: '${k}', bubbles: true, cancelable: true }));`;
// Drags the clip node to the middle of the window, or `f` of its height (its menus hang
// off the node, not the window).
const moveClipNode = (f) => `{ const box = q('${clipNode} [data-testid="canvas-node-box"]'); const r = box.getBoundingClientRect();
  const x = r.left + r.width / 2, y = r.top + r.height / 3, tx = innerWidth / 2, ty = innerHeight * ${f};
  if (Math.hypot(tx - x, ty - y) > 40) { mouse(box, 'mousedown', x, y); for (let i = 1; i <= 4; i++) mouse(document, 'mousemove', x + (tx - x) * i / 4, y + (ty - y) * i / 4);
    mouse(document, 'mouseup', tx, ty); } }`;
const centerClipNode = moveClipNode(0.5);
// Drags the first node of a type until a third of the way down its box lies at (fx, fy) of the window.
const moveNodeTo = (type, fx, fy) => `{ const box = q('[data-testid="canvas-node"][data-node-type="${type}"] [data-testid="canvas-node-box"]'); const r = box.getBoundingClientRect();
  const x = r.left + r.width / 2, y = r.top + r.height / 3, tx = innerWidth * ${fx}, ty = innerHeight * ${fy};
  if (Math.hypot(tx - x, ty - y) > 20) { mouse(box, 'mousedown', x, y); for (let i = 1; i <= 4; i++) mouse(document, 'mousemove', x + (tx - x) * i / 4, y + (ty - y) * i / 4);
    mouse(document, 'mouseup', tx, ty); } }`;
const textBar = '[data-testid="canvas-node"][data-node-type="text"] [data-testid="canvas-node-prompt-bar"]';

// The image node made from the text node's connection menu, whose one reference is that
// text; found by its id (the dropped picture is an image node too).
const referenced = `[data-testid="canvas-node"][data-node-id="\${window.__referencedNodeId}"]`;
const referencedBox = `q(\`${referenced} [data-testid="canvas-node-box"]\`)`;
// The text node pressed, then the referenced image node added with Shift; false (poll again).
const selectTextAndImage = `{ ${pressNode('text')} }
  const img = ${referencedBox}; const r = img.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;
  for (const type of ['mousedown', 'mouseup', 'click']) mouse(img, type, x, y, { shiftKey: true }); return false;`;
// Dragged by its box until the box starts near (260, 40) of the stage, so that its bar and
// what opens under the bar's top row have room in either window. A drag is sent again only
// when two polls in a row find the box still and out of place (a drag lands in the next frame).
const placeReferencedNode = `const box = ${referencedBox}; if (!box) throw new Error('no referenced image node');
  const sr = q('[data-testid="canvas-stage"]').getBoundingClientRect(), br = box.getBoundingClientRect(); const dx = sr.left + 260 - br.left, dy = sr.top + 40 - br.top;
  if (Math.abs(dx) < 4 && Math.abs(dy) < 4) return true;
  const last = window.__referenceSeen; window.__referenceSeen = [br.left, br.top];
  if (!last || last[0] !== br.left || last[1] !== br.top) return false;
  window.__referenceSeen = undefined;
  const x = br.left + Math.min(40, br.width / 2), y = br.top + Math.min(40, br.height / 2);
  mouse(box, 'mousedown', x, y); for (let i = 1; i <= 4; i++) mouse(document, 'mousemove', x + dx * i / 4, y + dy * i / 4);
  mouse(document, 'mouseup', x + dx, y + dy); return false;`;
const pressReferenced = `{ const box = ${referencedBox}; if (!box) throw new Error('no referenced image node'); const r = box.getBoundingClientRect();
  const x = r.left + r.width / 2, y = r.top + r.height / 2; mouse(box, 'mousedown', x, y); mouse(box, 'mouseup', x, y); mouse(box, 'click', x, y); }`;
// Inside the image node's own bar (another node's bar may still show when the case starts).
const referencedBar = `q(\`${referenced} [data-testid="canvas-node-prompt-bar"]\`)`;
const referenceTile = `${referencedBar}?.querySelector('[data-testid="ref-thumbnail"] [role="button"]')`;

// What the note case sees, for a time-out message (`drawn`: the node takes up room on screen).
const noteState = `const n = q('${clipNode}'); const a = document.activeElement;
  const describe = (e) => !e ? 'none' : e.tagName.toLowerCase() + (e.dataset.testid ? '[' + e.dataset.testid + ']' : '') + (e.closest('[data-prompt-bar]') ? ' in a prompt bar' : '');
  return JSON.stringify({ selected: [...document.querySelectorAll('[data-testid="canvas-node"][data-selected="true"]')].map((e) => e.dataset.nodeType + ' ' + e.dataset.nodeId),
    clip: n ? n.dataset.nodeId : null, focused: describe(a), noteRoot: !!(n && n.querySelector('[data-node-note-root]')),
    toolbar: !!(n && n.querySelector('[data-node-note-toolbar]')), workbench: !!q('[data-media-workbench-root="true"]'), review: !!q('[data-review-stage-root="true"]'),
    rectTool: n && n.querySelector('[data-note-tool="rect"]') ? n.querySelector('[data-note-tool="rect"]').getAttribute('aria-pressed') : null,
    fillButton: !!(n && n.querySelector('[data-testid="note-fill-button"]')), presses: window.__notePresses, polls: window.__notePolls, slowestPollGap: window.__noteSlowest, drawn: !!(n && n.getClientRects().length) });`;

// The role library browser, opened from the asset library popup's "AI角色库" button.
const openRoleBrowser = `if (q('[data-testid="role-library-browser"]')) return true;
  if (!q('[data-testid="asset-library-popup"]')) { click('[data-testid="rail-library"]'); return false; }
  const b = [...document.querySelectorAll('[data-testid="asset-library-popup"] button')].find((e) => e.textContent.trim() === 'AI角色库');
  if (!b) return false; b.click(); return false;`;
const closeRoleViews = `for (const label of ['关闭角色详情', '关闭角色库']) q(\`button[aria-label="\${label}"]\`)?.click(); return null;`;
const roleCases = [
  {
    name: 'role library browser',
    open: 'return null;',
    then: `${openRoleBrowser.replace('return true;', 'return !!q(\'[data-testid="role-card"]\');')}`,
    selector: '[data-testid="role-library-browser"]',
    check: `const bad = [...document.querySelectorAll('[data-testid="role-library-browser"] button')].filter((b) => !reachable(b)).map((b) => b.getAttribute('aria-label') || b.textContent.trim());
      return bad.length ? 'unreachable: ' + bad.join(', ') : null;`,
    close: closeRoleViews,
  },
  {
    name: 'role detail dialog',
    open: 'return null;',
    then: `if (q('[data-testid="role-detail"]')) return true; if (q('[data-testid="role-card"]')) { q('[data-testid="role-card"]').click(); return false; } ${openRoleBrowser}`,
    selector: '[data-testid="role-detail"]',
    // The prompt field and the apply button can be scrolled to and hit, however short the window.
    check: `const bad = [...document.querySelectorAll('[data-testid="role-detail"] button, [data-testid="role-detail"] textarea')].filter((b) => !reachable(b)).map((b) => b.getAttribute('aria-label') || b.textContent.trim() || b.tagName);
      return bad.length ? 'unreachable: ' + bad.join(', ') : null;`,
    close: closeRoleViews,
  },
  {
    name: 'template browser',
    open: 'return null;',
    then: `if (q('[data-testid="template-browser"]')) return true;
      if (!q('[data-testid="template-popup"]')) { click('[data-testid="rail-template"]'); return false; }
      q('[data-testid="template-popup"] button[aria-label="浏览全部"]')?.click(); return false;`,
    selector: '[data-testid="template-browser"]',
    check: `const bad = [...document.querySelectorAll('[data-testid="template-browser"] button, [data-testid="template-browser"] input')].filter((b) => !reachable(b)).map((b) => b.getAttribute('aria-label') || b.textContent.trim() || b.tagName);
      return bad.length ? 'unreachable: ' + bad.join(', ') : null;`,
    // The popup stays open beneath the browser; the rail button closes it afterwards.
    close: `q('button[aria-label="关闭模板浏览"]')?.click(); if (q('[data-testid="template-popup"]')) click('[data-testid="rail-template"]'); return null;`,
  },
];

const cases = [
  railCase('add-node panel', 'rail-add-node', 'add-node-panel'),
  railCase('asset library', 'rail-library', 'asset-library-popup'),
  railCase('template popup', 'rail-template', 'template-popup'),
  ...roleCases,
  railCase('history popup', 'rail-history', 'history-popup'),
  railCase('product menu', 'rail-mivo-menu', 'product-menu'),
  ...(() => {
    // A browser or dialog opened from its popup; closing it also closes the popup beneath.
    const fromPopup = (name, button, popup, entry, selector, closeButton, setup) => ({
      name,
      setup,
      open: `if (!q('[data-testid="${popup}"]')) click('[data-testid="${button}"]'); return null;`,
      then: `const b = q('[data-testid="${popup}"] ${entry}'); if (!b) return false; b.click(); return true;`,
      selector,
      check: `const b = q('${closeButton}'); return b && reachable(b) ? null : 'its close button cannot be reached';`,
      close: `const b = q('${closeButton}'); if (b) b.click(); if (q('[data-testid="${popup}"]')) click('[data-testid="${button}"]'); return null;`,
    });
    return [
      fromPopup('asset browser', 'rail-library', 'asset-library-popup', 'button[aria-label="浏览全部"]', '[data-testid="browser-modal"]', 'button[aria-label="关闭资产浏览"]'),
      {
        ...fromPopup('asset detail dialog of a picture', 'rail-library', 'asset-library-popup', 'button[aria-label="编辑 素材.png"]', '[data-testid="asset-detail"]', 'button[aria-label="关闭资产详情"]', 'uploaded assets'),
        check: `const bad = [...document.querySelectorAll('[data-testid="asset-detail"] button, [data-testid="asset-detail"] textarea')].filter((b) => !reachable(b))
            .map((b) => b.getAttribute('aria-label') || b.textContent.trim() || b.placeholder);
          return bad.length ? 'unreachable: ' + bad.join(', ') : null;`,
      },
      fromPopup('history browser', 'rail-history', 'history-popup', 'button[aria-label="打开全部历史记录"]', '[data-testid="browser-modal"]', 'button[aria-label="关闭全部历史记录"]'),
    ];
  })(),
  {
    name: 'product menu with its save section',
    open: `click('[data-testid="rail-mivo-menu"]'); return null;`,
    then: `const t = q('[data-testid="product-menu-save-toggle"]'); if (!t) return false; t.click(); return true;`,
    selector: '[data-testid="product-menu"]',
    // The section's project buttons can be hit as it opens, without scrolling first; every
    // button of the menu can be scrolled to and hit.
    check: `const now = [...document.querySelectorAll('[data-testid="product-menu-save-panel"] button')].filter((b) => /工程文件夹|\\.mivo/.test(b.textContent))
        .filter((b) => !hitsNow(b)).map((b) => b.textContent.trim());
      if (now.length) return 'not in view as the section opens: ' + now.join(', ');
      const bad = [...document.querySelectorAll('[data-testid="product-menu"] button')].filter((b) => !reachable(b)).map((b) => b.textContent.trim());
      return bad.length ? 'unreachable: ' + bad.join(', ') : null;`,
    close: `click('[data-testid="rail-mivo-menu"]'); return null;`,
  },
  menuEntry('interface settings panel', '界面设置', '[data-testid="floating-settings-panel"]', clickClose('[data-testid="floating-settings-panel"] button[aria-label="close"]')),
  menuEntry('shortcut help from the menu', '使用教程', '[data-testid="shortcut-modal"]', clickClose('[data-testid="shortcut-modal-backdrop"]')),
  menuEntry('runtime logs', '运行日志', '[data-testid="runtime-logs-modal"]', clickClose('[data-testid="runtime-logs-close"]')),
  menuEntry('change log', '关于', '[data-testid="changelog-modal"]', clickClose('[data-testid="changelog-modal-backdrop"]')),
  menuEntry('project lock dialog', '当前项目加锁', '[data-testid="project-lock-dialog"] > div', closeByText('[data-testid="project-lock-dialog"] button', '取消')),
  {
    name: 'settings drawer',
    open: `const l = q('[data-testid="logo-gesture-button"]'); const r = l.getBoundingClientRect(); const x = r.left + 5, y = r.top + 5;
      mouse(l, 'mousedown', x, y); mouse(document, 'mousemove', x, y + 60); mouse(document, 'mouseup', x, y + 60); return null;`,
    selector: '[data-testid="settings-drawer"]',
    close: clickClose('[data-testid="settings-drawer-overlay"]'),
  },
  {
    name: 'settings drawer with a model card open',
    open: `const l = q('[data-testid="logo-gesture-button"]'); const r = l.getBoundingClientRect(); const x = r.left + 5, y = r.top + 5;
      mouse(l, 'mousedown', x, y); mouse(document, 'mousemove', x, y + 60); mouse(document, 'mouseup', x, y + 60); return null;`,
    then: `const tab = q('[data-testid="model-settings-panel"] button[aria-label="视频"]'); if (!tab) return false; tab.click();
      if (!q('[data-testid="model-card"]')) q('[data-testid="model-row-seedance-2.0"] [aria-label="展开 Seedance 2.0"]')?.click();
      return !!q('[data-testid="model-card"] [data-testid="relay-box"]');`,
    selector: '[data-testid="settings-drawer"]',
    // Every control of the card, the channel picker and the relay box can be scrolled to and hit.
    check: `const bad = [...document.querySelectorAll('[data-testid="model-card"] button, [data-testid="model-card"] input')].filter((b) => !reachable(b))
        .map((b) => b.getAttribute('aria-label') || b.textContent.trim() || b.placeholder || b.tagName);
      return bad.length ? 'unreachable: ' + bad.join(', ') : null;`,
    close: clickClose('[data-testid="settings-drawer-overlay"]'),
  },
  {
    name: 'agent column',
    open: `click('[data-testid="agent-launcher"]'); return null;`,
    selector: '[data-testid="agent-side-panel"]',
    check: `const bad = ['agent-close', 'agent-new-chat', 'agent-history-toggle', 'agent-input', 'agent-upload', 'agent-model-picker', 'agent-send']
        .filter((id) => { const b = q('[data-testid="' + id + '"]'); return !b || !reachable(b); });
      return bad.length ? 'unreachable: ' + bad.join(', ') : null;`,
    close: clickClose('[data-testid="agent-close"]'),
  },
  {
    name: 'agent chat history',
    open: `if (!q('[data-testid="agent-side-panel"]')) click('[data-testid="agent-launcher"]'); return null;`,
    then: `const b = q('[data-testid="agent-history-toggle"]'); if (!b) return false; if (!q('[data-testid="agent-chat-history"]')) b.click(); return true;`,
    selector: '[data-testid="agent-chat-history"]',
    check: `const b = q('[data-testid="agent-history-back"]'); return b && reachable(b) ? null : 'its back button cannot be reached';`,
    // The column keeps showing the history when it opens again: back to the conversation first.
    close: `q('[data-testid="agent-history-back"]')?.click(); q('[data-testid="agent-close"]')?.click(); return null;`,
  },
  {
    name: 'agent chat model list',
    open: `if (!q('[data-testid="agent-side-panel"]')) click('[data-testid="agent-launcher"]'); return null;`,
    // The list holds the project's chat models once the model directory has answered.
    then: `const b = q('[data-testid="agent-model-picker"]'); if (!b) return false; if (!q('[data-testid="agent-model-list"]')) b.click();
      return !!q('[data-testid="agent-model-option"]');`,
    selector: '[data-testid="agent-model-list"]',
    // Inside the column as well as the window, every entry can be scrolled to and hit.
    check: `const list = pageRect(q('[data-testid="agent-model-list"]')), col = pageRect(q('[data-testid="agent-side-panel"]'));
      if (list.left < col.left - 1 || list.right > col.right + 1) return 'outside the column';
      const bad = [...document.querySelectorAll('[data-testid="agent-model-option"]')].filter((b) => !reachable(b)).map((b) => b.textContent.trim());
      return bad.length ? 'unreachable: ' + bad.join(', ') : null;`,
    close: clickClose('[data-testid="agent-close"]'),
  },
  // Every button of the rail and the zoom toolbar is hit at its centre, with the minimap
  // shut and open (the taller bottom block then reaches the rail in a short window).
  ...[
    ['toolbar rail and zoom toolbar', 'return null;', '[data-testid="toolbar-rail"]', 'return null;'],
    ['minimap', `click('[data-testid="canvas-minimap-toggle"]'); return null;`, '[data-testid="canvas-minimap"]', `click('[data-testid="canvas-minimap-toggle"]'); return null;`],
  ].map(([name, open, selector, close]) => ({
    name,
    open,
    selector,
    stays: selector.includes('toolbar-rail'),
    check: `const bad = [...document.querySelectorAll('[data-testid="toolbar-rail"] button, [data-testid="zoom-toolbar"] button, [data-testid="zoom-toolbar"] input')]
        .filter((b) => !reachable(b)).map((b) => b.dataset.testid || b.title || b.tagName);
      return bad.length ? 'unreachable: ' + bad.join(', ') : null;`,
    close,
  })),
  {
    name: 'shortcut help from the zoom toolbar, every tab',
    open: `click('[data-testid="canvas-shortcuts"]'); return null;`,
    selector: '[data-testid="shortcut-modal"]',
    check: `const bad = []; for (const t of document.querySelectorAll('[data-testid^="help-tab-"]')) { t.click();
        const r = pageRect(q('[data-testid="shortcut-modal"]')); if (r.bottom > innerHeight + 1 || r.right > innerWidth + 1 || r.top < -1 || r.left < -1) bad.push(t.dataset.testid); }
      return bad.length ? 'outside with ' + bad.join(', ') : null;`,
    close: clickClose('[data-testid="shortcut-modal-backdrop"]'),
  },
  ...[
    ['centre', 0.5, 0.5],
    ['bottom right', 1, 1],
    ['bottom left', 0.08, 1],
    ['top right', 1, 0],
    ['top left', 0.08, 0],
  ].map(([where, fx, fy]) => ({
    name: `double-click menu at the ${where}`,
    open: doubleClickAt(fx, fy),
    selector: '[data-testid="canvas-add-node-menu"]',
    check: `const d = q('[data-testid="canvas-add-node-menu"] [data-testid="add-node-doodle"]'); return d && reachable(d) ? null : 'its last item cannot be reached';`,
    close: stageClick,
  })),
  ...[
    ['prompt bar model menu', 'canvas-node-model-button', 'canvas-node-model-menu'],
    ['prompt bar preset menu', 'canvas-node-preset', 'prompt-preset-list'],
    ['prompt bar colour menu', 'canvas-node-color-button', 'canvas-node-color-menu'],
  ].map(([name, button, menu]) => ({
    name,
    setup: 'text node',
    // A click on the node opens its bar; the bar's button opens the menu.
    open: `const n = q('[data-testid="canvas-node"][data-node-type="text"]'); if (!n) throw new Error('no text node'); const r = n.getBoundingClientRect();
      if (!q('[data-testid="${button}"]')) { mouse(n, 'mousedown', r.left + 12, r.top + 12); mouse(n, 'mouseup', r.left + 12, r.top + 12); mouse(n, 'click', r.left + 12, r.top + 12); }
      return null;`,
    then: `const b = q('[data-testid="${button}"]'); if (!b) return false; b.click(); return true;`,
    // Bar menus open above or below their button, not level with it: no anchor rule.
    selector: `[data-testid="${menu}"]`,
    close: stageClick,
  })),
  {
    name: 'connection node menu near the bottom right',
    setup: 'text node',
    open: `${pressNode('text')} return null;`,
    then: `return !!q('[data-testid="canvas-node-handle-right"]');`,
    // Run after the node shows its handle (see checkCase: open, then `then`, then `drag`).
    drag: `const h = q('[data-testid="canvas-node-handle-right"]'); if (!h) throw new Error('no handle'); const r = h.getBoundingClientRect();
      // The free canvas point nearest the bottom right corner (the node's own bar may reach it).
      const free = (x, y) => { const e = document.elementFromPoint(x, y); return !!e && !!e.closest('[data-testid="canvas-stage"]') && !e.closest('[data-node-id]'); };
      let [x, y] = [innerWidth - 20, innerHeight - 20];
      for (let i = 0; i < 40 && !free(x, y); i++) { if (i % 2) y -= 20; else x -= 20; }
      mouse(h, 'mousedown', r.left + 2, r.top + 2); mouse(document, 'mousemove', x, y);
      mouse(document, 'mouseup', x, y); return null;`,
    selector: '[data-testid="connection-node-menu"]',
    close: stageClick,
  },
  {
    name: 'capture menu of the node video player',
    setup: 'video clip node',
    open: `${centerClipNode} ${pressClipNode} return null;`,
    then: `const b = q('${clipNode} [data-testid="video-capture-button"]'); if (!b) return false; b.click(); return !!q('[data-testid="video-capture-menu"]');`,
    selector: '[data-testid="video-capture-menu"]',
    close: `document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })); return null;`,
  },
  {
    name: 'note fill panel',
    setup: 'video clip node',
    // N opens the note, P shows its toolbar; the rectangle tool offers the fill settings.
    // A press within 400 ms of the capture case's would be a double press (the workbench).
    settle: 450,
    open: `${centerClipNode} ${pressClipNode} window.__notePressAt = 0; window.__notePresses = 0; window.__noteSince = performance.now(); window.__notePolls = 0; window.__noteLastPoll = 0; window.__noteSlowest = 0; window.__noteRestarts = []; return null;`,
    // N, P, the tool and the fill button each toggle: one the canvas was not ready for is
    // pressed again only after 600 ms, so a slow render is not undone by a second press. Stuck
    // for 5 s and 20 polls, the opening starts over from a clean canvas (what it saw is kept
    // for the report, with the longest gap between two polls).
    then: `const again = () => { const now = performance.now(); if (now - window.__notePressAt < 600) return false; window.__notePressAt = now; window.__notePresses += 1; return true; };
      const t = performance.now(); if (window.__noteLastPoll) window.__noteSlowest = Math.max(window.__noteSlowest, Math.round(t - window.__noteLastPoll)); window.__noteLastPoll = t; window.__notePolls += 1;
      if (t - window.__noteSince > 5000 && window.__notePolls >= 20) { const seen = (() => { ${noteState} })(); window.__noteRestarts.push(seen);
        ${key('Escape')} document.activeElement?.blur?.(); ${stagePress} ${pressClipNode} window.__notePressAt = 0; window.__noteSince = performance.now(); window.__notePolls = 0; window.__noteLastPoll = 0; window.__noteSlowest = 0; return false; }
      if (!q('${clipNode} [data-node-note-root]')) { if (again()) ${key('n')} return false; }
      if (!q('${clipNode} [data-node-note-toolbar]')) { if (again()) ${key('p')} return false; }
      const rect = q('${clipNode} [data-note-tool="rect"]'); if (rect.getAttribute('aria-pressed') !== 'true') { if (again()) rect.click(); return false; }
      if (!q('[data-testid="note-fill-panel"]')) { if (again()) q('${clipNode} [data-testid="note-fill-button"]').click(); return false; } return true;`,
    thenMs: 30000,
    selector: '[data-testid="note-fill-panel"]',
    close: `${pressClipNode} ${key('n')} return null;`,
    stuck: `const now = (() => { ${noteState} })(); return window.__noteRestarts.length ? now + '; before starting over: ' + window.__noteRestarts.join(' | ') : now;`,
    // Openings that had to start over, printed when the case passes after all.
    restarts: `return window.__noteRestarts.length ? window.__noteRestarts.join(' | ') : null;`,
  },
  {
    name: 'video settings menu of the prompt bar',
    setup: 'video node',
    // Selecting the node shows its bar; the settings button then opens the menu. A clip
    // node left in the middle would have its bar under the bottom chrome of a small window.
    settle: 450,
    open: `if (q('${clipNode}')) ${moveClipNode(0.4)} ${selectVideoNode}`,
    then: `const b = q('[data-testid="video-settings-button"]'); if (!b || !reachable(b)) return false; if (!q('[data-testid="video-settings-menu"]')) b.click(); return true;`,
    selector: '[data-testid="video-settings-menu"]',
    check: `const bad = [...document.querySelectorAll('[data-testid="video-settings-menu"] button')].filter((b) => !reachable(b)).map((b) => b.textContent.trim());
      return bad.length ? 'unreachable: ' + bad.join(', ') : null;`,
    close: `const b = q('[data-testid="video-settings-button"]'); if (b) b.click(); return null;`,
  },
  {
    name: 'audio workbench of an audio node',
    setup: 'audio node',
    // Selecting the node shows its bar; the bar's workbench tool opens the dialog (loaded on first use).
    open: `${pressNode('audio')} return null;`,
    then: `const b = q('[data-testid="canvas-audio-workbench"]'); if (!b || !reachable(b)) return false; if (!q('[data-testid="audio-node-workbench"]')) b.click(); return true;`,
    selector: '[role="dialog"][aria-label="音频工作台"]',
    check: `const bad = [...document.querySelectorAll('[role="dialog"][aria-label="音频工作台"] nav button, [aria-label="关闭音频工作台"], [data-testid="audio-workbench-copy"]')]
        .filter((b) => !reachable(b)).map((b) => b.getAttribute('aria-label') || b.textContent.trim());
      return bad.length ? 'unreachable: ' + bad.join(', ') : null;`,
    close: clickClose('[aria-label="关闭音频工作台"]'),
  },
  ...(() => {
    // The workbench opens on a double press of an image node with a picture.
    const openWorkbench = `if (!q('[data-testid="media-workbench"]')) { const box = q('[data-testid="canvas-node"][data-node-type="image"] [data-testid="canvas-node-box"]');
      if (!box) throw new Error('no image node'); const r = box.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;
      for (let i = 0; i < 2; i++) { mouse(box, 'mousedown', x, y); mouse(box, 'mouseup', x, y); } } return null;`;
    const closeWorkbench = `const b = q('[data-workbench-tool="关闭"]'); if (b) b.click(); return null;`;
    const inside = (sel) => `const bad = [...document.querySelectorAll('${sel}')].filter((b) => !reachable(b)).map((b) => b.getAttribute('title') || b.getAttribute('aria-label') || b.textContent.trim());
      return bad.length ? 'unreachable: ' + bad.join(', ') : null;`;
    return [
      {
        name: 'media workbench with its tools and bottom bar',
        setup: 'image node',
        open: openWorkbench,
        then: `return !!q('[data-workbench-tool="关闭"]');`,
        selector: '[data-testid="media-workbench"]',
        // Every tool shows at once: the strip wraps rather than scrolling under a scroll bar.
        check: `const strip = q('[data-testid="media-workbench-tools"]'); if (strip.scrollWidth > strip.clientWidth + 1) return 'the tool strip scrolls';
          ${inside('[data-testid="media-workbench-tools"] button, [data-testid="media-workbench-generate"], [data-testid="media-workbench-right-toggle"]')}`,
        close: closeWorkbench,
      },
      {
        name: 'media workbench info panel',
        setup: 'image node',
        open: openWorkbench,
        then: `const b = q('[data-workbench-tool="简介"]'); if (!b) return false; if (!q('[data-testid="media-workbench-info"]')) b.click(); return true;`,
        selector: '[data-testid="media-workbench-info"]',
        close: closeWorkbench,
      },
      {
        name: 'media workbench model list',
        setup: 'image node',
        open: openWorkbench,
        then: `const b = q('[data-testid="media-workbench-model-button"]'); if (!b) return false; if (!q('[data-testid="media-workbench-model-menu"]')) b.click(); return true;`,
        selector: '[data-testid="media-workbench-model-menu"]',
        close: closeWorkbench,
      },
      {
        name: 'certification panel of an image node',
        setup: 'image node',
        open: `const b = q('[data-testid="canvas-node"][data-node-type="image"] [data-testid="canvas-node-certification-badge"]'); if (!b) throw new Error('no badge');
          if (!q('[data-testid="canvas-node-certification-panel"]')) b.click(); return null;`,
        selector: '[data-testid="canvas-node-certification-panel"]',
        // Its model select reads as enabled: light text on its own dark field, as the panel's other controls.
        check: `const s = q('[data-certification-model]'); if (!s) return 'no model select'; if (s.disabled) return 'the model select is disabled';
          const rgb = (c) => (c.match(/[\\d.]+/g) || []).slice(0, 3).map(Number);
          const lum = (c) => { const [r, g, b] = rgb(c).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; }); return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
          const st = getComputedStyle(s); const [a, b] = [lum(st.color), lum(st.backgroundColor)].sort((x, y) => y - x); const ratio = (a + 0.05) / (b + 0.05);
          return ratio >= 7 && lum(st.backgroundColor) < 0.1 ? null : 'the model select reads as disabled: ' + st.color + ' on ' + st.backgroundColor + ' (contrast ' + ratio.toFixed(1) + ')';`,
        close: clickClose('[data-testid="canvas-node-certification-panel"] [aria-label="关闭可信素材面板"]'),
      },
    ];
  })(),
  // A node near an edge of the window: its bar moves inside the window, clear of the rail
  // and of the agent launcher.
  ...[
    ['bottom edge', 0.5, 0.94],
    ['left edge', 0.02, 0.4],
    ['right edge', 0.98, 0.4],
    ['bottom right corner', 0.98, 0.94],
  ].map(([where, fx, fy]) => ({
    name: `prompt bar of a node at the ${where}`,
    setup: 'text node',
    open: `${moveNodeTo('text', fx, fy)} return null;`,
    then: `if (q('${textBar}')) return true; ${pressNode('text')} return false;`,
    selector: textBar,
    check: `const bar = pageRect(q('${textBar}')), rail = pageRect(q('[data-testid="toolbar-rail"]'));
      if (bar.left < rail.right && bar.top < rail.bottom && bar.bottom > rail.top) return 'under the rail';
      const g = q('${textBar} [data-testid="canvas-node-generate"]'); return g && reachable(g) ? null : 'its 生成 button cannot be reached';`,
    close: `${stagePress} ${moveNodeTo('text', 0.3, 0.3)} return null;`,
  })),
  {
    name: 'selection toolbar of two nodes at the top',
    setup: 'referenced node',
    // The image node lies near the stage's top; the text node joins it there, selected with Shift.
    open: `${moveNodeTo('text', 0.7, 0.06)} return null;`,
    then: `if (q('[data-testid="multi-selection-toolbar"]')) return true; ${selectTextAndImage}`,
    selector: '[data-testid="multi-selection-toolbar"]',
    // One row (its labels never wrap), every button reachable.
    check: `const t = pageRect(q('[data-testid="multi-selection-toolbar"]')); if (t.height > 60) return 'its labels wrap: ' + Math.round(t.height) + ' px high';
      const bad = [...document.querySelectorAll('[data-testid="multi-selection-toolbar"] button')].filter((b) => !reachable(b)).map((b) => b.title);
      return bad.length ? 'unreachable: ' + bad.join(', ') : null;`,
    close: `${stagePress} ${moveNodeTo('text', 0.3, 0.3)} return null;`,
  },
  {
    name: 'arrange menu of the selection toolbar at the top',
    setup: 'referenced node',
    // Both nodes near the stage's top, selected, then the toolbar's arrange button: the menu opens below it.
    open: `${moveNodeTo('text', 0.7, 0.06)} window.__arrangeAsked = false; return null;`,
    then: `if (q('[data-testid="multi-select-arrange-menu"]')) return true;
      if (!q('[data-testid="multi-selection-toolbar"]')) { ${selectTextAndImage} }
      if (!window.__arrangeAsked) { window.__arrangeAsked = true; click('[data-testid="multi-select-arrange-button"]'); } return false;`,
    selector: '[data-testid="multi-select-arrange-menu"]',
    check: `const bad = [...document.querySelectorAll('[data-testid="multi-select-arrange-menu"] button')].filter((b) => !hitsNow(b)).map((b) => b.textContent.trim());
      return bad.length ? 'not in view: ' + bad.join(', ') : null;`,
    close: `${stagePress} ${moveNodeTo('text', 0.3, 0.3)} return null;`,
  },
  {
    name: 'review stage',
    setup: 'image node',
    // The image node with a picture (an empty one would not enter the stage).
    open: `const box = [...document.querySelectorAll('[data-testid="canvas-node"][data-node-type="image"]')].find((n) => n.querySelector('[data-testid="canvas-node-image"]'))
        ?.querySelector('[data-testid="canvas-node-box"]'); if (!box) throw new Error('no image node with a picture');
      const r = box.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;
      mouse(box, 'mousedown', x, y); mouse(box, 'mouseup', x, y); mouse(box, 'click', x, y);
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', ctrlKey: true, bubbles: true, cancelable: true })); return null;`,
    selector: '[data-testid="review-stage"]',
    check: `const bad = ['review-stage-close', 'review-stage-prev', 'review-stage-next'].filter((id) => !reachable(q('[data-testid="' + id + '"]')));
      const card = q('[data-review-card-id]'); if (!card) return 'no card';
      const r = pageRect(card); if (r.left < -1 || r.top < -1 || r.right > innerWidth + 1 || r.bottom > innerHeight + 1) bad.push('its card');
      const star = card.querySelector('button[aria-label="1 星"]'); if (!star || !reachable(star)) bad.push('the stars');
      return bad.length ? 'unreachable: ' + bad.join(', ') : null;`,
    close: clickClose('[data-testid="review-stage-close"]'),
  },
  {
    name: 'reference menu of the prompt editor',
    setup: 'referenced node',
    open: `return null;`,
    // The add-reference button focuses the editor and opens the menu.
    then: `const bar = ${referencedBar}; if (!bar) { ${pressReferenced} return false; }
      const add = bar.querySelector('[data-testid="prompt-add-reference"]'); if (!add || !reachable(add)) return false;
      if (!q('[data-testid="prompt-reference-menu"]')) add.click(); return true;`,
    selector: '[data-testid="prompt-reference-menu"]',
    check: `const bad = [...document.querySelectorAll('[data-testid="prompt-reference-menu"] [role="option"]')].filter((r) => !reachable(r)).map((r) => r.textContent.trim());
      return bad.length ? 'unreachable: ' + bad.join(', ') : null;`,
    // Leaving the editor closes the menu.
    close: `const e = ${referencedBar}?.querySelector('[data-testid="canvas-node-prompt-input"]'); if (e) e.blur(); ${stageClick}`,
  },
  {
    name: 'hover preview of a reference tile',
    setup: 'referenced node',
    open: `return null;`,
    then: `const tile = ${referenceTile}; if (!tile) { if (!${referencedBar}) ${pressReferenced} return false; }
      if (!q('[data-testid="reference-hover-preview"]')) tile.dispatchEvent(new PointerEvent('pointerover', { bubbles: true, pointerType: 'mouse' }));
      return true;`,
    selector: '[data-testid="reference-hover-preview"]',
    close: `const tile = ${referenceTile}; if (tile) tile.dispatchEvent(new PointerEvent('pointerout', { bubbles: true, pointerType: 'mouse', relatedTarget: document.body })); ${stageClick}`,
  },
];

async function ensureTextNode(app) {
  // One text node for every case (its handles show only while it is selected alone).
  if (await run(app, `return !!q('[data-testid="canvas-node"][data-node-type="text"]')`)) return;
  await run(app, `click('[data-testid="rail-add-node"]'); return null;`);
  await until(() => run(app, `const b = q('[data-testid="add-node-text"]'); if (b) b.click(); return !!b;`), 'the text entry');
  await until(() => run(app, `return !!q('[data-testid="canvas-node"][data-node-type="text"]')`), 'a text node');
  await run(app, stageClick);
}

async function ensureNodeOf(app, type) {
  if (await run(app, `return !!q('[data-testid="canvas-node"][data-node-type="${type}"]')`)) return;
  await run(app, `click('[data-testid="rail-add-node"]'); return null;`);
  await until(() => run(app, `const b = q('[data-testid="add-node-${type}"]'); if (b) b.click(); return !!b;`), `the ${type} entry`);
  await until(() => run(app, `return !!q('[data-testid="canvas-node"][data-node-type="${type}"]')`), `a ${type} node`);
  await run(app, stageClick);
}

async function ensureClipNode(app) {
  // A video node holding a clip, uploaded through its file input.
  if (await run(app, `return !!q('${clipNode}')`)) return;
  await run(app, `click('[data-testid="rail-add-node"]'); return null;`);
  await until(() => run(app, `const b = q('[data-testid="add-node-video"]'); if (b) b.click(); return !!b;`), 'the video entry');
  await until(() => run(app, `return document.querySelectorAll('[data-testid="canvas-node"][data-node-type="video"]').length > 0`), 'a video node');
  await run(app, `const nodes = [...document.querySelectorAll('[data-testid="canvas-node"][data-node-type="video"]')]; const node = nodes[nodes.length - 1];
    node.dataset.clipTarget = 'true'; return null;`);
  await until(() => run(app, `const node = q('[data-clip-target="true"]'); const box = node.querySelector('[data-testid="canvas-node-box"]'); const r = box.getBoundingClientRect();
    const x = r.left + r.width / 2, y = r.top + r.height / 2; mouse(box, 'mousedown', x, y); mouse(box, 'mouseup', x, y); mouse(box, 'click', x, y);
    return !!node.querySelector('[data-testid="canvas-node-upload-input-video"]');`), 'the upload input');
  await run(app, `const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0)); const node = q('[data-clip-target="true"]');
    const input = node.querySelector('[data-testid="canvas-node-upload-input-video"]');
    const dt = new DataTransfer(); dt.items.add(new File([bytes], 'clip.mp4', { type: 'video/mp4' }));
    input.files = dt.files; input.dispatchEvent(new Event('change', { bubbles: true })); return null;`, [clipBase64]);
  // The upload shows from a temporary blob address first; the imported file then replaces
  // it and the player starts over (closing its menus), so the clip counts once imported.
  await until(() => run(app, `const node = q('[data-clip-target="true"]'); const v = node && node.querySelector('video');
    if (!v || v.readyState < 2 || !v.currentSrc || v.currentSrc.startsWith('blob:')) return false; node.dataset.hasClip = 'true'; return true;`), 'the imported clip to play in the node', 30000)
    .catch(async (e) => {
      const seen = await run(app, `const v = q('[data-clip-target="true"] video'); const toasts = [...document.querySelectorAll('[data-testid="toast"]')].map((e) => e.textContent.trim());
        const logs = Object.keys(localStorage).filter((k) => k.endsWith('_app_logs')).flatMap((k) => JSON.parse(localStorage.getItem(k) || '[]')).slice(-4).map((e) => e.level + ' ' + e.category + ': ' + e.message);
        return (v ? v.currentSrc.slice(0, 60) + ', ready state ' + v.readyState + (v.error ? ', error ' + v.error.code : '') : 'no video')
          + '; video nodes ' + document.querySelectorAll('[data-testid="canvas-node"][data-node-type="video"]').length + (toasts.length ? '; toasts: ' + toasts.join(' | ') : '') + (logs.length ? '; last logs: ' + logs.join(' | ') : '');`);
      throw new Error(`${e.message} (${seen})`);
    });
  await run(app, stageClick);
}

// A text document and a picture uploaded into the asset library (the picture is copied
// into the project's folder), once per window.
async function ensureUploadedAssets(app) {
  if (await run(app, `return !!q('[data-testid="asset-library-popup"] [data-asset-id] img')`)) return;
  if (!(await run(app, `return !!q('[data-testid="asset-library-popup"]')`))) await run(app, `click('[data-testid="rail-library"]'); return null;`);
  await run(app, `const c = document.createElement('canvas'); c.width = 640; c.height = 360; const ctx = c.getContext('2d'); ctx.fillStyle = '#37a'; ctx.fillRect(0, 0, 640, 360);
    c.toBlob((blob) => { const dt = new DataTransfer(); dt.items.add(new File(['第一幕：清晨的街道'], '剧本.txt', { type: 'text/plain' })); dt.items.add(new File([blob], '素材.png', { type: 'image/png' }));
      const input = q('[data-testid="library-upload-input"]'); input.files = dt.files; input.dispatchEvent(new Event('change', { bubbles: true })); }, 'image/png');
    return null;`);
  await until(() => run(app, `const img = q('[data-testid="asset-library-popup"] [data-asset-id] img'); return !!img && img.complete && img.naturalWidth > 0;`), 'the uploaded picture in the asset popup', 20000);
}

// A 64 × 36 PNG, dropped on the canvas: an image node with a picture.
const dropPicture = `const c = document.createElement('canvas'); c.width = 64; c.height = 36; const ctx = c.getContext('2d'); ctx.fillStyle = '#3a7'; ctx.fillRect(0, 0, 64, 36);
  c.toBlob((blob) => { const dt = new DataTransfer(); dt.items.add(new File([blob], 'pic.png', { type: 'image/png' }));
    const s = q('[data-testid="canvas-stage"]'); const r = s.getBoundingClientRect(); const x = r.left + r.width * 0.35, y = r.top + r.height * 0.4;
    for (const type of ['dragenter', 'dragover', 'drop']) s.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, dataTransfer: dt })); }, 'image/png');
  return null;`;

async function ensureImageNode(app) {
  if (await run(app, `return !!q('[data-testid="canvas-node"][data-node-type="image"] [data-testid="canvas-node-image"]')`)) return;
  await run(app, dropPicture);
  await until(() => run(app, `return !!q('[data-testid="canvas-node"][data-node-type="image"] [data-testid="canvas-node-image"]')`), 'an image node with its picture', 15000);
  await run(app, stageClick);
}

// The text node gets a text and, through its connection menu, a downstream image node,
// which is then dragged into place. Made once per window: placed near the stage's top left,
// it stays drawn when the window shrinks.
async function ensureReferencedNode(app) {
  if (!(await run(app, `return !!window.__referencedNodeId && !!${referencedBox}`))) await makeReferencedNode(app);
  await until(() => run(app, placeReferencedNode), 'the referenced image node in place');
  await run(app, stageClick);
}

async function makeReferencedNode(app) {
  await ensureTextNode(app);
  const text = `q('[data-testid="canvas-node"][data-node-type="text"] [data-testid="canvas-node-text"]')`;
  await run(app, `const t = ${text}; const r = t.getBoundingClientRect(); mouse(t, 'dblclick', r.left + 20, r.top + 20, { detail: 2 }); return null;`);
  await until(() => run(app, `const t = ${text}; if (t.readOnly) return false;
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(t, '窗台上的橘猫'); t.dispatchEvent(new Event('input', { bubbles: true })); return true;`), 'the text node in editing');
  await until(() => run(app, `return ${text}.value === '窗台上的橘猫'`), 'the typed text');
  await run(app, stageClick);
  await run(app, `${pressNode('text')} return null;`);
  await until(() => run(app, `return !!q('[data-testid="canvas-node-handle-right"]')`), 'the text node handle');
  const imageIds = `[...document.querySelectorAll('[data-testid="canvas-node"][data-node-type="image"]')].map((e) => e.dataset.nodeId)`;
  // Dropped on the first free canvas point right of the handle: the connection menu opens.
  await run(app, `window.__imagesBefore = ${imageIds}; const h = q('[data-testid="canvas-node-handle-right"]'); const r = h.getBoundingClientRect(); const y = r.top + r.height / 2;
    const free = (x) => { const e = document.elementFromPoint(x, y); return !!e && !!e.closest('[data-testid="canvas-stage"]') && !e.closest('[data-node-id]'); };
    let x = r.right + 40; while (x < innerWidth - 20 && !free(x)) x += 20;
    mouse(h, 'mousedown', r.left + 2, r.top + 2); mouse(document, 'mousemove', x, y); mouse(document, 'mouseup', x, y); return null;`);
  await until(() => run(app, `const b = q('[data-testid="connection-node-menu"] button[aria-label="图片生成"]'); if (b) b.click(); return !!b;`), 'the image entry of the connection menu');
  await until(() => run(app, `const id = ${imageIds}.find((i) => !window.__imagesBefore.includes(i)); if (id) window.__referencedNodeId = id; return !!id;`), 'the referenced image node');
  await run(app, stageClick);
}

/** Opens one case and returns the failures it shows (empty when all is well). */
async function checkCase(app, c, where) {
  if (c.setup === 'text node') await ensureTextNode(app);
  if (c.setup === 'video node') await ensureNodeOf(app, 'video');
  if (c.setup === 'audio node') await ensureNodeOf(app, 'audio');
  if (c.setup === 'video clip node') await ensureClipNode(app);
  if (c.setup === 'image node') await ensureImageNode(app);
  if (c.setup === 'referenced node') await ensureReferencedNode(app);
  if (c.setup === 'uploaded assets') await ensureUploadedAssets(app);
  if (c.settle) await sleep(c.settle);
  // A case opened by its script alone is opened and waited for in one call.
  const direct = !c.then && !c.drag;
  if (!direct) await run(app, c.open);
  if (c.then) {
    await until(() => run(app, c.then), `${c.name}: its entry, reachable in the menu`, c.thenMs ?? 10000).catch(async (e) => {
      if (!c.stuck) throw e;
      throw new Error(`${e.message} at ${where}; on screen: ${await run(app, c.stuck).catch((f) => f.message)}`);
    });
    const restarts = c.restarts && (await run(app, c.restarts));
    if (restarts) console.log(`${c.name} at ${where} opened after starting over; it had seen: ${restarts}`);
  }
  if (c.drag) await run(app, c.drag);
  if (!(await shows(app, c.selector, 10000, { first: direct ? c.open : '' }))) throw new Error(`timed out waiting for ${c.name} to open`);
  await holdsStill(app, c.selector, `${c.name} after its enter animation`);
  // Measured, then the case's own check (if any) in the same script.
  const r = await run(app, `const e = q(arguments[0]); const r = pageRect(e);
    let anchor = null; if (arguments[1]) { const a = q(arguments[1]); const ar = pageRect(a);
      const hit = document.elementFromPoint((ar.left + ar.right) / 2, (ar.top + ar.bottom) / 2);
      anchor = { top: ar.top, hits: !!hit && (hit === a || a.contains(hit)) }; }
    const measured = { ...r, W: innerWidth, H: innerHeight, anchor };
    return { ...measured, problem: (() => { ${c.check ?? 'return null;'} })() };`, [c.selector, c.anchor ?? null]);
  const failures = [];
  const label = `${c.name} at ${where}`;
  const box = `[${Math.round(r.left)}, ${Math.round(r.top)}, ${Math.round(r.right)}, ${Math.round(r.bottom)}] in ${r.W}×${r.H}`;
  if (!(r.width > 0 && r.height > 0)) failures.push(`${label}: empty rectangle ${box}`);
  if (r.left < -1 || r.top < -1 || r.right > r.W + 1 || r.bottom > r.H + 1) failures.push(`${label}: outside the window ${box}`);
  if (r.anchor) {
    if (!r.anchor.hits) failures.push(`${label}: the anchor rectangle does not match its button`);
    // Level with its button unless lifted off the bottom margin.
    const lifted = r.bottom >= r.H - 17;
    if (!lifted && Math.abs(r.top - Math.max(16, r.anchor.top)) > 2) failures.push(`${label}: top ${Math.round(r.top)}, button top ${Math.round(r.anchor.top)}`);
  }
  if (r.problem) failures.push(`${label}: ${r.problem}`);
  // Chrome that is always there (`stays`) is only measured.
  if (c.stays) await run(app, c.close);
  else if (!(await shows(app, c.selector, 5000, { gone: true, first: c.close }))) failures.push(`${label}: did not close`);
  return failures;
}

async function openWorkspace(profile, env, settings) {
  const app = await startDesktop({ profile, env });
  const hydrated = () => app.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"]')`);
  await until(hydrated, 'the workspace');
  if (settings) {
    await app.script(`for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem('mivo_ai_studio_' + k, String(v));
      location.reload(); return null;`, [settings]);
    await sleep(300);
    await until(hydrated, 'the workspace after the reload');
  }
  return app;
}

for (const [settingsName, settings] of [
  ['interface settings at their defaults', null],
  ['scaled interface settings', scaledSettings],
]) {
  for (const gdkScale of process.env.MIVO_GDK_SCALES ? process.env.MIVO_GDK_SCALES.split(',').map(Number) : [1, 2]) {
    // One window for every size, each size a test of its own.
    test(`every popup, menu, dialog and panel lies inside the window: ${settingsName}, GDK_SCALE=${gdkScale}`, { timeout: sizes.length * E2E_TIMEOUT_MS }, async (t) => {
      const profile = await makeProfile();
      seedHistoryProject(profile);
      const env = { GDK_SCALE: String(gdkScale) };
      try {
        let app = await openWorkspace(profile, env, settings);
        for (const [w, h] of sizes) {
          await t.test(`at ${w}×${h}`, { timeout: E2E_TIMEOUT_MS }, async () => {
            await setWindowSize(app, w, h);
            const failures = [];
            for (const c of cases) {
              for (let attempt = 1; ; attempt++) {
                try {
                  failures.push(...(await checkCase(app, c, `${w}×${h}`)));
                  break;
                } catch (e) {
                  // The call that meets a lost page may fail in other words: a plain one after it tells.
                  await app.script('return null').catch(() => undefined);
                  const gone = app.pageGone();
                  if (!gone) throw e;
                  // The engine lost the page: the case is named and opened once more in a new window.
                  console.log(`${c.name} at ${w}×${h}: the page was lost (${gone}); opening it again in a new window`);
                  await app.close();
                  app = await openWorkspace(profile, env, settings);
                  await setWindowSize(app, w, h);
                  if (attempt === 2) {
                    failures.push(`${c.name} at ${w}×${h}: the page was lost twice (${gone})`);
                    break;
                  }
                }
              }
            }
            assert.deepEqual(failures, []);
          });
        }
        assert.equal(await app.close(), 0);
      } finally {
        await profile.remove();
      }
    });
  }
}
