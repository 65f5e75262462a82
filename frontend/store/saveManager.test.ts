import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { keepsCopyInFile } from './recoveryFile';
import { largeFileQuietMs, requestProjectFile, writeRequestedProjectFile } from './saveManager';
import { emptyProjectSnapshot } from './snapshot';
import { resetStorageLocationForTests } from './storageLocation';
import { installFakeBridge, localRoot, type FakeBridge } from './testing/fakeBridge';

let bridge: FakeBridge;
beforeEach(() => {
  localStorage.clear();
  resetStorageLocationForTests();
  bridge = installFakeBridge();
});
afterEach(() => bridge.uninstall());

const withText = (content: string) => ({ ...emptyProjectSnapshot(), nodes: [{ id: 't', type: 'text', x: 0, y: 0, content }, { id: 'big', type: 'doodle', x: 0, y: 0, data: 'A'.repeat(8_500_000) }] });
const writes = () => bridge.calls.filter((c) => c.cmd === 'write_project_file_atomic').map((c) => JSON.parse(String(c.args.content)).nodes[0].content);

describe('the project file writes of a large project', () => {
  it('wait while edits keep coming and then write the newest once', async () => {
    const first = withText('a');
    expect(keepsCopyInFile('big1', first)).toBe(true);
    // The save queue runs one write after another: each request's write waits for the one before.
    let queue = Promise.resolve();
    const save = (content: string) => {
      const seq = requestProjectFile('big1', withText(content));
      queue = queue.then(() => writeRequestedProjectFile('big1', seq));
      return queue;
    };
    // The pause is timed on a clock the test moves, however long each step takes here.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    try {
      void save('a');
      for (const typed of ['ab', 'abc', 'abcd', 'abcde']) {
        await vi.advanceTimersByTimeAsync(largeFileQuietMs / 3);
        void save(typed);
      }
      expect(writes()).toEqual([]);
      await vi.advanceTimersByTimeAsync(largeFileQuietMs);
    } finally {
      vi.useRealTimers();
    }
    await queue;
    expect(writes()).toEqual(['abcde']);
    expect(JSON.parse(bridge.fs.readText(`${localRoot}/big1/project.json`)).nodes[0].content).toBe('abcde');
  });
});
