import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { findPartCycles } from '../../scripts/check-imports.mjs';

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
  }, 30_000);
});

describe('circles between the parts of an editor', () => {
  const editor = mkdtempSync(join(tmpdir(), 'editor-'));
  afterAll(() => rmSync(editor, { recursive: true, force: true }));
  const files: Record<string, string> = {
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
  };
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(editor, path)), { recursive: true });
    writeFileSync(join(editor, path), text);
  }

  it('names the files of each circle that crosses parts, and only those', () => {
    const found = findPartCycles(editor).map((c) => c.files.join(' -> '));
    expect(found.sort()).toEqual(['Modal.tsx -> view.ts -> Modal.tsx', 'boards/useBoards.ts -> frame/scope.tsx -> boards/useBoards.ts']);
  });
});
