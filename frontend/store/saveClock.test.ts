import { describe, expect, it } from 'vitest';
import { chooseStartupCopy, type StartupFacts } from './saveClock';

const facts = (over: Partial<StartupFacts>): StartupFacts => ({ hasCopy: true, copyNewer: true, copyDiffers: true, hasFile: true, fileOwn: true, ...over });

describe('the start-up choice', () => {
  // `fileOwn`: the shell's record says the file's content is the app's last write or read, even
  // touched or written again with the same bytes (true); other content (false); no record (null).
  it.each([
    ['a crash before the write: the file is the one the app wrote', {}, 'copy'],
    ['a crash after the rename: the file is the write in flight', { fileOwn: true }, 'copy'],
    ['the file has other content than the app wrote or read', { fileOwn: false }, 'file'],
    ['the shell knows nothing of the file', { fileOwn: null }, 'copy'],
    ['the file holds the copy already', { copyDiffers: false }, 'file'],
    ['the file is as new as the copy', { copyNewer: false }, 'file'],
    ['the file is as new and changed outside', { copyNewer: false, fileOwn: false }, 'file'],
    ['no copy', { hasCopy: false }, 'file'],
    ['no file: the copy', { hasFile: false, fileOwn: null }, 'copy'],
    ['no file and no newer copy', { hasFile: false, copyNewer: false, fileOwn: null }, 'stored'],
  ] as const)('%s', (_label, over, expected) => {
    expect(chooseStartupCopy(facts(over))).toBe(expected);
  });
});
