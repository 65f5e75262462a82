// Typing as a person does: X key events (xdotool through XTest, then GTK's input path) into
// the node prompt editor and into a plain textarea of the same page of the real binary, in
// projects of 20 and 5,000 nodes, on a quiet machine, with CPU hogs beside the app, and with
// the page busy in a 1.5 s task as the typing starts (what a loaded machine does to it, made
// repeatable). A burst of keys 45 ms apart, then at once a click on a probe button, which
// records how much of the text its field held when the click came; then keys one at a time.
// Both ends of a key's time are the X server's (xscreen.mjs): its press, and the first change
// of the field's pixels to the picture the field settles on once the key is in.
// Per round: the burst's last key to all of it on screen, the characters missing at the
// click, and each paced key's press to its character on screen. Ratios to the first size and
// prompt editor / textarea.
//   scripts/sandbox.sh bash scripts/with-account-service.sh node bench/typing/xkeys.bench.mjs
//   BENCH_SIZES=20,5000 BENCH_ROUNDS=4 BENCH_KEYS=12 BENCH_HOGS=<cores> BENCH_DELAY_MS=45 BENCH_TEXT=<what to type>
//   BENCH_PHASES=quiet,loaded,busy page BENCH_JSON=<file> (appends the figures as a JSON line)
//   BENCH_BEFORE=/path/to/old/build/mivo (that build first, in the same run)
import { execFileSync, spawn } from 'node:child_process';
import { appendFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');
const [buildLabel, buildBinary] = (await import(join(root, 'bench/typing/builds.mjs'))).beforeBuildFirst(import.meta.url);
const buildName = `${buildLabel} (${buildBinary})`;
const { makeProfile, sleep, startDesktop, until } = await import(join(root, 'tests/desktop/support/desktop.mjs'));
const { seedTypingProject } = await import(join(root, 'bench/typing/seed.mjs'));
const { burstToScreen, median, pacedKeys, quantile, rootRect, steadyCaret, watchScreen } = await import(join(root, 'bench/typing/xscreen.mjs'));

const sizes = (process.env.BENCH_SIZES ?? '20,5000').split(',').map(Number);
const rounds = Number(process.env.BENCH_ROUNDS ?? 4);
const keys = Number(process.env.BENCH_KEYS ?? 12);
const hogs = Number(process.env.BENCH_HOGS ?? cpus().length);
const gapMs = Number(process.env.BENCH_DELAY_MS ?? 45);
const text = process.env.BENCH_TEXT ?? 'a red lighthouse by the sea at dusk';
const phases = (process.env.BENCH_PHASES ?? 'quiet,loaded,busy page').split(',');

// The textarea and the probe button, fixed over the canvas and opaque (a selected node's edges move
// beneath); the button notes its field's text at its press.
const setup = `
  if (!window.__typing) {
    const rec = { queued: [], handler: [], start: 0 };
    addEventListener('keydown', (e) => rec.queued.push(performance.now() - e.timeStamp), true);
    addEventListener('input', () => { rec.start = performance.now(); }, true);
    addEventListener('input', () => rec.handler.push(performance.now() - rec.start), false);
    window.__typing = rec;
  }
  const area = document.getElementById('bench-textarea') ?? document.createElement('textarea');
  area.id = 'bench-textarea';
  area.style.cssText = 'position:fixed;left:90px;top:70px;width:300px;height:80px;z-index:99999;font-size:14px;background:#fff;color:#000';
  document.body.appendChild(area);
  const probe = document.getElementById('bench-probe') ?? document.createElement('button');
  probe.id = 'bench-probe';
  probe.textContent = 'probe';
  probe.style.cssText = 'position:fixed;left:400px;top:70px;width:80px;height:40px;z-index:99999;background:#fff;color:#000';
  probe.onmousedown = (e) => { e.preventDefault(); const f = window.__benchField; window.__benchAtClick = f ? (f.value ?? f.textContent).length : -1; };
  document.body.appendChild(probe);
  return null;`;

const length = `const e = document.querySelector(arguments[0]); return ('value' in e ? e.value : e.textContent).length`;
async function typeInto(app, screen, selector, busyPage) {
  await app.script(`const e = document.querySelector(arguments[0]); window.__benchField = e; window.__benchAtClick = null;
    if ('value' in e) e.value = ''; else e.textContent = ''; e.focus(); return null;`, [selector]);
  const [bx, by, bw, bh] = await rootRect(app, '#bench-probe');
  screen.watch(await rootRect(app, selector));
  await sleep(300);
  await app.script('Object.assign(window.__typing, { queued: [], handler: [] }); return null;');
  const holds = (n, what) => until(async () => (await app.script(length, [selector])) >= n, what, 120000)
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await app.script(`const e = document.querySelector(arguments[0]); return [('value' in e ? e.value : e.textContent), document.activeElement === e]`, [selector]))}`); });
  const burst = await burstToScreen(app, screen, text, () => holds(text.length, 'the typed text'), {
    gapMs,
    before: () => busyPage && app.script('setTimeout(() => { const t = performance.now(); while (performance.now() - t < 1500); }, 50); return null;'),
    then: async () => execFileSync('xdotool', ['mousemove', String(bx + Math.round(bw / 2)), String(by + Math.round(bh / 2)), 'click', '1']),
  });
  const atClick = await until(() => app.script('return window.__benchAtClick'), 'the probe click', 60000);
  const rec = await app.script('return { queued: window.__typing.queued.slice(), handler: window.__typing.handler.slice() }');
  let n = text.length;
  const paced = await pacedKeys(app, screen, Array.from({ length: keys }, (_, i) => 'klmnopqrst'[i % 10]), async (key) => {
    execFileSync('xdotool', ['key', key]);
    await holds((n += 1), 'the key in the field');
  }, () => sleep(120));
  return { send: burst.sending, lag: burst.shown, missingAtClick: text.length - atClick, queuedP50: median(rec.queued), queuedP95: quantile(rec.queued, 0.95), handlerP50: median(rec.handler), paced };
}

function startHogs(n) {
  const loop = 'for(;;){}';
  return Array.from({ length: n }, () => spawn(process.execPath, ['-e', loop], { stdio: 'ignore' }));
}

async function run(nodeCount) {
  const profile = await makeProfile();
  const targetId = seedTypingProject(profile, nodeCount);
  steadyCaret(profile);
  const app = await startDesktop({ profile });
  let hogProcs = [];
  let screen;
  try {
    await until(() => app.script('return document.querySelectorAll(\'[data-testid="canvas-node"]\').length > 0'), 'the nodes', 120000);
    const editor = '[data-testid="canvas-node-prompt-input"]';
    await until(async () => {
      if (await app.script(`return !!document.querySelector('${editor}')`)) return true;
      await app.click(`[data-testid="canvas-node"][data-node-id="${targetId}"] [data-testid="canvas-node-box"]`);
      return false;
    }, 'the prompt editor', 30000);
    await app.script(setup);
    screen = await watchScreen(profile.dir);
    const results = {};
    for (const phase of phases) {
      if (phase === 'loaded') hogProcs = startHogs(hogs);
      await sleep(1000);
      const textarea = await typeInto(app, screen, '#bench-textarea', phase === 'busy page');
      await sleep(500);
      results[phase] = { textarea, editor: await typeInto(app, screen, editor, phase === 'busy page') };
      await sleep(500);
      for (const p of hogProcs) p.kill();
      hogProcs = [];
    }
    return results;
  } finally {
    for (const p of hogProcs) p.kill();
    screen?.close();
    await app.close();
    await profile.remove();
  }
}

// A window per size and round, the sizes in turn reversed each round, so that a machine's load
// changing during the run weighs on every size alike.
const results = Object.fromEntries(sizes.map((s) => [s, Object.fromEntries(phases.map((p) => [p, { textarea: [], editor: [] }]))]));
for (let r = 0; r < rounds; r++) {
  for (const size of r % 2 ? [...sizes].reverse() : sizes) {
    const run1 = await run(size);
    for (const phase of phases) for (const w of ['textarea', 'editor']) results[size][phase][w].push(run1[phase][w]);
  }
}
if (process.env.BENCH_JSON) appendFileSync(process.env.BENCH_JSON, `${JSON.stringify({ binary: process.env.MIVO_BINARY ?? join(root, 'build/mivo'), text, gapMs, results })}\n`);

// Burst figures: medians of the rounds; paced keys: over every key of every round.
const figure = (runs, k) => (k === 'pacedP50' ? median(runs.flatMap((x) => x.paced)) : k === 'pacedP95' ? quantile(runs.flatMap((x) => x.paced), 0.95) : median(runs.map((x) => x[k])));
const f = (v) => (Number.isInteger(v) ? String(v) : v.toFixed(1));
console.log(`${buildName}: "${text}" (${text.length} keys) by xdotool ${gapMs} ms apart, then a click, then ${keys} keys one at a time; ${rounds} rounds; loaded = ${hogs} CPU hogs beside the app; busy page = a 1.5 s task in the page as the typing starts; (x) = ratio to ${sizes[0]} nodes; last column = prompt editor / textarea at ${sizes.join(' / ')} nodes`);
console.log(`| figure | phase | ${['textarea', 'prompt editor'].flatMap((w) => sizes.map((s) => `${w} ${s}`)).join(' | ')} | editor / textarea |\n|---|---|${sizes.map(() => '---|---').join('|')}|---|`);
for (const phase of phases) {
  for (const [name, k] of [['sending the burst, first key to last (ms)', 'send'], ["burst's last key to all on screen (ms)", 'lag'], ['characters missing at the click', 'missingAtClick'],
    ['key to character on screen p50 (ms)', 'pacedP50'], ['key to character on screen p95 (ms)', 'pacedP95'],
    ['key event waiting before its keydown p50 (ms)', 'queuedP50'], ['key event waiting before its keydown p95 (ms)', 'queuedP95'], ['input handlers p50 (ms)', 'handlerP50']]) {
    const cells = ['textarea', 'editor'].flatMap((w) => sizes.map((s, i) => {
      const v = figure(results[s][phase][w], k);
      const base = figure(results[sizes[0]][phase][w], k);
      return `${f(v)}${i && base ? ` (${(v / base).toFixed(2)}x)` : ''}`;
    }));
    const ratios = sizes.map((s) => {
      const a = figure(results[s][phase].textarea, k);
      return a ? `${(figure(results[s][phase].editor, k) / a).toFixed(2)}x` : '-';
    });
    console.log(`| ${name} | ${phase} | ${cells.join(' | ')} | ${ratios.join(' / ')} |`);
  }
}
