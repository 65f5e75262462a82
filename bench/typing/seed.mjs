// The typing benchmarks' project: the canvas benchmark's grid of `nodeCount` nodes, the
// edited node (an image node of the grid) in the middle of the opening view.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { buildProject } from '../canvas/project.mjs';

/** Writes the profile's only project; answers the edited node's id. */
export function seedTypingProject(profile, nodeCount) {
  const dir = join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'workspace');
  mkdirSync(join(dir, 'bench'), { recursive: true });
  const { project } = buildProject(nodeCount);
  const target = project.nodes.find((n) => n.type === 'image');
  project.viewport = { zoom: 1, centerX: target.x + 120, centerY: target.y + 200 };
  writeFileSync(join(dir, 'bench', 'project.json'), JSON.stringify(project));
  writeFileSync(join(dir, '_mivo_studio_meta.json'), JSON.stringify({ projects: [{ id: 'bench', name: '基准' }], currentProjectId: 'bench', version: '2.8.1' }));
  return target.id;
}
