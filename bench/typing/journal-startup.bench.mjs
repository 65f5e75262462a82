// Start-up of a large project with its recovery journal against start-up of the same project
// without one, in the real window: a 150-board storyboard beside a node of 20,000 Chinese
// characters (each key's journal line is 60 KB), 30 real X keys typed into it, then SIGKILL
// before the project file (written once typing pauses, it is this large) has them, so the next
// run carries the journal the file lacks. Each run starts from a copy of that data folder; the
// baseline copy has the recovery folder removed and project.json holding the same text. Time:
// from the process start to the project shown (hydrated, the typed text in its field).
// Runs alternate; prints the medians and their ratio (journal / none).
// BENCH_LEFT=closed: the session instead ends as a user ends it, closed once project.json holds
// the keys (the journal passed 1 MB meanwhile and was folded into a whole copy): the recovery
// folder as that session left it against none.
//   scripts/sandbox.sh bash scripts/with-account-service.sh node bench/typing/journal-startup.bench.mjs [runs]
import { cpSync, existsSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');
const { makeProfile, sleep, startDesktop, until } = await import(join(root, 'tests/desktop/support/desktop.mjs'));
const { openProject, projectFile, seedProject, storyboardProject } = await import(join(root, 'tests/desktop/support/pacedProject.mjs'));
const { editTyping, field, shownText, typeKey } = await import(join(root, 'tests/desktop/support/typedKeys.mjs'));

const runs = Number(process.argv[2] ?? 4);
const closed = process.env.BENCH_LEFT === 'closed';
const dataOf = (profile) => join(profile.env.XDG_DATA_HOME, 'com.mivo.studio');
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

const seeded = await makeProfile();
const project = storyboardProject(150, 59_000);
project.nodes.find((n) => n.id === 'typing').content = '春眠不觉晓处处闻啼鸟'.repeat(2000);
seedProject(seeded, project);
const app = await openProject(seeded);
let text = await shownText(app);
await editTyping(app);
for (let i = 0; i < 30; i += 1) text = (await typeKey(app, 'abcdefghij'[i % 10], text)).text;
if (closed) {
  await until(() => JSON.parse(readFileSync(projectFile(seeded), 'utf8')).nodes.find((n) => n.id === 'typing')?.content === text, 'project.json holds the keys', 120000);
  if ((await app.close()) !== 0) throw new Error('the session did not end normally');
} else {
  await sleep(300);
  process.kill(app.pid(), 'SIGKILL');
  await app.close();
}

/** Bytes of the recovery journals in the data folder `dir`, and of everything in its recovery folder. */
function journalSize(dir) {
  const scopes = join(dir, 'recovery');
  if (!existsSync(scopes)) return { journal: 0, all: 0 };
  let journal = 0;
  let all = 0;
  for (const scope of readdirSync(scopes)) {
    if (!statSync(join(scopes, scope)).isDirectory()) continue;
    for (const f of readdirSync(join(scopes, scope))) {
      const size = statSync(join(scopes, scope, f)).size;
      all += size;
      if (f.endsWith('.journal')) journal += size;
    }
  }
  return { journal, all };
}

/** A profile holding a copy of the seeded data folder; `bare`: no recovery folder, the typed text in project.json. */
async function copyOf(bare) {
  const profile = await makeProfile();
  cpSync(seeded.dir, profile.dir, { recursive: true });
  // The same account, so its storage scope (and the journal's) is the one the copy holds.
  profile.account = seeded.account;
  if (bare) {
    rmSync(join(dataOf(profile), 'recovery'), { recursive: true, force: true });
    const saved = JSON.parse(readFileSync(projectFile(profile), 'utf8'));
    saved.nodes.find((n) => n.id === 'typing').content = text;
    writeFileSync(projectFile(profile), JSON.stringify(saved));
  }
  return profile;
}

async function timeStart(bare) {
  const profile = await copyOf(bare);
  try {
    const run = await startDesktop({ profile });
    // The page's own clock: from its navigation to the project shown (the check polls, alike for both).
    let ms = 0;
    await until(async () => (ms = await run.script(`return document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"]') && document.querySelector(arguments[0])?.value === arguments[1] ? Math.round(performance.now()) : 0`, [field, text])) > 0, 'the project on screen', 120000);
    await run.close();
    return ms;
  } finally {
    await profile.remove();
  }
}

const carried = journalSize(dataOf(seeded));
console.log(`${closed ? 'closed normally' : 'killed'}: journal carried into the next run ${carried.journal} bytes, recovery folder ${carried.all} bytes`);
const withJournal = [];
const without = [];
for (let i = 0; i < runs; i += 1) {
  // Alternating, the order swapped each round.
  for (const bare of i % 2 ? [true, false] : [false, true]) (bare ? without : withJournal).push(await timeStart(bare));
}
console.log(`start-up with the journal: ${withJournal.join(', ')} ms (median ${median(withJournal)})`);
console.log(`start-up without one:      ${without.join(', ')} ms (median ${median(without)})`);
console.log(`ratio (journal / none): ${(median(withJournal) / median(without)).toFixed(3)}`);
await seeded.remove();
