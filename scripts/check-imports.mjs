#!/usr/bin/env node
// Import direction of the frontend: the app composes everything; the canvas uses the
// layers below it; node kinds, generation, the agent and the store never reach into the
// canvas; the store sits on `core` (shared records and the workspace's plug-in contracts)
// and the shell's ground floor (ipc, log, storage keys, preferences, text tables, toasts),
// which import nothing above them. The storyboard and the libraries inside `agent/` stand
// on their own. A rule for a sub-folder adds to its folder's rule; a folder's own files
// are always allowed.
// Inside an editor the parts (the direct children of its folder) depend one way: a circle
// of imports that runs through two or more parts fails too, type imports included.
// In every folder the children (sub-folders and loose files) depend one way too: a circle
// of imports between two or more of them fails (type-only imports aside, `import()`
// counted). And no source file (tests and e2e aside) is over 600 lines.
// Prints every import that runs the wrong way, every such circle and every long file, and
// exits non-zero when there is one. `node check-imports.mjs agent/DoodleModal` checks that
// editor's parts alone.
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

// ---- circles between the children of every folder ---------------------------------------

/** Folders and files of the frontend that are not its source. */
const notSource = new Set(['node_modules', 'dist', 'e2e', 'public']);

function* frontendSources(dir, rel = '') {
  for (const name of readdirSync(dir).sort()) {
    if (notSource.has(name) && rel === '') continue;
    if (name === 'node_modules') continue;
    const path = join(dir, name);
    const key = rel ? `${rel}/${name}` : name;
    if (statSync(path).isDirectory()) yield* frontendSources(path, key);
    else if (/\.(ts|tsx|mjs|js)$/.test(name) && !/\.test\.|\.d\.ts$/.test(name)) yield [path, key];
  }
}

const staticImport =
  /^[ \t]*(?:import|export)\s+(type\s+)?((?:[\w$]+\s*,\s*)?(?:\{[^}]*\}|\*(?:\s+as\s+[\w$]+)?)|[\w$]+)\s*from\s*['"]([^'"]+)['"]/gm;
const bareImport = /^[ \t]*import\s*['"]([^'"]+)['"]/gm;
const dynamicImport = /(?<!typeof\s*)\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g;

/** Every specifier the text loads at run time: type-only imports (`import type`, or every
 * name marked `type`) are left out; `import()` counts, `typeof import()` does not. */
export function runtimeImports(text) {
  const code = text.replace(/^\s*(?:\/\/|\/?\*).*$/gm, '');
  const specs = [];
  for (const m of code.matchAll(staticImport)) {
    const names = m[2].trim();
    const onlyTypes = names.startsWith('{') && /\S/.test(names.slice(1, -1))
      && names.slice(1, -1).split(',').every((n) => !n.trim() || /^type\s/.test(n.trim()));
    if (!m[1] && !onlyTypes) specs.push(m[3]);
  }
  for (const m of code.matchAll(bareImport)) specs.push(m[1]);
  for (const m of code.matchAll(dynamicImport)) specs.push(m[1]);
  return specs;
}

/** The frontend's run-time import graph: file -> files it imports, paths relative to the frontend. */
function sourceGraph(frontendRoot = root) {
  const graph = new Map();
  for (const [path, key] of frontendSources(frontendRoot)) {
    const targets = new Set();
    for (const spec of runtimeImports(readFileSync(path, 'utf8'))) {
      if (!spec.startsWith('.')) continue;
      const target = resolveFile(path, spec);
      if (!target) continue;
      const rel = relative(frontendRoot, target).split(sep).join('/');
      if (!rel.startsWith('..') && !/\.test\./.test(rel)) targets.add(rel);
    }
    graph.set(key, [...targets]);
  }
  return graph;
}

/**
 * For every folder, the circles among its children (sub-folders and loose files): one per
 * tangle of children that all reach each other, as the children in import order (the first
 * repeated at the end) with, for each step, one import that makes it.
 */
export function findFolderCycles(frontendRoot = root) {
  const graph = sourceGraph(frontendRoot);
  const folders = new Set(['']);
  for (const file of graph.keys()) {
    const parts = file.split('/');
    for (let i = 1; i < parts.length; i += 1) folders.add(parts.slice(0, i).join('/'));
  }
  const cycles = [];
  for (const folder of [...folders].sort()) {
    const prefix = folder ? `${folder}/` : '';
    const childOf = (file) => (file.startsWith(prefix) ? file.slice(prefix.length).split('/')[0] : null);
    const children = new Map();
    const via = new Map();
    for (const [file, targets] of graph) {
      const from = childOf(file);
      if (from === null) continue;
      if (!children.has(from)) children.set(from, []);
      for (const target of targets) {
        const to = childOf(target);
        if (to === null || to === from) continue;
        const step = `${from}\n${to}`;
        if (!via.has(step)) {
          via.set(step, [file, target]);
          children.get(from).push(to);
        }
      }
    }
    for (const comp of components(children)) {
      if (comp.length < 2) continue;
      const members = new Set(comp);
      const [first] = [...comp].sort();
      const next = children.get(first).filter((c) => members.has(c)).sort()[0];
      const path = [first, ...shortestPath(children, members, next, first)];
      const imports = path.slice(1).map((to, i) => via.get(`${path[i]}\n${to}`).join(' -> '));
      cycles.push({ folder: folder || '.', children: path, imports, tangle: comp.sort() });
    }
  }
  return cycles;
}

function findFolderCycleTexts(frontendRoot = root) {
  return findFolderCycles(frontendRoot).map(({ folder, children, imports, tangle }) => {
    const more = tangle.length > children.length - 1 ? ` (one of the circles among ${tangle.join(', ')})` : '';
    return [`${folder}: children import each other in a circle: ${children.join(' -> ')}${more}, through`, ...imports].join('\n  ');
  });
}

// ---- long files -------------------------------------------------------------------------

export const maxLines = 600;

/** Source files (tests and e2e aside) longer than `limit` lines. */
export function findLongFiles(frontendRoot = root, limit = maxLines) {
  const long = [];
  for (const [path, key] of frontendSources(frontendRoot)) {
    const text = readFileSync(path, 'utf8');
    const lines = text.split('\n').length - (text.endsWith('\n') ? 1 : 0);
    if (lines > limit) long.push(`${key}: ${lines} lines (at most ${limit})`);
  }
  return long;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const asked = process.argv.slice(2);
  const unknown = asked.filter((a) => !editors.includes(a));
  if (unknown.length) {
    console.error(`not an editor: ${unknown.join(', ')} (editors: ${editors.join(', ')})`);
    process.exit(2);
  }
  const found = asked.length
    ? findEditorCycles(root, asked)
    : [...findImportViolations(), ...findEditorCycles(), ...findFolderCycleTexts(), ...findLongFiles()];
  for (const v of found) console.error(v);
  if (found.length) {
    console.error(`${found.length} import(s), circle(s) or long file(s) against the rules`);
    process.exit(1);
  }
  console.log('import direction: ok');
}
