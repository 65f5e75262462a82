// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// Four sessions of real X keys typed into the Chinese text of a node beside a 40-board storyboard, the first
// three ended by SIGKILL soon after the last key: every key comes back, the recovery journal is
// carried into the next run but never past its limit nor into the run after it, and once the
// file holds every key it ends with the line naming that file.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { makeProfile, sleep, until } from './support/desktop.mjs';
import { openProject, projectFile, seedProject, storyboardProject } from './support/pacedProject.mjs';
import { typedOnDisk } from './support/saveFaults.mjs';
import { editTyping, keeps, shownText, typeKey } from './support/typedKeys.mjs';

const journalBytes = (profile) => {
  const file = journalOf(profile);
  return file ? statSync(file).size : 0;
};
// The journal's last line names project.json by its content: the file holds every line. (The
// head of the file before it and the lines since stay until the next write or the close.)
const endsWithFileLine = (profile) => {
  const file = journalOf(profile);
  const last = file ? readFileSync(file, 'utf8').split('\n').filter(Boolean).at(-1) : null;
  const sha256 = createHash('sha256').update(readFileSync(projectFile(profile))).digest('hex');
  return !!last && last === `{"stamp":${/^\{"stamp":(\d+),/.exec(last)?.[1]},"onFile":true,"sha256":"${sha256}"}`;
};
// The stamps of the journal's lines that read whole (a kill may cut the last one short).
const journalStamps = (profile) => {
  const file = journalOf(profile);
  return (file ? readFileSync(file, 'utf8').split('\n') : []).flatMap((line) => {
    try {
      return [JSON.parse(line).stamp];
    } catch {
      return [];
    }
  });
};
function journalOf(profile) {
  const below = (dir) => (existsSync(dir) ? readdirSync(dir).flatMap((name) => (statSync(join(dir, name)).isDirectory() ? below(join(dir, name)) : [join(dir, name)])) : []);
  return below(join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'recovery')).find((f) => f.endsWith('.journal'));
}

test('four sessions of typing into the Chinese text of a large project: every key comes back and the journal is carried only into the next run, never past its limit', { timeout: E2E_TIMEOUT_MS }, async (t) => {
  const profile = await makeProfile();
  try {
    // Large enough that its recovery copy lies in the recovery file with a journal; the node
    // typed into holds 20,000 Chinese characters (60 KB as UTF-8), so each key's line is 60 KB.
    const project = storyboardProject(40, 59_000);
    project.nodes.find((n) => n.id === 'typing').content = '春眠不觉晓处处闻啼鸟'.repeat(2000);
    seedProject(profile, project);
    let text = project.nodes.find((n) => n.id === 'typing').content;
    let lastOpened = 0;
    for (let session = 1; session <= 4; session += 1) {
      // Carried from the last session only: the run before it was cut once its file held the lines.
      const older = journalStamps(profile).filter((stamp) => stamp < lastOpened);
      assert.deepEqual(older, [], `session ${session}: journal lines older than the last session`);
      const opened = Date.now();
      lastOpened = opened;
      const app = await openProject(profile);
      t.diagnostic(`session ${session}: open in ${Date.now() - opened} ms with a ${journalBytes(profile)}-byte journal`);
      assert.ok(keeps(await shownText(app), text), `session ${session}: "${await shownText(app)}" holds "${text}"`);
      text = await shownText(app);
      await editTyping(app);
      for (let i = 0; i < 30; i += 1) text = (await typeKey(app, 'abcdefghij'[i % 10], text)).text;
      if (session < 4) {
        // Ended soon after the keys: the next run carries what the file lacks.
        await sleep(600);
        process.kill(app.pid(), 'SIGKILL');
        assert.equal(await app.close(), 137);
      } else {
        // Once the file holds every key the journal ends with the line saying so.
        await until(() => typedOnDisk(profile) === text && endsWithFileLine(profile), 'the keys on disk and the journal ending with their file', 120000);
        assert.equal(await app.close(), 0);
      }
      assert.ok(journalBytes(profile) < (1 << 20) + 256 * 1024, `session ${session}: journal of ${journalBytes(profile)} bytes`);
    }
    assert.equal(typedOnDisk(profile), text);
  } finally {
    await profile.remove();
  }
});
