// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// The terminal of scripts/run-app.sh closed right after an edit typed in the window: the script
// ends the app through its close, which saves the edit into project.json, then the display it
// started, and leaves the account service it found (the test's) as it was.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, watch } from 'node:fs';
import { join } from 'node:path';
import { makeProfile } from './support/desktop.mjs';
import { dataDir, openProject, recoveryFileHolds, seedProject, storyboardProject } from './support/pacedProject.mjs';
import { typedOnDisk } from './support/saveFaults.mjs';
import { field } from './support/typedKeys.mjs';
import { pageRuns, runAppInTerminal, runAppTree } from './support/runApp.mjs';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';

/** Resolves with the first of `texts` the recovery copy holds (looked at on each write below the data folder's recovery/, no poll), or null after `ms`. */
function recoveryHoldsOneOf(profile, texts, ms) {
  const dir = join(dataDir(profile), 'recovery');
  mkdirSync(dir, { recursive: true });
  return new Promise((ok) => {
    const look = () => texts.find((t) => recoveryFileHolds(profile, t)) ?? null;
    const done = (answer) => { clearTimeout(timer); watcher.close(); ok(answer); };
    const watcher = watch(dir, { recursive: true }, () => { const t = look(); if (t) done(t); });
    const timer = setTimeout(() => done(look()), ms);
    const t = look();
    if (t) done(t);
  });
}

// The storyboard is too large for web storage: its recovery copy is a file the test can watch.
test('the terminal closed right after an edit: the app saves it into project.json through its close, and the run ends', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  const tree = runAppTree();
  let term = null;
  try {
    seedProject(profile, storyboardProject(200, 59_000));
    // Signed in by the harness once; the session stays in the profile. Where the field lies in the window.
    const harness = await openProject(profile);
    const [x, y] = await harness.script(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`, [field]);
    assert.equal(await harness.close(), 0);

    const page = pageRuns(profile);
    term = runAppInTerminal(tree, profile);
    const [, xauthority, display] = await term.shows(/To look at it: XAUTHORITY=(\S+) import -window root -display (\S+) /);
    const [, runDir] = /^(.*)\/Xauthority$/.exec(xauthority);
    await term.shows(/Mivo runs as process \d+/);
    await page;
    const x11 = { env: { ...process.env, DISPLAY: display, XAUTHORITY: xauthority } };
    // A double click puts the field into edit mode once the project is on screen, then a key;
    // pressed again until the recovery copy holds what was typed.
    let typed = null;
    for (let keys = 1; typed === null; keys++) {
      execFileSync('xdotool', ['search', '--sync', '--name', '^Mivo', 'mousemove', '--window', '%1', String(x), String(y), 'click', '--repeat', '2', '--delay', '90', '1'], x11);
      execFileSync('xdotool', ['key', 'x'], x11);
      typed = await recoveryHoldsOneOf(profile, Array.from({ length: keys }, (_, i) => 'x'.repeat(keys - i)), 20_000);
    }
    const since = Date.now();
    term.close();
    const at = await term.allEnded(90_000);
    console.log(`"${typed}" in the recovery copy; everything ended ${at - since} ms after the terminal closed`);
    assert.equal(typedOnDisk(profile), typed);
    const said = readFileSync(tree.appLog, 'utf8');
    assert.match(said, /mivo: SIGTERM: the page saves the open project and closes the window/);
    assert.match(said, /mivo: the window closed \d+ ms after SIGTERM/);
    assert.equal(existsSync(runDir), false, 'the run folder is removed');
    // The test's service was not the script's to stop, and the script said whose it used.
    assert.match(term.text(), /An account service already answers on 127\.0\.0\.1:8787 \(process \d+: \S*mivo-account-service .*\)\.\s+It was not started by this script/);
    execFileSync('curl', ['-fsS', '-m', '10', 'http://127.0.0.1:8787/api/health'], { stdio: 'ignore' });
  } finally {
    term?.kill();
    await profile.remove();
    tree.remove();
  }
});
