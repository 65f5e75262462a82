// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// Saving in the real binary at a user's pace: adds and keystrokes 60–400 ms apart in a
// small and a 5,000-node project, with project.json, the recovery copy and the save
// status sampled throughout; and a kill -9 mid-editing, recovered at the next start.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { makeProfile, sleep, until } from './support/desktop.mjs';
import { gridProject, openProject, projectFile, projectId, recoveryFileHolds, seedProject, storyboardProject } from './support/pacedProject.mjs';

/** The figures an edit script changes: node count and the typing node's text. */
function figuresOf(snapshot) {
  if (!snapshot || !Array.isArray(snapshot.nodes)) return null;
  return { count: snapshot.nodes.length, typed: snapshot.nodes.find((n) => n?.id === 'typing')?.content ?? '' };
}
function diskFigures(profile) {
  try {
    return figuresOf(JSON.parse(readFileSync(projectFile(profile), 'utf8')));
  } catch {
    return null; // being replaced
  }
}

const typedOnScreen = (app) => app.script(`return document.querySelector('textarea[data-node-id="typing"]').value`);

// Runs in the page: `steps` edits 60–400 ms apart (every fourth an add, else a
// keystroke into the typing node). After each keystroke the field must show all typed
// text a moment later (a save put back over newer work would shorten it). Samples the
// save status and the recovery copy. Answers what it did and saw.
const editScript = `
  const [steps, gapMin, gapMax, copyKey, seed] = arguments;
  const done = arguments[arguments.length - 1];
  let r = seed;
  const rand = () => ((r = (r * 1103515245 + 12345) % 2147483648) / 2147483648);
  const sleep = (t) => new Promise((ok) => setTimeout(ok, t));
  const find = async (sel, tries = 1000) => {
    for (let i = 0; i < tries; i += 1) {
      const el = document.querySelector(sel);
      if (el) return el;
      await sleep(10);
    }
    throw new Error('not found: ' + sel);
  };
  const field = async () => {
    const el = await find('textarea[data-node-id="typing"]');
    if (!el.readOnly) return el;
    el.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));
    for (let i = 0; i < 6000 && el.readOnly; i += 1) await sleep(10);
    return el;
  };
  const seen = { adds: 0, typed: '', lastEditAt: 0, reverted: [], labels: new Set(), copies: [], errors: [], addLog: [] };
  let lastCopy = 0;
  const sampleCopy = () => {
    try {
      const data = JSON.parse(localStorage.getItem(copyKey) || '{}')[${JSON.stringify(projectId)}];
      if (data) seen.copies.push({ count: data.nodes.length, typed: data.nodes.find((n) => n && n.id === 'typing')?.content ?? '' });
    } catch (e) { seen.errors.push(String(e)); }
  };
  (async () => {
    for (let step = 0; step < steps; step += 1) {
      if (step % 4 === 1) {
        const before = document.querySelectorAll('[data-testid="canvas-node"]').length;
        document.querySelector('[data-testid="rail-add-node"]').click();
        (await find('[data-testid="add-node-text"]')).click();
        seen.adds += 1;
        await sleep(0);
        seen.addLog.push([before, document.querySelectorAll('[data-testid="canvas-node"]').length, document.querySelector('[data-testid="toast"]')?.textContent ?? '']);
      } else {
        const el = await field();
        const next = seen.typed + 'abcdefghij'[seen.typed.length % 10];
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(el, next);
        el.dispatchEvent(new Event('input', { bubbles: true }));
        seen.typed = next;
        await sleep(0);
        const now = document.querySelector('textarea[data-node-id="typing"]')?.value;
        if (now !== undefined && now !== next) seen.reverted.push(now.length + ' of ' + next.length);
      }
      seen.lastEditAt = Date.now();
      seen.labels.add(document.querySelector('[data-testid="save-status-ring"]')?.title ?? '');
      if (performance.now() - lastCopy > 400) {
        lastCopy = performance.now();
        sampleCopy();
      }
      await sleep(gapMin + rand() * (gapMax - gapMin));
    }
    return { ...seen, labels: [...seen.labels] };
  })().then(done, (e) => done({ error: String(e) + ' ' + (e && e.stack) }));
`;

/** Samples project.json every 50 ms while `during` runs; answers the samples with their times. */
async function sampleDisk(profile, during) {
  const samples = [];
  let on = true;
  const loop = (async () => {
    while (on) {
      const f = diskFigures(profile);
      if (f) samples.push({ at: Date.now(), ...f });
      await sleep(50);
    }
  })();
  try {
    return { result: await during(), samples };
  } finally {
    on = false;
    await loop;
  }
}

/** Edits only add: neither the node count nor the typed text may ever go back. */
function assertNeverBack(list, what) {
  for (let i = 1; i < list.length; i += 1) {
    const a = list[i - 1];
    const b = list[i];
    assert.ok(b.count >= a.count && b.typed.length >= a.typed.length && b.typed.startsWith(a.typed), `${what} went back: ${JSON.stringify(a)} then ${JSON.stringify(b)}`);
  }
}

for (const [n, seed] of [[20, 7], [5000, 11]]) {
  test(`user-paced edits in a ${n}-node project all reach the disk and come back after a restart`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    try {
      seedProject(profile, gridProject(n));
      let app = await openProject(profile);
      assert.equal(diskFigures(profile)?.count, n);
      const copyKey = `${app.prefix}_project_data`;
      const { result, samples } = await sampleDisk(profile, () => app.asyncScript(editScript, [40, 60, 400, copyKey, seed]));
      assert.equal(result.error, undefined, result.error);
      assert.ok(result.adds > 0 && result.typed.length > 0, JSON.stringify(result).slice(0, 2000));
      assert.deepEqual(result.reverted, [], 'no save put older text back on screen');
      assertNeverBack(samples, 'project.json');
      assertNeverBack(result.copies, 'the recovery copy');
      // Continuous editing is written while it goes on, not only once it stops.
      const during = samples.filter((x, i) => i && x.at <= result.lastEditAt && (x.count !== samples[i - 1].count || x.typed !== samples[i - 1].typed));
      assert.ok(during.length >= 2, `project.json changed ${during.length} times while editing`);

      const expected = { count: n + result.adds, typed: result.typed };
      await until(() => JSON.stringify(diskFigures(profile)) === JSON.stringify(expected), `every edit on disk (${JSON.stringify(expected)})`, 20000).catch(async (e) => {
        const page = await app.script(`const d = JSON.parse(localStorage.getItem(arguments[0]) || '{}')[arguments[1]];
          return { label: document.querySelector('[data-testid="save-status-ring"]').title, copy: d && d.nodes.length, copyTyped: d && d.nodes.find((n) => n.id === 'typing')?.content,
            screen: document.querySelector('textarea[data-node-id="typing"]')?.value, nodes: document.querySelectorAll('[data-testid="canvas-node"]').length }`, [copyKey, projectId]);
        throw new Error(`${e.message}: disk ${JSON.stringify(diskFigures(profile))}, page ${JSON.stringify(page)}, labels ${result.labels}, adds ${JSON.stringify(result.addLog)}`);
      });
      await until(() => app.script(`return /已保存/.test(document.querySelector('[data-testid="save-status-ring"]').title)`), 'the saved status');
      // A project of 1,000 records or more keeps its recovery copy in the recovery file (its journal), not in web storage.
      const copy = await app.script(`return (JSON.parse(localStorage.getItem(arguments[0]) || '{}')[arguments[1]]?.nodes ?? []).length`, [copyKey, projectId]);
      if (n < 1000) assert.equal(copy, expected.count);
      else assert.ok(recoveryFileHolds(profile, result.typed), 'the recovery copy holds the last keystroke');
      assert.equal(await app.close(), 0);

      app = await openProject(profile);
      assert.equal(await typedOnScreen(app), result.typed, 'the typed text on screen after a restart');
      assert.deepEqual(diskFigures(profile), expected);
      assert.equal(await app.close(), 0);
    } finally {
      await profile.remove();
    }
  });
}

test('after kill -9 mid-editing the next start has every edit, from the recovery copy where project.json lags', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  try {
    seedProject(profile, gridProject(20));
    // Killed 300 ms after the last edit, then killed between the recovery copy (80 ms)
    // and the timed save (180 ms), so that only the copy holds the last keystrokes.
    for (const [round, killAfterMs] of [[1, 300], [2, 130]]) {
      const app = await openProject(profile);
      const before = diskFigures(profile);
      const result = await app.asyncScript(editScript, [30, 60, 120, `${app.prefix}_project_data`, 3 + round]);
      assert.equal(result.error, undefined, result.error);
      assert.ok(result.typed.length > 5, JSON.stringify(result).slice(0, 2000));
      await sleep(Math.max(0, result.lastEditAt + killAfterMs - Date.now()));
      const pid = app.pid();
      assert.ok(pid, 'the app process');
      process.kill(pid, 'SIGKILL');
      assert.equal(await app.close(), 137);

      const again = await openProject(profile);
      assert.equal(await typedOnScreen(again), result.typed, `round ${round}: the typed text after the restart`);
      // The recovered work is written back to disk.
      const expected = JSON.stringify({ count: before.count + result.adds, typed: result.typed });
      await until(() => JSON.stringify(diskFigures(profile)) === expected, `round ${round}: the recovered work on disk`);
      assert.equal(await again.close(), 0);
    }
  } finally {
    await profile.remove();
  }
});

// 200 boards at 1920×1080 (about 59,000 characters of picture each), and a 60 MB project.
for (const [what, chars] of [['a 200-board storyboard', 59_000], ['a 60 MB project', 300_000]]) {
  test(`${what} is saved while edited, and after kill -9 the next start has the latest edit`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    try {
      seedProject(profile, storyboardProject(200, chars));
      let app = await openProject(profile);
      const copyKey = `${app.prefix}_project_data`;
      const paced = await app.asyncScript(editScript, [12, 60, 200, copyKey, 5]);
      assert.equal(paced.error, undefined, paced.error);
      const expected = JSON.stringify({ count: 21 + paced.adds, typed: paced.typed });
      // Each write of the 60 MB file also reads, checks and backs up the one before it.
      const wait = chars > 100_000 ? 180000 : 60000;
      await until(() => JSON.stringify(diskFigures(profile)) === expected, `${what}: every edit on disk`, wait);
      await until(() => app.script(`return /已保存/.test(document.querySelector('[data-testid="save-status-ring"]').title)`), `${what}: the saved status`, wait);
      assert.equal(JSON.parse(readFileSync(projectFile(profile), 'utf8')).nodes.find((n) => n.id === 'storyboard').doodleData.boards.length, 200);

      // Killed once the last edit's recovery copy (a few kilobytes beside the large records
      // already kept) is in its file, while a write of the whole project may still be under
      // way; the copy can wait behind that write on the bridge.
      const result = await app.asyncScript(editScript, [10, 60, 120, copyKey, 9]);
      assert.equal(result.error, undefined, result.error);
      await sleep(Math.max(0, result.lastEditAt + 500 - Date.now()));
      await until(() => recoveryFileHolds(profile, result.typed), `${what}: the last edit's recovery copy`, wait);
      process.kill(app.pid(), 'SIGKILL');
      assert.equal(await app.close(), 137);
      app = await openProject(profile);
      assert.equal(await typedOnScreen(app), result.typed, `${what}: the typed text after the restart`);
      assert.equal(await app.close(), 0);
    } finally {
      await profile.remove();
    }
  });
}
