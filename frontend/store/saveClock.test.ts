import { describe, expect, it } from 'vitest';
import { chooseStartupCopy, type StartupFacts } from './saveClock';

const facts = (over: Partial<StartupFacts>): StartupFacts => ({ hasCopy: true, copyNewer: true, copyDiffers: true, hasFile: true, fileOutside: false, ...over });

describe('the start-up choice', () => {
  // [show, keep the file beside, hold the file]
  it.each([
    ['a crash before the write: the copy is shown and written', {}, ['copy', false, false]],
    ['another program changed the file and the copy holds edits: both kept', { fileOutside: true }, ['copy', true, false]],
    ['another program changed the file, nothing pending: it is shown and held, no copy kept', { fileOutside: true, copyNewer: false }, ['file', false, true]],
    ['the file holds the copy already', { copyDiffers: false }, ['file', false, true]],
    ['the file is as new as the copy', { copyNewer: false }, ['file', false, true]],
    ['no copy', { hasCopy: false }, ['file', false, true]],
    ['no file: the copy', { hasFile: false }, ['copy', false, false]],
    ['no file and no newer copy', { hasFile: false, copyNewer: false }, ['stored', false, false]],
  ] as const)('%s', (_label, over, [show, keepOutside, holdFile]) => {
    expect(chooseStartupCopy(facts(over))).toEqual({ show, keepOutside, holdFile });
  });
});
