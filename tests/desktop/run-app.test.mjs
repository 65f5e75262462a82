// scripts/run-app.sh in a real terminal on a machine without a display: every way the README
// names to stop it ends the app through its own close, then the virtual display and the account
// service it started, and removes its run folder; a closed terminal, where every write to it
// fails, included. Two runs side by side share one service, say whose it is, and the first to
// end leaves it to the other.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { makeProfile } from './support/desktop.mjs';
import { ownNetwork, pageRuns, runAppInTerminal, runAppTree, timeLeft } from './support/runApp.mjs';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';

// The app gives its page 30 s to save; the rest ends in a second or two.
const END_MS = 90_000;
/** The wait for an end: END_MS, or what is left of the test's time. */
const endWithin = (left) => Math.min(END_MS, left());

/** Starts run-app.sh and answers what it printed of itself once the app runs. */
async function started(term) {
  const [, runDir] = await term.shows(/XAUTHORITY=(\/tmp\/mivo-run-[^/]+)\/Xauthority/);
  const [, app, script] = (await term.shows(/Mivo runs as process (\d+)\. .* kill (\d+) \(this script\)/)).map(Number);
  return { runDir, app, script };
}

/** Waits for the end of everything the run started; answers the time it took and what the app said. */
async function endedAll(term, tree, since, left) {
  const at = await term.allEnded(endWithin(left));
  return { ms: at - since, said: readFileSync(tree.appLog, 'utf8') };
}

const stops = [
  ['the terminal closed', (term) => term.close()],
  ['Ctrl+C in the terminal', (term) => term.type('03')],
  ['kill of the script', (term, run) => process.kill(run.script, 'SIGTERM')],
  ['SIGHUP with the terminal open', (term, run) => process.kill(run.script, 'SIGHUP')],
  ['kill of the app', (term, run) => process.kill(run.app, 'SIGTERM')],
];

for (const [how, stop] of stops) {
  test(`${how} ends the app through its close, then its display and the service it started, and removes the run folder`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const left = timeLeft();
    const tree = runAppTree();
    const profile = await makeProfile();
    const network = await ownNetwork();
    const term = runAppInTerminal(tree, profile, network, left);
    try {
      const page = pageRuns(profile, left());
      await term.shows(/account service started/);
      const run = await started(term);
      await page;
      const since = Date.now();
      stop(term, run);
      const { ms, said } = await endedAll(term, tree, since, left);
      console.log(`${how}: everything ended ${ms} ms after the stop`);
      assert.match(said, /mivo: the window closed \d+ ms after SIGTERM/, `the app's close; it said: ${said}`);
      assert.doesNotMatch(said, /did not close the window/);
      assert.equal(existsSync(run.runDir), false, 'the run folder is removed');
      assert.equal(term.ended.get(run.script)?.status, { 'the terminal closed': 129, 'Ctrl+C in the terminal': 130, 'kill of the script': 143, 'SIGHUP with the terminal open': 129, 'kill of the app': 0 }[how]);
      if (how !== 'the terminal closed') assert.match(term.text(), /Mivo ended \(status 0\)\./);
    } finally {
      term.kill();
      network.end();
      await profile.remove();
      tree.remove();
    }
  });
}

test('two runs started at once share one service and say whose it is; the first to end leaves it to the other', { timeout: E2E_TIMEOUT_MS }, async () => {
  const left = timeLeft();
  const trees = [runAppTree(), runAppTree()];
  const profiles = [await makeProfile(), await makeProfile()];
  const network = await ownNetwork();
  const terms = trees.map((tree, i) => runAppInTerminal(tree, profiles[i], network, left));
  try {
    const runs = await Promise.all(terms.map(started));
    await Promise.all(profiles.map((p) => pageRuns(p, left())));
    const first = terms.findIndex((t) => /account service started/.test(t.text()));
    assert.ok(first >= 0, 'one of them started the service');
    const second = 1 - first;
    assert.doesNotMatch(terms[second].text(), /account service started/);
    assert.ok(terms[second].text().includes(`The account service on 127.0.0.1:8787 is already running: process ${runs[first].script} of scripts/run-app.sh started it from ${trees[first].dir}, with its accounts in ${profiles[first].env.XDG_DATA_HOME}/com.mivo.studio/account-service`), terms[second].text());
    // The run that started it ends first: its app and display end, the service stays for the other.
    terms[first].type('03');
    await terms[first].shows(new RegExp(`The account service goes on for the Mivo run of process ${runs[second].script} `));
    await terms[first].endOf(runs[first].script, endWithin(left));
    // The app's page processes end a moment after the app.
    const appAndDisplay = ([, name]) => /^(mivo|Xvfb|WebKit)/.test(name) && name !== 'mivo-account-se';
    for (const [pid] of (await terms[first].list()).filter(appAndDisplay)) await terms[first].endOf(pid, endWithin(left));
    const runsOn = (await terms[first].list()).map(([, name]) => name);
    assert.ok(runsOn.includes('mivo-account-se'), `the service runs on: ${runsOn}`);
    execFileSync(network.enter[0], [...network.enter.slice(1), 'curl', '-fsS', '-m', '10', 'http://127.0.0.1:8787/api/health'], { stdio: 'ignore' });
    // The second run's end ends it.
    const since = Date.now();
    terms[second].type('03');
    await terms[second].allEnded(endWithin(left));
    await terms[first].allEnded(endWithin(left));
    console.log(`the service ended with the second run, ${Date.now() - since} ms after its Ctrl+C`);
  } finally {
    for (const t of terms) t.kill();
    network.end();
    for (const p of profiles) await p.remove();
    for (const t of trees) t.remove();
  }
});
