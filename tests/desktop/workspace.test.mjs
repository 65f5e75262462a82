// The real binary with the real frontend bundle: boot into the workspace,
// snapshots on disk under the app-local workspace folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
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

test('boots the bundled frontend into the workspace without a logged error', async () => {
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

test('an edit is saved as project.json in the workspace folder; the next save keeps project.json.bak', async () => {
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

test('closing the window after an edit leaves the edit in project.json', async () => {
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
