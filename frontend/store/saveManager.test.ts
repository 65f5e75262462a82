import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { projectFileStamp } from './nativeCommands';
import { keepsCopyInFile, recoveryCopyKept } from './recoveryFile';
import { largeFileQuietMs, requestProjectFile, writeRequestedProjectFile, writeStoreCopy } from './saveManager';
import { emptyProjectSnapshot } from './snapshot';
import { resetStorageLocationForTests } from './storageLocation';
import { appData, installFakeBridge, localRoot, type FakeBridge } from './testing/fakeBridge';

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

describe('a project file write of a project whose recovery copy lies in the recovery file', () => {
  it('waits for the journal line of its snapshot, then the journal is cut to a line naming the written file by its hash', async () => {
    const many = (typed: string) => ({ ...emptyProjectSnapshot(), nodes: Array.from({ length: 1000 }, (_, i) => ({ id: `n${i}`, type: 'text', x: 0, y: 0, content: i === 0 ? typed : '' })) });
    const first = many('a');
    writeStoreCopy('p9', {}, first);
    // The whole copy is still being written when the next edit's line and its file write are asked for.
    const stamp = writeStoreCopy('p9', {}, many('ab'));
    await writeRequestedProjectFile('p9', requestProjectFile('p9', many('ab'), stamp));
    await recoveryCopyKept('p9');
    const steps = bridge.calls.flatMap((c) =>
      c.cmd === 'write_project_file_atomic' ? ['file'] : String(c.args.path ?? '').endsWith('p9.journal') ? [/append/.test(String(c.args.options)) ? 'line' : 'rewrite'] : [],
    );
    // The whole copy empties the journal; the file holds every line once written.
    expect(steps).toEqual(['rewrite', 'line', 'file', 'rewrite']);
    const journal = bridge.fs.readText(`${appData}/recovery/mivo_ai_studio/p9.journal`).trim().split('\n');
    const sha = (await projectFileStamp(`${localRoot}/p9/project.json`))?.sha256;
    expect(journal.map((l) => JSON.parse(l))).toEqual([{ stamp, onFile: true, sha256: sha }]);
  });
});
