// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// Typing with real X key events (xdotool, through GTK's input path) into a project beside a
// 200-board storyboard and into a 60 MB project, killed with SIGKILL at a random moment:
// after the restart every key that was on screen 500 ms before the kill is there (the kill
// comes while keys come, or after they stopped), and project.json reads whole. Then the recovery journal is cut in the middle of its last line:
// the next start is not held up and has everything before that line.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, statSync, watch, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { makeProfile, sleep, until } from './support/desktop.mjs';
import { openProject, projectFile, seedProject, storyboardProject } from './support/pacedProject.mjs';
import { editTyping, keeps, shownText, typeKey, typeUntilKilled } from './support/typedKeys.mjs';

/** Keys 60–200 ms apart for `typeForMs`, a SIGKILL `killAfterMs` after the first; answers every text shown with its time, and the kill's time. */
function typeUntilKilledAfter(app, start, killAfterMs, typeForMs = Infinity) {
  const after = (kill) => {
    const timer = setTimeout(kill, killAfterMs);
    return () => clearTimeout(timer);
  };
  return typeUntilKilled(app, start, after, { gapMs: () => 60 + Math.random() * 140, typeForMs });
}

function journalOf(profile) {
  const below = (dir) => (existsSync(dir) ? readdirSync(dir).flatMap((name) => (statSync(join(dir, name)).isDirectory() ? below(join(dir, name)) : [join(dir, name)])) : []);
  return below(join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'recovery')).find((f) => f.endsWith('.journal'));
}

/** The typed node's text in the journal's last line that reads whole, or null. */
function lastTyped(journal) {
  let text = '';
  try {
    text = readFileSync(journal, 'utf8');
  } catch {
    return null;
  }
  for (const line of text.split('\n').reverse()) {
    try {
      const content = JSON.parse(line).nodes?.typing?.content;
      if (typeof content === 'string') return content;
    } catch {
      /* cut short, or empty */
    }
  }
  return null;
}

function assertWholeFile(profile, what) {
  const saved = JSON.parse(readFileSync(projectFile(profile), 'utf8'));
  assert.equal(saved.nodes.find((n) => n.id === 'storyboard').doodleData.boards.length, 200, `${what}: project.json whole`);
}

for (const [what, chars] of [['a 200-board storyboard', 59_000], ['a 60 MB project', 300_000]]) {
  test(`${what}: X keys killed at a random moment all come back; a journal cut mid-line starts with what was before it`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    try {
      seedProject(profile, storyboardProject(200, chars));
      let app = await openProject(profile);
      let text = '';
      // Killed while the keys come, then at a random moment after they stopped (while
      // project.json is being written, or after).
      for (const round of [1, 2]) {
        await editTyping(app);
        const typeFor = 1500 + Math.random() * 1500;
        const { shown, killedAt, sent } = round === 1 ? await typeUntilKilledAfter(app, text, 1500 + Math.random() * 2500) : await typeUntilKilledAfter(app, text, typeFor + 500 + Math.random() * 2000, typeFor);
        assert.equal(await app.close(), 137);
        const due = shown.filter((s) => s.at <= killedAt - 500).at(-1)?.text ?? text;
        assertWholeFile(profile, `round ${round}`);
        app = await openProject(profile);
        const back = await shownText(app);
        const journal = journalOf(profile);
        const seen = () => `journal: ${journal ? readFileSync(journal, 'utf8').split('\n').map((l) => /"content":"[^"]*"/.exec(l)?.[0] ?? l.slice(0, 40)).join(' | ') : 'none'}; file: ${JSON.stringify(JSON.parse(readFileSync(projectFile(profile), 'utf8')).nodes.find((n) => n.id === 'typing').content)}`;
        assert.ok(keeps(back, due) && keeps(sent, back), `round ${round}: after the restart "${back}", sent "${sent}", on screen 500 ms before the kill "${due}"; ${seen()}`);
        text = back;
      }

      // A few keys, killed (by a watch on the journal) once the last one's line is in it, before
      // the project file takes them and the journal is cut; then its last line is cut in two.
      await editTyping(app);
      const pid = app.pid();
      const length = text.length + 6;
      let killed = null;
      const watcher = watch(dirname(journalOf(profile)), () => {
        const last = killed === null ? lastTyped(journalOf(profile)) : null;
        if (last?.length !== length) return;
        process.kill(pid, 'SIGKILL');
        killed = last;
      });
      try {
        for (let i = 0; i < 6 && killed === null; i += 1) {
          // The kill may come before the last key is seen on screen.
          text = await typeKey(app, 'klmnop'[i], text).then((r) => r.text, (e) => (killed === null ? Promise.reject(e) : text));
          await sleep(150);
        }
        await until(() => killed !== null, 'the last key in the journal');
        text = killed;
      } finally {
        watcher.close();
      }
      assert.equal(await app.close(), 137);
      const journal = journalOf(profile);
      assert.ok(journal, 'the recovery journal');
      const lines = readFileSync(journal, 'utf8').split('\n').filter(Boolean);
      assert.ok(lines.length >= 2, `journal lines: ${lines.length}`);
      const before = lines.slice(0, -1).map((l) => JSON.parse(l).nodes?.typing?.content).filter((c) => typeof c === 'string').at(-1) ?? '';
      const last = lines.at(-1);
      writeFileSync(journal, `${lines.slice(0, -1).join('\n')}\n${last.slice(0, Math.floor(last.length / 2))}`);
      app = await openProject(profile);
      const back = await shownText(app);
      assert.ok(keeps(back, before) && keeps(text, back), `after the cut "${back}", typed "${text}", before the cut line "${before}"`);
      assertWholeFile(profile, 'after the cut');
      assert.equal(await app.close(), 0);
    } finally {
      await profile.remove();
    }
  });
}
