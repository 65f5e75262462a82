// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// The terminal of scripts/run-app.sh closed right after an edit typed in the window: the script
// ends the app through its close, which saves the edit into project.json, then the display it
// started, and leaves the account service it found (the test's) as it was.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { holdsStill, makeProfile, windowCentre } from './support/desktop.mjs';
import { dataDir, openProject, projectFile, recoveryFileHolds, recoveryFiles, seedProject, storyboardProject } from './support/pacedProject.mjs';
import { typedOnDisk } from './support/saveFaults.mjs';
import { field } from './support/typedKeys.mjs';
import { readsProject, runAppInTerminal, runAppTree, timeLeft, whenBelow } from './support/runApp.mjs';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';

// A key the field took is in the recovery copy within a second or two even on a loaded machine;
// a try with no copy after this span is pressed again.
const TRY_MS = 20_000;

/** What the run's display holds around the presses, for a failure's message: the windows on it and the pointer. */
function displaySays(x11) {
  const ask = (tool, ...args) => {
    try {
      return execFileSync(tool, args, { ...x11, encoding: 'utf8', timeout: 10_000, stdio: ['ignore', 'pipe', 'ignore'] });
    } catch (e) {
      return `(${tool} ${args[0]}: ${e.message.split('\n')[0]})`;
    }
  };
  const windows = ask('xwininfo', '-root', '-children').split('\n').filter((l) => /^\s+0x/.test(l)).map((l) => l.trim()).join('; ');
  return `the windows on the display: ${windows}; the pointer at ${ask('xdotool', 'getmouselocation').trim()}`;
}

/**
 * A double click at [x, y] of `window` puts the field into edit mode, then a key. Pressed again
 * while the recovery copy holds none of the texts the presses may have left (a press the page
 * took before it drew the project, or two presses a loaded machine spaced past the
 * double-click time); each try waits for the copy at every write below recovery/. Answers the
 * text the copy holds and the tries; fails naming them once `left()` is spent.
 */
async function typeIntoField(profile, x11, window, [x, y], left, appLog) {
  const started = Date.now();
  const dir = join(dataDir(profile), 'recovery');
  mkdirSync(dir, { recursive: true });
  let keys = 0;
  while (left() > 0) {
    keys += 1;
    execFileSync('xdotool', ['mousemove', '--window', window, String(x), String(y), 'click', '--repeat', '2', '--delay', '90', '1', 'key', 'x'], { ...x11, timeout: left() });
    // A double press on a field in edit mode selects its text: the key then replaces it.
    const texts = Array.from({ length: keys }, (_, i) => 'x'.repeat(keys - i));
    const typed = await whenBelow(dir, () => texts.find((t) => recoveryFileHolds(profile, t)), Math.min(TRY_MS, left()));
    if (typed) return { typed, tries: keys };
  }
  const held = recoveryFiles(profile).map((f) => relative(dir, f));
  throw new Error(`the typed key in the recovery copy: not within ${Date.now() - started} ms; ${keys} double clicks at ${x},${y} of window 0x${Number(window).toString(16)}, each followed by "x"; ${displaySays(x11)}; the recovery folder holds ${held.length ? held.join(', ') : 'nothing'}; the app said: ${readFileSync(appLog, 'utf8').slice(-2000)}`);
}

// The storyboard is too large for web storage: its recovery copy is a file the test can watch.
test('the terminal closed right after an edit: the app saves it into project.json through its close, and the run ends', { timeout: E2E_TIMEOUT_MS }, async () => {
  const left = timeLeft();
  const profile = await makeProfile();
  const tree = runAppTree();
  let term = null;
  try {
    seedProject(profile, storyboardProject(200, 59_000));
    // Signed in by the harness once; the session stays in the profile. Where the field lies in
    // the window, in X pixels (GDK_SCALE holds for both windows), once the view is applied.
    const harness = await openProject(profile);
    await holdsStill(harness, field, 'the typing field at rest');
    const [x, y] = await windowCentre(harness, field);
    assert.equal(await harness.close(), 0);

    const read = readsProject(dirname(projectFile(profile)), left());
    term = runAppInTerminal(tree, profile, null, left);
    const [, xauthority, display] = await term.shows(/To look at it: XAUTHORITY=(\S+) import -window root -display (\S+) /);
    const [, runDir] = /^(.*)\/Xauthority$/.exec(xauthority);
    const app = Number((await term.shows(/Mivo runs as process (\d+)/))[1]);
    await read;
    const x11 = { env: { ...process.env, DISPLAY: display, XAUTHORITY: xauthority } };
    // Its page runs in the app's window, shown before the page was loaded.
    let window;
    try {
      window = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(app)], { ...x11, encoding: 'utf8', timeout: left() }).trim().split('\n')[0];
    } catch (e) {
      throw new Error(`a shown window of process ${app} on ${display}: none (${e.message.split('\n')[0]})`);
    }
    // The close below has its share of the time left.
    const { typed, tries } = await typeIntoField(profile, x11, window, [x, y], () => left() - 90_000, tree.appLog);
    const since = Date.now();
    term.close();
    const at = await term.allEnded(Math.min(90_000, left()));
    console.log(`"${typed}" in the recovery copy after ${tries} ${tries === 1 ? 'try' : 'tries'}; everything ended ${at - since} ms after the terminal closed`);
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
