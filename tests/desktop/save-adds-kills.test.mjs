// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// Adds to a 1,500-node project in the real binary, 60–400 ms apart, each run ended by SIGKILL
// at a random moment: after the restart every node the recovery copy or project.json held at
// the kill is back (project.json holds it once the start's own save is done), and no outside
// copy is made of the app's own file.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeProfile, sleep, until } from './support/desktop.mjs';
import { gridProject, openProject, projectFile, projectId, seedProject } from './support/pacedProject.mjs';
import { outsideCopies } from './support/saveFaults.mjs';

const fileIds = (profile) => {
  try {
    return JSON.parse(readFileSync(projectFile(profile), 'utf8')).nodes.map((n) => n.id);
  } catch {
    return null; // being replaced
  }
};

const readJson = (file) => {
  try {
    return JSON.parse(readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
};

/** The node ids of the recovery copy as it lies in the data folder: the newer whole copy, then
 *  the newest node order of the journal lines after it (only adds happen, so the order names them all). */
function recoveryIds(profile) {
  const root = join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'recovery');
  if (!existsSync(root)) return [];
  const scope = readdirSync(root).find((d) => d !== 'records' && existsSync(join(root, d, `${projectId}.journal`)));
  if (!scope) return [];
  const slots = [0, 1].map((i) => readJson(join(root, scope, `${projectId}.${i}.json`))).filter((s) => s && typeof s.stamp === 'number');
  const whole = slots.sort((a, b) => b.stamp - a.stamp)[0];
  let ids = whole ? whole.snapshot.nodes.map((n) => n.id) : [];
  const from = whole?.stamp ?? 0;
  for (const text of readFileSync(join(root, scope, `${projectId}.journal`), 'utf8').split('\n')) {
    let line;
    try {
      line = JSON.parse(text);
    } catch {
      continue; // a line the kill cut short
    }
    if (!line || line.stamp <= from) continue;
    if (Array.isArray(line.nodesOrder)) ids = line.nodesOrder;
    else if (Array.isArray(line.nodesWhole)) ids = line.nodesWhole.map((n) => n.id);
  }
  return ids;
}

// Starts adds in the page, 60–400 ms apart, through the rail's add menu; returns at once.
const startAdds = `
  // Waits for the menu however long the page takes; the kill ends the loop.
  const find = async (sel) => { for (;;) { const el = document.querySelector(sel); if (el) return el; await new Promise((r) => setTimeout(r, 10)); } };
  (async () => {
    for (;;) {
      document.querySelector('[data-testid="rail-add-node"]').click();
      (await find('[data-testid="add-node-text"]')).click();
      await new Promise((r) => setTimeout(r, 60 + Math.random() * 340));
    }
  })();
  return true;
`;

test('adds to a 1,500-node project killed at random moments: every node the app kept is back', { timeout: E2E_TIMEOUT_MS }, async (t) => {
  const profile = await makeProfile();
  try {
    seedProject(profile, gridProject(1500));
    let lost = 0;
    for (let round = 1; round <= 5; round += 1) {
      const app = await openProject(profile);
      await app.script(startAdds);
      await sleep(1500 + Math.random() * 5000);
      process.kill(app.pid(), 'SIGKILL');
      assert.equal(await app.close(), 137);
      const held = new Set([...recoveryIds(profile), ...(fileIds(profile) ?? [])]);

      const again = await openProject(profile);
      let missing = [];
      try {
        await until(() => {
          const ids = new Set(fileIds(profile) ?? []);
          missing = [...held].filter((id) => !ids.has(id));
          return missing.length === 0;
        }, `round ${round}: every kept node in project.json`, 60000);
      } catch (error) {
        lost += missing.length;
        throw new Error(`${error.message}: ${missing.length} of ${held.size} missing (${missing.slice(0, 5).join(', ')})`);
      }
      assert.deepEqual(outsideCopies(profile), [], `round ${round}: no outside copy of the app's own file`);
      t.diagnostic(`round ${round}: ${held.size - 1500} adds kept, all back`);
      assert.equal(await again.close(), 0);
    }
    assert.equal(lost, 0);
  } finally {
    await profile.remove();
  }
});
