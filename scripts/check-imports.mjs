#!/usr/bin/env node
// Import direction of the frontend: the app composes everything; the canvas uses the
// layers below it; node kinds, generation, the agent and the store never reach into the
// canvas; the store sits on `core` (shared records and the workspace's plug-in contracts)
// and the shell's ground floor (ipc, log, storage keys, preferences, text tables, toasts),
// which import nothing above them. The storyboard and the libraries inside `agent/` stand
// on their own. A rule for a sub-folder adds to its folder's rule; a folder's own files
// are always allowed.
// Inside an editor the parts (the direct children of its folder) depend one way: a circle
// of imports that runs through two or more parts fails too.
// Prints every import that runs the wrong way and every such circle, and exits non-zero
// when there is one. `node check-imports.mjs agent/DoodleModal` checks that editor alone.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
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

/** Editors whose parts must not import each other in a circle. */
export const editors = ['canvas/workspace', 'nodes/workbench', 'agent/DoodleModal'];

const extensions = ['', '.ts', '.tsx', '.mjs', '.js', '/index.ts', '/index.tsx'];

function resolveFile(fromFile, spec) {
  const base = resolve(dirname(fromFile), spec);
  for (const ext of extensions) {
    const path = base + ext;
    if (existsSync(path) && statSync(path).isFile()) return path;
  }
  return null;
}

/** The editor's import graph: file -> files it imports, all inside the editor, paths relative to the editor. */
export function editorGraph(editorDir) {
  const graph = new Map();
  for (const file of sourceFiles(editorDir)) {
    const targets = new Set();
    for (const m of readFileSync(file, 'utf8').matchAll(importPattern)) {
      if (!m[1].startsWith('.')) continue;
      const target = resolveFile(file, m[1]);
      if (target && !relative(editorDir, target).startsWith('..') && !/\.test\./.test(target)) targets.add(target);
    }
    const key = relative(editorDir, file).split(sep).join('/');
    graph.set(key, [...targets].map((t) => relative(editorDir, t).split(sep).join('/')));
  }
  return graph;
}

const partOf = (file) => file.split('/')[0];

/** Strongly connected components of the graph (Tarjan), each a list of files. */
function components(graph) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const out = [];
  let next = 0;
  const visit = (v) => {
    index.set(v, next);
    low.set(v, next);
    next += 1;
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
    }
    if (low.get(v) === index.get(v)) {
      const comp = [];
      let w;
      do {
        w = stack.pop();
        onStack.delete(w);
        comp.push(w);
      } while (w !== v);
      out.push(comp);
    }
  };
  for (const v of [...graph.keys()].sort()) if (!index.has(v)) visit(v);
  return out;
}

/** The shortest path from `from` to `to` inside `members`, both ends included. */
function shortestPath(graph, members, from, to) {
  const previous = new Map([[from, null]]);
  const queue = [from];
  while (queue.length) {
    const v = queue.shift();
    if (v === to) break;
    for (const w of graph.get(v) ?? []) {
      if (members.has(w) && !previous.has(w)) {
        previous.set(w, v);
        queue.push(w);
      }
    }
  }
  const path = [];
  for (let v = to; v !== null; v = previous.get(v)) path.unshift(v);
  return path;
}

/**
 * One circle per tangle of files (a set that all reach each other) spanning two or more
 * parts of the editor: its files in import order, the first repeated at the end, with the
 * size of the tangle.
 */
export function findPartCycles(editorDir) {
  const graph = editorGraph(editorDir);
  const cycles = [];
  for (const comp of components(graph)) {
    if (new Set(comp.map(partOf)).size < 2) continue;
    const members = new Set(comp);
    const from = [...comp].sort().find((v) => (graph.get(v) ?? []).some((w) => members.has(w) && partOf(w) !== partOf(v)));
    const to = graph.get(from).find((w) => members.has(w) && partOf(w) !== partOf(from));
    cycles.push({ files: [from, ...shortestPath(graph, members, to, from)], tangle: comp.length, parts: new Set(comp.map(partOf)).size });
  }
  return cycles;
}

export function findEditorCycles(frontendRoot = root, only = editors) {
  const found = [];
  for (const editor of only) {
    const dir = join(frontendRoot, editor);
    if (!existsSync(dir)) continue;
    for (const { files, tangle, parts } of findPartCycles(dir)) {
      const more = tangle > files.length - 1 ? ` (one of the circles among ${tangle} files of ${parts} parts)` : '';
      found.push(`${editor}: parts import each other in a circle: ${files.join(' -> ')}${more}`);
    }
  }
  return found;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const asked = process.argv.slice(2);
  const unknown = asked.filter((a) => !editors.includes(a));
  if (unknown.length) {
    console.error(`not an editor: ${unknown.join(', ')} (editors: ${editors.join(', ')})`);
    process.exit(2);
  }
  const found = asked.length ? findEditorCycles(root, asked) : [...findImportViolations(), ...findEditorCycles()];
  for (const v of found) console.error(v);
  if (found.length) {
    console.error(`${found.length} import(s) or circle(s) run the wrong way`);
    process.exit(1);
  }
  console.log('import direction: ok');
}
