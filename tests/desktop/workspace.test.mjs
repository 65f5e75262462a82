// The real binary with the real frontend bundle: boot into the workspace,
// snapshots on disk under the app-local workspace folder.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeProfile, sleep, startDesktop, until, xWindowTree } from './support/desktop.mjs';

const workspaceDir = (profile) => join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'workspace');

/** Starts the app and waits until the store has read the project from disk. */
async function openWorkspace(profile) {
  const app = await startDesktop({ profile });
  await until(() => app.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"]')`), 'the project read from disk');
  return app;
}

const errorLogs = (app) =>
  app.script(`return Object.keys(localStorage).filter((k) => k.endsWith('_app_logs'))
    .flatMap((k) => JSON.parse(localStorage.getItem(k) || '[]'))
    .filter((e) => e.level === 'error').map((e) => e.category + ': ' + e.message)`);

const addNode = (app, type) =>
  app.script(`document.querySelector('[data-testid="rail-add-node"]').click(); return null`).then(() =>
    until(() => app.script(`const b = document.querySelector('[data-testid="add-node-${type}"]'); if (b) b.click(); return !!b`), `the ${type} button`));

test('boots the bundled frontend into the workspace without a logged error', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  try {
    const app = await openWorkspace(profile);
    // Let startup finish its own writes before looking at the log.
    await sleep(500);
    assert.deepEqual(await errorLogs(app), []);
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});

/** The project.json files under the workspace folder, by project id. */
function projectFiles(profile) {
  const dir = workspaceDir(profile);
  if (!existsSync(dir)) return [];
  return readdirSync(dir).map((id) => join(dir, id, 'project.json')).filter((f) => existsSync(f));
}
const nodeTypes = (file) => {
  try {
    return JSON.parse(readFileSync(file, 'utf8')).nodes.map((n) => n.type);
  } catch {
    return null; // not written yet
  }
};

test('an edit is saved as project.json in the workspace folder; the next save keeps project.json.bak', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  try {
    const app = await openWorkspace(profile);
    await addNode(app, 'text');
    const file = await until(() => projectFiles(profile).find((f) => nodeTypes(f)?.includes('text')), 'project.json with the text node');
    assert.equal((await app.invoke('plugin:fs|exists', { path: file })).value, true);
    await addNode(app, 'image');
    await until(() => nodeTypes(file)?.includes('image'), 'the second save');
    assert.ok(existsSync(`${file}.bak`), 'project.json.bak beside project.json');
    assert.ok(Array.isArray(JSON.parse(readFileSync(`${file}.bak`, 'utf8')).nodes));
    assert.deepEqual(await errorLogs(app), []);
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});

// Asks the window to close as a window manager would (WM_DELETE_WINDOW), so the
// shell's close request reaches the page.
const deleteWindow = (id) =>
  execFileSync('python3', ['-c', `
import ctypes, sys
x = ctypes.CDLL('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XFlush.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
class Msg(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('l', ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [('msg', Msg), ('pad', ctypes.c_long * 24)]
d = x.XOpenDisplay(None)
e = Event()
e.msg.type = 33  # ClientMessage
e.msg.window = int(sys.argv[1], 16)
e.msg.message_type = x.XInternAtom(d, b'WM_PROTOCOLS', 0)
e.msg.format = 32
e.msg.l[0] = x.XInternAtom(d, b'WM_DELETE_WINDOW', 0)
x.XSendEvent(d, e.msg.window, 0, 0, ctypes.byref(e))
x.XFlush(d)
`, id]);

test('closing the window after an edit leaves the edit in project.json', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  try {
    const app = await openWorkspace(profile);
    await addNode(app, 'audio');
    const id = xWindowTree().match(/(0x[0-9a-f]+) "Mivo 2\.9\.2"/)[1];
    deleteWindow(id);
    // The page saves and closes; if it asks first, save and close.
    await until(async () => {
      if (existsSync(app.exitFile)) return true;
      await app.script(`const b = [...document.querySelectorAll('[data-testid="exit-save-dialog"] button')]
        .find((x) => x.textContent.includes('保存并关闭')); if (b) b.click(); return null`).catch(() => undefined);
      return existsSync(app.exitFile);
    }, 'the process to exit');
    assert.equal(await app.close(), 0);
    const [file] = projectFiles(profile);
    assert.ok(nodeTypes(file)?.includes('audio'), 'the audio node saved');
  } finally {
    await profile.remove();
  }
});

/** Writes projects to the workspace folder before the app starts; the first is the current one. */
function seedProjects(profile, projects) {
  const dir = workspaceDir(profile);
  for (const [id, data] of Object.entries(projects)) {
    mkdirSync(join(dir, id), { recursive: true });
    writeFileSync(join(dir, id, 'project.json'), JSON.stringify(data));
  }
  const list = Object.keys(projects).map((id, i) => ({ id, name: `项目 ${i + 1}` }));
  writeFileSync(join(dir, '_mivo_studio_meta.json'), JSON.stringify({ projects: list, currentProjectId: list[0].id, version: '2.8.1' }));
}

// Records every state of the page's document the view and the drawn nodes go through (a
// mutation callback runs after each change, before anything is painted): what any frame
// could show.
const recordStates = `if (window.__states) return null; const states = window.__states = []; let last = '';
  const note = () => { const world = document.querySelector('[data-testid="canvas-world"]');
    const state = { scale: world ? world.dataset.scale : null, nodes: [...document.querySelectorAll('[data-testid="canvas-node"]')].map((e) => e.dataset.nodeId).sort().join(',') };
    const k = JSON.stringify(state); if (k !== last) { states.push(state); last = k; } };
  new MutationObserver(note).observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-scale'] }); note(); return null;`;

test('a project opens and switches in with its stored view: its nodes are never drawn at another view', { timeout: E2E_TIMEOUT_MS }, async (t) => {
  const profile = await makeProfile();
  try {
    // Nodes near the origin, drawn at the default view too; each project stores its own zoom.
    const project = (id, zoom) => ({
      nodes: [0, 1, 2].map((i) => ({ id: `${id}${i}`, type: 'text', x: 120 + i * 220, y: 120, name: `文本 ${i + 1}`, content: `${id} ${i}` })),
      edges: [], historyItems: [], viewport: { zoom, centerX: 400, centerY: 200 },
    });
    seedProjects(profile, { a: project('a', 0.5), b: project('b', 1.5) });
    const zoomOf = { a: '0.5', b: '1.5' };
    // States that draw a project's node at a view other than that project's.
    const wrong = (states) => states.filter((s) => s.nodes && s.nodes.split(',').some((n) => zoomOf[n[0]] !== s.scale));
    const drawn = (states, id) => states.filter((s) => s.nodes.split(',').filter((n) => n.startsWith(id)).length === 3);
    const app = await startDesktop({ profile });
    await app.script(recordStates);
    await until(() => app.script(`return document.querySelectorAll('[data-testid="canvas-node"][data-node-id^="a"]').length === 3`), 'project a drawn');
    const opened = await app.script('return window.__states');
    assert.ok(drawn(opened, 'a').length > 0, JSON.stringify(opened));
    assert.deepEqual(wrong(opened), [], JSON.stringify(opened));
    // The recorder starts as the page loads, before the project is read; on a quick machine
    // the load may win, and only the switch below is seen from its start.
    if (opened[0].nodes) t.diagnostic('the recorder started after project a was drawn');

    await app.script(`window.__states.length = 0; const l = document.querySelector('[data-testid="logo-gesture-button"]'); const r = l.getBoundingClientRect();
      const at = (type, dx, target = l) => target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: r.left + 5 + dx, clientY: r.top + 5, button: 0, view: window }));
      at('mousedown', 0); at('mousemove', 60, document); at('mouseup', 60, document); return null;`);
    await until(() => app.click('[data-testid="project-row"][data-project-id="b"]'), 'the row of project b');
    await until(() => app.script(`return document.querySelectorAll('[data-testid="canvas-node"][data-node-id^="b"]').length === 3`), 'project b drawn');
    const switched = await app.script('return window.__states');
    assert.ok(drawn(switched, 'b').length > 0, JSON.stringify(switched));
    assert.deepEqual(wrong(switched), [], JSON.stringify(switched));
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});

test('focusing or scrolling to a node field beyond the view edge moves neither the view nor the chrome', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  try {
    seedProjects(profile, { p: { nodes: [{ id: 'far', type: 'text', x: 0, y: 0, name: '文本 1', content: '远处' }], edges: [], historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } } });
    const app = await startDesktop({ profile });
    await until(() => app.script(`return !!document.querySelector('[data-testid="canvas-node"][data-node-id="far"]')`), 'the node');
    // A wheel pan puts the node just past the stage's bottom right corner (still mounted).
    const place = `const s = document.querySelector('[data-testid="canvas-stage"]').getBoundingClientRect();
      const b = document.querySelector('[data-node-id="far"] [data-testid="canvas-node-box"]').getBoundingClientRect();
      return [s.right + 30 - b.left, s.bottom + 30 - b.top].map(Math.round);`;
    const [dx, dy] = await app.script(place);
    await app.script(`document.querySelector('[data-testid="canvas-stage"]').dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaX: ${-dx}, deltaY: ${-dy} })); return null;`);
    await until(async () => (await app.script(place)).every((d) => Math.abs(d) < 2), 'the node past the corner');
    const offsets = `const column = document.querySelector('[data-testid="canvas-main-column"]'); const out = [];
      for (let e = column; e; e = e.parentElement) if (e.scrollLeft || e.scrollTop) out.push((e.dataset.testid || e.tagName) + ' ' + e.scrollLeft + ',' + e.scrollTop);
      const r = column.getBoundingClientRect(); if (Math.round(r.left) || Math.round(r.top)) out.push('column at ' + Math.round(r.left) + ',' + Math.round(r.top));
      if (scrollX || scrollY) out.push('page ' + scrollX + ',' + scrollY); return out;`;
    const world = `return document.querySelector('[data-testid="canvas-world"]').dataset.pan`;
    const pan = await app.script(world);
    const field = `document.querySelector('textarea[data-node-id="far"]')`;
    assert.deepEqual(await app.script(`${field}.focus(); ${offsets}`), [], 'after focus');
    assert.deepEqual(await app.script(`${field}.scrollIntoView(); ${offsets}`), [], 'after scrollIntoView');
    assert.deepEqual(await app.script(`${field}.closest('[data-testid="canvas-node"]').scrollIntoView({ block: 'end', inline: 'end' }); ${offsets}`), [], 'after scrolling to the node');
    assert.equal(await app.script(world), pan);
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});
