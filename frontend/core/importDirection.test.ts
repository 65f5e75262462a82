import { execFileSync } from 'node:child_process';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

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
