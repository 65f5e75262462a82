// The paced-editing project of the saving tests: a grid of text nodes with one to type into,
// optionally beside a large storyboard, seeded into a profile and opened in the real window.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, until } from './desktop.mjs';

export const projectId = 'paced';
export const workspaceDir = (profile) => join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'workspace');

const recoveryFiles = (profile) => {
  const below = (dir) => (existsSync(dir) ? readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    try {
      return statSync(path).isDirectory() ? below(path) : [path];
    } catch {
      return [];
    }
  }) : []);
  return below(join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'recovery'));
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
  const saved = readOr(projectFile(profile), null);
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

export function seedProject(profile, project) {
  const dir = workspaceDir(profile);
  mkdirSync(join(dir, projectId), { recursive: true });
  writeFileSync(join(dir, '_mivo_studio_meta.json'), JSON.stringify({ projects: [{ id: projectId, name: '节奏测试' }], currentProjectId: projectId, version: '2.8.1' }));
  writeFileSync(projectFile(profile), JSON.stringify(project));
}

/** `options`: more of `startDesktop`'s (`env`). */
export async function openProject(profile, options = {}) {
  const app = await startDesktop({ ...options, profile });
  await until(() => app.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"]') && !!document.querySelector('[data-node-id="typing"]')`), 'the project on screen', 120000);
  // The load's own saves (normalised names) settle first.
  await until(() => app.script(`return /已保存/.test(document.querySelector('[data-testid="save-status-ring"]')?.title ?? '')`), 'the first save', 60000);
  return app;
}
/** `openProject`, then every toast text the page shows is kept, also one that a later toast replaced (read with `toastsSeen`). */
export async function openWithToasts(profile) {
  const app = await openProject(profile);
  await app.script(`window.__toasts = [];
    new MutationObserver(() => {
      const text = document.querySelector('[data-testid="toast"]')?.textContent;
      if (text && !window.__toasts.includes(text)) window.__toasts.push(text);
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
    return null;`);
  return app;
}
export const toastsSeen = (app) => app.script('return window.__toasts');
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

