// What a typed key costs the page's web process in CPU time, in the real window with real X
// keys (xdotool, through GTK's input path) into a text node of a 20-node and a 5,000-node
// project: 24 keys 250 ms apart, then a 30-key burst at 45 ms, each from before its first key
// until 500 ms after the screen showed its last (the X server's clock, xscreen.mjs). Read from /proc per thread of
// the web process (its main thread, the compositor, the GL rasteriser's threads, the paint
// workers), so a loaded machine stretches these figures far less than the wall-clock ones
// of save.bench.mjs. Rounds alternate the builds and the sizes' order; medians of the rounds are printed.
//   scripts/sandbox.sh bash scripts/with-account-service.sh node bench/typing/cpu.bench.mjs
//   BENCH_BEFORE=/path/to/old/build/mivo BENCH_ROUNDS=4 BENCH_SIZES=20,5000
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');
const sizes = (process.env.BENCH_SIZES ?? '20,5000').split(',');

if (!process.env.BENCH_CHILD) {
  // One binary per process (the harness reads it at import): each round runs a child per build.
  const builds = [...(process.env.BENCH_BEFORE ? [['before', process.env.BENCH_BEFORE]] : []), ['after', process.env.MIVO_BINARY ?? join(root, 'build/mivo')]];
  const rounds = Number(process.env.BENCH_ROUNDS ?? 4);
  const all = {};
  for (let r = 0; r < rounds; r += 1) {
    for (const [name, binary] of r % 2 ? [...builds].reverse() : builds) {
      const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
      // The sizes' order reversed each round too, so that a change of the machine's load weighs on both alike.
      const order = (r % 2 ? [...sizes].reverse() : sizes).join(',');
      const out = execFileSync(process.execPath, [fileURLToPath(import.meta.url)], { env: { ...process.env, BENCH_CHILD: '1', BENCH_SIZES: order, MIVO_BINARY: binary }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
      const res = JSON.parse(out.trim().split('\n').at(-1));
      console.error(`round ${r + 1} ${name} (load ${load}): ${JSON.stringify(res)}`);
      for (const [size, figures] of Object.entries(res)) for (const [k, v] of Object.entries(figures)) ((all[name] ??= {})[size] ??= {})[k] = [...(all[name]?.[size]?.[k] ?? []), v];
    }
  }
  const median = (l) => [...l].sort((a, b) => a - b)[Math.floor(l.length / 2)];
  const keys = Object.keys(all.after[sizes[0]]);
  console.log(`| figure (ms of CPU per key unless said, median of ${rounds}) | ${builds.map(([n]) => sizes.map((s) => `${n} ${s}`).join(' | ')).join(' | ')} |`);
  console.log(`|---|${builds.flatMap(() => sizes.map(() => '---')).join('|')}|`);
  for (const k of keys) {
    const cells = builds.flatMap(([n]) => sizes.map((s, i) => {
      const v = median(all[n][s][k]);
      const b = median(all[n][sizes[0]][k]);
      return `${v.toFixed(1)}${i && b ? ` (${(v / b).toFixed(2)}x)` : ''}`;
    }));
    console.log(`| ${k} | ${cells.join(' | ')} |`);
  }
  process.exit(0);
}

const { makeProfile, sleep, until } = await import(join(root, 'tests/desktop/support/desktop.mjs'));
const { gridProject, openProject, seedProject } = await import(join(root, 'tests/desktop/support/pacedProject.mjs'));
const { burstToScreen, now, rootRect, steadyCaret, watchScreen } = await import(join(root, 'bench/typing/xscreen.mjs'));
const field = 'textarea[data-node-id="typing"]';
const stat = (path) => readFileSync(path, 'utf8').split(') ')[1].split(' ');
const children = (pid) => readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
  try {
    return stat(`/proc/${p}/stat`)[1] === String(pid);
  } catch {
    return false;
  }
});
const webProcess = (pid) => children(pid).find((p) => readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces'));
// CPU ms per thread kind (names without their trailing numbers).
function threads(pid) {
  const out = {};
  for (const t of readdirSync(`/proc/${pid}/task`)) {
    try {
      const kind = readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim().replace(/[-\d]+$/, '');
      const f = stat(`/proc/${pid}/task/${t}/stat`);
      out[kind] = (out[kind] ?? 0) + (Number(f[11]) + Number(f[12])) * (1000 / 100);
    } catch {
      /* a thread that ended */
    }
  }
  return out;
}
const groups = { 'web process, all threads': () => true, 'its main thread': (k) => k === 'WebKitWebProces', compositor: (k) => /Compositor/.test(k), 'GL rasteriser (llvmpipe)': (k) => /llvmpipe/.test(k), 'paint workers': (k) => /Skia/.test(k) };
const per = (a, b, n) => Object.fromEntries(Object.entries(groups).map(([g, f]) => [g, Object.keys(b).filter(f).reduce((s, k) => s + b[k] - (a[k] ?? 0), 0) / n]));

const results = {};
for (const size of sizes) {
  const profile = await makeProfile();
  try {
    seedProject(profile, gridProject(Number(size)));
    steadyCaret(profile);
    const app = await openProject(profile);
    const screen = await watchScreen(profile.dir);
    const box = await rootRect(app, field);
    const [x, y] = [box[0] + Math.round(box[2] / 2), box[1] + Math.round(box[3] / 2)];
    execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '--repeat', '2', '--delay', '90', '1']);
    await until(() => app.script(`const el = document.querySelector(arguments[0]); return !el.readOnly && document.activeElement === el`, [field]), 'edit mode');
    screen.watch(box);
    await sleep(1500);
    const web = webProcess(await app.pid());
    const holds = (typed) => until(async () => (await app.script('return document.querySelector(arguments[0]).value', [field])) === typed, 'the keys on screen', 120000);
    // Everything the process spends from before the first key until 500 ms after the screen showed the last.
    const spent = async (c0, shownAt, count) => {
      await sleep(Math.max(0, shownAt + 500 - now()));
      return per(c0, threads(web), count);
    };
    let typed = '';
    await screen.settled(app);
    const mark = screen.keys.length;
    const c0 = threads(web);
    for (let i = 0; i < 24; i += 1) {
      typed += 'abcdefghij'[i % 10];
      execFileSync('xdotool', ['key', typed.at(-1)]);
      await sleep(250);
    }
    await holds(typed);
    const lastPaced = screen.pressesSince(mark, 24).at(-1);
    const pacedAt = screen.shownAt(await screen.settled(app), lastPaced);
    const paced = await spent(c0, pacedAt, 24);
    const burst = 'klmnopqrst'.repeat(3);
    let c1;
    const burstRun = await burstToScreen(app, screen, burst, () => holds(typed + burst), { before: async () => { c1 = threads(web); } });
    const burstUsed = await spent(c1, burstRun.at, 30);
    screen.close();
    results[size] = {
      ...Object.fromEntries(Object.entries(paced).map(([g, v]) => [`paced key: ${g}`, v])),
      ...Object.fromEntries(Object.entries(burstUsed).map(([g, v]) => [`burst key: ${g}`, v])),
      'paced keys: last key to all on screen (ms, wall clock)': pacedAt - lastPaced,
      'burst: last key to all on screen (ms, wall clock)': burstRun.shown,
    };
    await app.close();
  } finally {
    await profile.remove();
  }
}
console.log(JSON.stringify(results));
