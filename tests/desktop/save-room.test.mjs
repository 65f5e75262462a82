// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// A save needs free room for its new content once, in the real binary with real X keys: a
// 200-board storyboard (project.json about 12 MB) in the app's folder on a small disk that
// holds project.json and project.json.bak, with room for one and a half copies left, saves every
// key; filled to the last byte a save fails with the toast that asks for room, and once that room
// is given back the next save goes through (the old backup's room is reused, no second copy made).
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { readFileSync, rmSync, statSync, statfsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { until } from './support/desktop.mjs';
import { appFolder, profileInSpace } from './support/mountSpace.mjs';
import { openWithToasts, projectFile, seedProject, storyboardProject, toastsSeen, workspaceDir } from './support/pacedProject.mjs';
import { fillDisk, keyOnDisk, ringTitle, typedOnDisk } from './support/saveFaults.mjs';
import { typeKey } from './support/typedKeys.mjs';

const full = '项目文件保存失败：磁盘空间不足。请释放磁盘空间后再保存，最近的修改暂存在恢复副本中。';

/** A profile whose app-local folder (where the project lies) is a tmpfs of `size`, the storyboard
 *  opened and its first key on disk: project.json and its backup on that disk. */
async function storyboardOnSmallDisk(size) {
  const { profile, space } = await profileInSpace();
  space.tmpfs(appFolder(profile, 'workspace'), size);
  seedProject(profile, storyboardProject(200, 59_000));
  const app = await openWithToasts(profile);
  const x = await keyOnDisk(app, profile, 'x', '');
  await until(() => statSync(`${projectFile(profile)}.bak`).size > 10 << 20, 'project.json.bak on the disk', 60000);
  return { profile, app, x, disk: workspaceDir(profile) };
}
const freeBytes = (dir) => {
  const s = statfsSync(dir);
  return s.bavail * s.bsize;
};

test('200-board storyboard on a disk with room for one and a half copies: every save goes through', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { profile, app, x, disk } = await storyboardOnSmallDisk('64m');
  try {
    const size = statSync(projectFile(profile)).size;
    writeFileSync(join(disk, 'filler'), Buffer.alloc(freeBytes(disk) - Math.floor(size * 1.5)));
    assert.ok(freeBytes(disk) < size * 2, `room for less than two copies (${freeBytes(disk)} bytes free, copies of ${size})`);
    let text = x;
    for (const ch of 'abc') {
      text = (await typeKey(app, ch, text)).text;
      await until(() => typedOnDisk(profile) === text, `the save of "${ch}" with room for 1.5 copies`, 60000);
    }
    assert.ok(!(await toastsSeen(app)).includes(full), 'no save ran out of room');
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});

test('a disk that holds project.json and its backup, filled: the save fails and says so, and goes through once the room is given back', { timeout: E2E_TIMEOUT_MS }, async () => {
  // 40 MB: project.json and its backup take 24, one more copy fits, two do not.
  const { profile, app, x, disk } = await storyboardOnSmallDisk('40m');
  try {
    const filler = join(disk, 'filler');
    fillDisk(filler);
    const before = readFileSync(projectFile(profile));
    const xy = (await typeKey(app, 'y', x)).text;
    await until(async () => (await toastsSeen(app)).includes(full), 'the toast asking for room', 60000);
    await until(async () => (await ringTitle(app)) === full, 'the ring saying so', 30000);
    assert.deepEqual(readFileSync(projectFile(profile)), before, 'project.json as it was');
    assert.equal(typedOnDisk(profile), x);
    rmSync(filler);
    const xyz = (await typeKey(app, 'z', xy)).text;
    await until(() => typedOnDisk(profile) === xyz, 'the save once the room is back', 60000);
    assert.ok(statSync(`${projectFile(profile)}.bak`).size > 10 << 20, 'the backup beside it');
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});
