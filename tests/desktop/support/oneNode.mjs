// A profile whose only project holds one node, read back from disk, and a run of that
// node from its prompt bar.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { until } from './desktop.mjs';

/** Writes the profile's only project; `saved()` answers its nodes by id as project.json now holds them (null while unreadable). */
export function seedProject(profile, nodes) {
  const workspace = join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'workspace');
  const projectFile = join(workspace, '1', 'project.json');
  mkdirSync(join(workspace, '1'), { recursive: true });
  writeFileSync(join(workspace, '_mivo_studio_meta.json'), JSON.stringify({ projects: [{ id: '1', name: 'untitled' }], currentProjectId: '1', version: '2.8.1' }));
  writeFileSync(projectFile, JSON.stringify({ nodes, edges: [], historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } }));
  const saved = () => {
    try {
      return Object.fromEntries(JSON.parse(readFileSync(projectFile, 'utf8')).nodes.map((n) => [n.id, n]));
    } catch {
      return null;
    }
  };
  return { projectFile, saved };
}

/** A project of one node; `saved()` answers that node as project.json now holds it. */
export function seedOneNode(profile, node) {
  const { projectFile, saved } = seedProject(profile, [node]);
  return { projectFile, saved: () => saved()?.[node.id] };
}

/** Selects the node, again if its bar has not come (a press before the canvas was ready), then runs it. */
export async function runNode(app, nodeId) {
  let pressedAt = 0;
  await until(async () => {
    if (await app.click('[data-testid="canvas-node-generate"]')) return true;
    if (performance.now() - pressedAt > 1500) {
      pressedAt = performance.now();
      await app.click(`[data-testid="canvas-node"][data-node-id="${nodeId}"]`);
    }
    return false;
  }, "a click on the node's generate button", 30000);
}
