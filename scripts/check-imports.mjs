#!/usr/bin/env node
// Import direction of the frontend: the app composes everything; the canvas uses the
// layers below it; node kinds, generation, the agent and the store never reach into the
// canvas; the store sits on `core` (shared records and the workspace's plug-in contracts)
// and the shell's ground floor (ipc, log, storage keys, preferences, text tables, toasts),
// which import nothing above them. The storyboard and the libraries inside `agent/` stand
// on their own. A rule for a sub-folder adds to its folder's rule; a folder's own files
// are always allowed.
// Prints every import that runs the wrong way and exits non-zero when there is one.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../frontend');

/** Folders each folder must not import from. */
export const forbidden = {
  app: [],
  canvas: ['app'],
  nodes: ['app', 'canvas'],
  generation: ['app', 'canvas'],
  agent: ['app', 'canvas'],
  'agent/DoodleModal': ['agent'],
  'agent/library': ['agent'],
  store: ['app', 'canvas', 'nodes', 'generation', 'agent'],
  core: ['app', 'canvas', 'nodes', 'generation', 'agent', 'store'],
  shell: ['app', 'canvas', 'nodes', 'generation', 'agent', 'core', 'store'],
};

const within = (path, folder) => path === folder || path.startsWith(`${folder}/`);

/** The rules that hold for a file: its folder's and those of every sub-folder it sits in. */
function bannedFor(file) {
  const banned = [];
  for (const [folder, list] of Object.entries(forbidden)) if (within(file, folder)) banned.push(...list.map((b) => [folder, b]));
  return banned;
}

function* sourceFiles(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) yield* sourceFiles(path);
    else if (/\.(ts|tsx|mjs|js)$/.test(name) && !/\.test\./.test(name)) yield path; // tests may cross layers
  }
}

const importPattern = /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)['"]([^'"]+)['"]/g;

export function findImportViolations(frontendRoot = root) {
  const violations = [];
  for (const folder of Object.keys(forbidden).filter((f) => !f.includes('/'))) {
    const dir = join(frontendRoot, folder);
    let files;
    try {
      files = [...sourceFiles(dir)];
    } catch {
      continue;
    }
    for (const file of files) {
      const from = relative(frontendRoot, file).split(sep).join('/');
      const rules = bannedFor(from);
      const text = readFileSync(file, 'utf8');
      for (const m of text.matchAll(importPattern)) {
        const spec = m[1];
        if (!spec.startsWith('.')) continue;
        const target = relative(frontendRoot, resolve(dirname(file), spec)).split(sep).join('/');
        for (const [ruled, banned] of rules) {
          if (within(target, banned) && !within(target, ruled)) {
            violations.push(`${from}: imports ${spec} (${ruled}/ must not import ${banned}/)`);
            break;
          }
        }
      }
    }
  }
  return violations;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const found = findImportViolations();
  for (const v of found) console.error(v);
  if (found.length) {
    console.error(`${found.length} import(s) run the wrong way`);
    process.exit(1);
  }
  console.log('import direction: ok');
}
