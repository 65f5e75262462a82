// The paced-editing project of the saving tests: a grid of text nodes with one to type into,
// optionally beside a large storyboard, seeded into a profile and opened in the real window.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, until } from './desktop.mjs';

export const projectId = 'paced';
/** The app's data folder, as the test reads it (through `profile.root` when the app runs in a mount namespace of its own). */
export const dataDir = (profile) => join(profile.root ?? '', profile.env.XDG_DATA_HOME, 'com.mivo.studio');
/** Where the projects lie: the save folder the user chose (`profile.saveFolder`), else the data folder's workspace/. */
export const workspaceDir = (profile) => (profile.saveFolder ? join(profile.root ?? '', profile.saveFolder) : join(dataDir(profile), 'workspace'));

/** Every file below the data folder's recovery/. */
export const recoveryFiles = (profile) => {
  const below = (dir) => (existsSync(dir) ? readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    try {
      return statSync(path).isDirectory() ? below(path) : [path];
    } catch {
      return [];
    }
  }) : []);
  return below(join(dataDir(profile), 'recovery'));
};
const isFile = (file) => {
  try {
    return statSync(file).isFile();
  } catch {
    return false;
  }
};
const readOr = (file, fallback) => {
  try {
    return readFileSync(file);
  } catch {
    return fallback;
  }
};

/**
 * Whether the recovery copy holds the typing node with exactly `typed`: a recovery file holds
 * it, or project.json does and the recovery journal names that file (it was cut to that line).
 */
export function recoveryFileHolds(profile, typed) {
  const wanted = new RegExp(`"content":\\s*${JSON.stringify(typed)}`);
  const files = recoveryFiles(profile);
  if (files.some((file) => wanted.test(readOr(file, '').toString('utf8')))) return true;
  // Read only as a file (a named pipe there would hold the read).
  const saved = isFile(projectFile(profile)) ? readOr(projectFile(profile), null) : null;
  if (!saved || !wanted.test(saved.toString('utf8'))) return false;
  const named = `"onFile":true,"sha256":"${createHash('sha256').update(saved).digest('hex')}"`;
  return files.some((file) => file.endsWith('.journal') && readOr(file, '').toString('utf8').includes(named));
}
export const projectFile = (profile) => join(workspaceDir(profile), projectId, 'project.json');

/** A grid of text nodes around the world origin; the one nearest it ("typing") takes the keystrokes. */
export function gridProject(n) {
  const cols = Math.ceil(Math.sqrt(n));
  const rows = Math.ceil(n / cols);
  const nodes = [];
  for (let i = 0; i < n; i += 1) {
    const col = i % cols;
    const row = Math.floor(i / cols);
    nodes.push({ id: `n${i}`, type: 'text', x: (col - Math.floor(cols / 2)) * 400, y: (row - Math.floor(rows / 2)) * 240, name: `文本 ${i + 1}`, content: `第 ${i + 1} 段` });
  }
  const centre = nodes.reduce((best, nd) => (Math.hypot(nd.x, nd.y) < Math.hypot(best.x, best.y) ? nd : best));
  centre.id = 'typing';
  centre.content = '';
  return { nodes, edges: [], historyItems: [], viewport: { zoom: 0.5, centerX: centre.x, centerY: centre.y } };
}

/**
 * The user chose `folder` as the save folder before: the shell knows it as picked in its folder
 * dialog (its choices file), and the page's setting names it (seeded at each `openProject`).
 */
export function chooseSaveFolder(profile, folder) {
  mkdirSync(join(profile.root ?? '', folder), { recursive: true });
  mkdirSync(dataDir(profile), { recursive: true });
  writeFileSync(join(dataDir(profile), '.mivo-user-choices.json'), JSON.stringify({ folders: [folder], files: [], droppedFolders: [] }));
  profile.saveFolder = folder;
}

export function seedProject(profile, project) {
  const dir = workspaceDir(profile);
  mkdirSync(join(dir, projectId), { recursive: true });
  writeFileSync(join(dir, '_mivo_studio_meta.json'), JSON.stringify({ projects: [{ id: projectId, name: '节奏测试' }], currentProjectId: projectId, version: '2.8.1' }));
  writeFileSync(projectFile(profile), JSON.stringify(project));
}

// Keeps every toast text the page shows (also one a later toast replaced, and the one shown as
// it is installed) and every title of the save-status ring once the project is loaded (before,
// the status is "idle", shown as saved), read with `toastsSeen` and `ringsSeen`.
export const watchScript = `window.__toasts = []; window.__rings = [];
  const look = () => {
    const text = document.querySelector('[data-testid="toast"]')?.textContent;
    if (text && !window.__toasts.includes(text)) window.__toasts.push(text);
    const ring = document.querySelector('[data-testid="save-status-ring"]')?.title;
    const loaded = !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"]');
    if (loaded && ring && window.__rings.at(-1) !== ring) window.__rings.push(ring);
  };
  new MutationObserver(look).observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ['title', 'data-hydrated'] });
  look();
  return null;`;

/**
 * Starts the app on the seeded project and waits until it is on screen and the load's own saves
 * have settled (the ring's title matches `settled`). `watch`: the toasts and ring titles are
 * kept from the page's first moments on; the rest of `options` go to `startDesktop` (`env`).
 */
export async function openProject(profile, { watch = false, settled = /已保存/, ...options } = {}) {
  const storage = profile.saveFolder ? { save_path: profile.saveFolder } : {};
  const app = await startDesktop({ storage, ...options, profile });
  if (watch) await app.script(watchScript);
  await until(() => app.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"]') && !!document.querySelector('[data-node-id="typing"]')`), 'the project on screen', 120000);
  // The load's own saves (normalised names) settle first.
  await until(() => app.script(`return new RegExp(arguments[0]).test(document.querySelector('[data-testid="save-status-ring"]')?.title ?? '')`, [settled.source]), 'the first save', 60000);
  return app;
}
/** `openProject` with the toasts kept (read with `toastsSeen`). */
export const openWithToasts = (profile) => openProject(profile, { watch: true });
export const toastsSeen = (app) => app.script('return window.__toasts');
export const ringsSeen = (app) => app.script('return window.__rings');
/** `gridProject(20)` with a storyboard node of `boards` boards whose pictures are `chars` characters each. */
export function storyboardProject(boards, chars) {
  const project = gridProject(20);
  const picture = `data:image/png;base64,${'A'.repeat(chars - 22)}`;
  const list = Array.from({ length: boards }, (_, i) => ({ id: `board-${i}`, name: `画板 ${i + 1}`, bitmapDataUrl: picture, updatedAt: i, durationMs: 2000 }));
  project.nodes.push({
    id: 'storyboard', type: 'doodle', x: 2400, y: 0, width: 320, height: 180, name: '分镜', content: '',
    doodleData: { version: 3, canvasSize: { w: 1920, h: 1080 }, activeBoardId: 'board-0', boards: list },
  });
  return project;
}

