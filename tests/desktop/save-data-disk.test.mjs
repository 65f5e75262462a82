// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// The app's data folder (web storage, the recovery folder, the shell's own files) on a small disk
// that fills while the project lies in a save folder the user chose on another disk, which has
// room: keys typed then reach project.json but no record on the data disk. After a close or a
// kill the start shows project.json's newest text, never writes older text over it, and never
// calls it another program's version; the next save goes on from it.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import { join } from 'node:path';
import { chooseSaveFolder, dataDir, gridProject, openWithToasts, seedProject, storyboardProject } from './support/pacedProject.mjs';
import { profileInSpace } from './support/mountSpace.mjs';
import { fullDiskThenRestart, keyOnDisk, withLongText } from './support/saveFaults.mjs';

for (const [what, make, end, freed] of [
  ['200-board storyboard, a close, then a start once the disk has room', () => storyboardProject(200, 59_000), 'close', true],
  ['200-board storyboard, a kill, then a start on the still full disk', () => storyboardProject(200, 59_000), 'kill', false],
  ['1,500 text nodes, a close, then a start on the still full disk', () => gridProject(1500), 'close', false],
  ['1,500 text nodes, a kill, then a start once the disk has room', () => gridProject(1500), 'kill', true],
]) {
  test(`the data disk full while project.json is saved elsewhere: ${what} shows the newest text`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const { profile, space } = await profileInSpace();
    try {
      // The data folder on a disk of its own; the save folder on the test's disk.
      space.tmpfs(join(profile.env.XDG_DATA_HOME, 'com.mivo.studio'), '64m');
      chooseSaveFolder(profile, join(profile.dir, 'saves'));
      const project = withLongText(make());
      seedProject(profile, project);
      const app = await openWithToasts(profile);
      const start = await keyOnDisk(app, profile, 'x', project.nodes.find((n) => n.id === 'typing').content);
      // The line of "e" reaches the recovery journal, then the data disk fills: the project
      // file's writes land on the other disk, their records on this one fail.
      await fullDiskThenRestart(app, profile, { start, first: 'e', rest: 'fgh', dir: dataDir(profile), end, freed, what });
    } finally {
      await profile.remove();
    }
  });
}
