// The real binary with the real frontend bundle: boot into the workspace,
// snapshots on disk under the app-local workspace folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeProfile, startDesktop } from './support/desktop.mjs';

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

async function until(check, what, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const workspaceDir = (profile) => join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'workspace');

/** Starts the app and waits for the canvas; console errors are kept in window.__consoleErrors. */
async function openWorkspace(profile) {
  const app = await startDesktop({ profile });
  await until(() => app.script(`return !!document.querySelector('[data-testid="canvas-stage"]')`), 'the canvas stage');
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
