import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { findFolderCycles, findLongFiles, findPartCycles } from '../../scripts/check-imports.mjs';

describe('import direction', () => {
  it('no folder imports a layer above it', () => {
    const script = resolve(__dirname, '../../scripts/check-imports.mjs');
    let output: string;
    try {
      output = execFileSync(process.execPath, [script], { encoding: 'utf8', stdio: 'pipe' });
    } catch (error) {
      output = String((error as { stderr?: string }).stderr ?? error);
    }
    expect(output.trim()).toBe('import direction: ok');
  });
});

function fixture(prefix: string, files: Record<string, string>): string {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, path)), { recursive: true });
    writeFileSync(join(dir, path), text);
  }
  return dir;
}

describe('circles between the parts of an editor', () => {
  const editor = fixture('editor-', {
    'store/records.ts': 'export const records = 1;',
    // across two parts, one side a type import: a circle
    'boards/useBoards.ts': "import type { Scope } from '../frame/scope';\nimport { records } from '../store/records';",
    'frame/scope.tsx': "import { boards } from '../boards/useBoards';",
    // inside one part: allowed
    'drawing/a.ts': "import { b } from './b';",
    'drawing/b.ts': "import { a } from './a';\nimport { records } from '../store/records';",
    // top-level files are parts of their own; tests are not looked at
    'Modal.tsx': "import { x } from './view';",
    'view.ts': "import { m } from './Modal';",
    'view.test.ts': "import { m } from './Modal';\nimport { b } from './drawing/b';",
    'drawing/c.test.ts': "import { v } from '../view';",
  });

  it('names the files of each circle that crosses parts, and only those', () => {
    const found = findPartCycles(editor).map((c) => c.files.join(' -> '));
    expect(found.sort()).toEqual(['Modal.tsx -> view.ts -> Modal.tsx', 'boards/useBoards.ts -> frame/scope.tsx -> boards/useBoards.ts']);
  });
});

describe('circles between the children of any folder', () => {
  const frontend = fixture('frontend-', {
    // a imports b through one pair of files and b imports a lazily through another: a circle
    // of children though no file reaches itself
    'a/x.ts': "import { y } from '../b/y';",
    'a/w.ts': 'export const w = 1;',
    'b/y.ts': 'export const y = 1;',
    'b/z.ts': "export const load = () => import('../a/w');",
    // c reaches d by types alone, in every spelling: no circle
    'c/p.ts': [
      "import type { Q } from '../d/q';",
      "import { type S, type T } from '../d/s';",
      "export type { R } from '../d/r';",
      "// import { q } from '../d/q';",
      "export type Lazy = typeof import('../d/q');",
    ].join('\n'),
    'c/p.test.ts': "import { q } from '../d/q';",
    'd/q.ts': "import { p } from '../c/p';",
    // a loose file and a sub-folder of a deeper folder
    'e/g.ts': "export * from './f/one';",
    'e/f/one.ts': "import { g } from '../g';",
    // the browser tests are not looked at
    'e2e/h.ts': "import { i } from './support/i';",
    'e2e/support/i.ts': "import { h } from '../h';",
  });

  it('names each circle by its children and one import for each step', () => {
    expect(findFolderCycles(frontend).map(({ folder, children, imports }) => ({ folder, children, imports }))).toEqual([
      { folder: '.', children: ['a', 'b', 'a'], imports: ['a/x.ts -> b/y.ts', 'b/z.ts -> a/w.ts'] },
      { folder: 'e', children: ['f', 'g.ts', 'f'], imports: ['e/f/one.ts -> e/g.ts', 'e/g.ts -> e/f/one.ts'] },
    ]);
  });
});

describe('long files', () => {
  const lines = (n: number) => 'export const x = 1;\n'.repeat(n);
  const frontend = fixture('long-', {
    'a/long.ts': lines(601),
    'a/fits.tsx': lines(600),
    'a/long.test.ts': lines(700),
    'e2e/long.mjs': lines(700),
  });

  it('names the source files over 600 lines, tests and e2e aside', () => {
    expect(findLongFiles(frontend)).toEqual(['a/long.ts: 601 lines (at most 600)']);
  });
});
