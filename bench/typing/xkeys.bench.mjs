// Typing as a person does: X key events (xdotool through XTest, then GTK's input path) into
// the node prompt editor and into a plain textarea of the same page of the real binary, on
// a quiet machine, with CPU hogs beside the app, and with the page busy in a 1.5 s task as
// the typing starts (what a loaded machine does to it, made repeatable). Right after the last key a click lands
// on a probe button, which records how much of the text its field held when the click came.
// Per round: last key sent to all text shown, and the characters missing at the click.
// Ratios: prompt editor / textarea of the same phase.
//   scripts/sandbox.sh bash scripts/with-account-service.sh node bench/typing/xkeys.bench.mjs
//   BENCH_NODES=200 BENCH_ROUNDS=3 BENCH_HOGS=<cores> BENCH_DELAY_MS=25 BENCH_TEXT=<what to type> BENCH_PHASES=quiet,loaded,busy page
import { execFileSync, spawn } from 'node:child_process';
import { cpus } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');
const { makeProfile, sleep, startDesktop, until } = await import(join(root, 'tests/desktop/support/desktop.mjs'));
const { seedTypingProject } = await import(join(root, 'bench/typing/seed.mjs'));

const nodeCount = Number(process.env.BENCH_NODES ?? 200);
const rounds = Number(process.env.BENCH_ROUNDS ?? 3);
const hogs = Number(process.env.BENCH_HOGS ?? cpus().length);
const delayMs = Number(process.env.BENCH_DELAY_MS ?? 25);
const text = process.env.BENCH_TEXT ?? 'a red lighthouse by the sea at dusk';
const phases = (process.env.BENCH_PHASES ?? 'quiet,loaded,busy page').split(',');

// The textarea and the probe button, fixed over the canvas; the button notes its field's text at its press.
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
  area.style.cssText = 'position:fixed;left:90px;top:70px;width:300px;height:80px;z-index:99999;font-size:14px';
  document.body.appendChild(area);
  const probe = document.getElementById('bench-probe') ?? document.createElement('button');
  probe.id = 'bench-probe';
  probe.textContent = 'probe';
  probe.style.cssText = 'position:fixed;left:400px;top:70px;width:80px;height:40px;z-index:99999';
  probe.onmousedown = (e) => { e.preventDefault(); const f = window.__benchField; window.__benchAtClick = f ? (f.value ?? f.textContent).length : -1; };
  document.body.appendChild(probe);
  return null;`;

async function typeInto(app, selector, dpr, busyPage) {
  await app.script(`const e = document.querySelector(arguments[0]); window.__benchField = e; window.__benchAtClick = null;
    if ('value' in e) e.value = ''; else e.textContent = ''; e.focus(); return null;`, [selector]);
  const [bx, by] = await app.script(`const r = document.getElementById('bench-probe').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]`);
  await sleep(300);
  await app.script('Object.assign(window.__typing, { queued: [], handler: [] }); return null;');
  if (busyPage) await app.script('setTimeout(() => { const t = performance.now(); while (performance.now() - t < 1500); }, 50); return null;');
  const t0 = Date.now();
  execFileSync('xdotool', ['type', '--delay', String(delayMs), text]);
  const sent = Date.now();
  execFileSync('xdotool', ['mousemove', String(Math.round(bx * dpr)), String(Math.round(by * dpr)), 'click', '1']);
  const len = `const e = document.querySelector(arguments[0]); return ('value' in e ? e.value : e.textContent).length`;
  await until(async () => (await app.script(len, [selector])) >= text.length, 'the typed text', 120000)
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await app.script(`const e = document.querySelector(arguments[0]); return [('value' in e ? e.value : e.textContent), document.activeElement === e]`, [selector]))}`); });
  const shown = Date.now();
  const atClick = await until(() => app.script('return window.__benchAtClick'), 'the probe click', 60000);
  const rec = await app.script('return { queued: window.__typing.queued.slice(), handler: window.__typing.handler.slice() }');
  return { send: sent - t0, lag: shown - sent, missingAtClick: text.length - atClick, queuedP50: median(rec.queued), queuedP95: quantile(rec.queued, 0.95), handlerP50: median(rec.handler) };
}

function startHogs(n) {
  const loop = 'for(;;){}';
  return Array.from({ length: n }, () => spawn(process.execPath, ['-e', loop], { stdio: 'ignore' }));
}

const quantile = (l, q) => {
  const s = [...l].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN;
};
const median = (l) => quantile(l, 0.5);

const profile = await makeProfile();
const targetId = seedTypingProject(profile, nodeCount);
const app = await startDesktop({ profile });
let hogProcs = [];
try {
  await until(() => app.script('return document.querySelectorAll(\'[data-testid="canvas-node"]\').length > 0'), 'the nodes', 120000);
  const dpr = await app.script('return devicePixelRatio');
  const editor = '[data-testid="canvas-node-prompt-input"]';
  await until(async () => {
    if (await app.script(`return !!document.querySelector('${editor}')`)) return true;
    await app.click(`[data-testid="canvas-node"][data-node-id="${targetId}"] [data-testid="canvas-node-box"]`);
    return false;
  }, 'the prompt editor', 30000);
  await app.script(setup);
  const results = {};
  for (const phase of phases) {
    if (phase === 'loaded') hogProcs = startHogs(hogs);
    await sleep(1000);
    results[phase] = { textarea: [], editor: [] };
    for (let r = 0; r < rounds; r++) {
      results[phase].textarea.push(await typeInto(app, '#bench-textarea', dpr, phase === 'busy page'));
      await sleep(500);
      results[phase].editor.push(await typeInto(app, editor, dpr, phase === 'busy page'));
      await sleep(500);
    }
    for (const p of hogProcs) p.kill();
    hogProcs = [];
  }
  console.log(`${nodeCount} nodes, "${text}" (${text.length} keys) by xdotool ${delayMs} ms apart, then a click; ${rounds} rounds (medians); loaded = ${hogs} CPU hogs beside the app; busy page = a 1.5 s task in the page as the typing starts; ratio = prompt editor / textarea of the same phase`);
  console.log('| figure | phase | textarea | prompt editor | ratio |\n|---|---|---|---|---|');
  for (const phase of phases) {
    for (const [name, k] of [['sending the keys (ms)', 'send'], ['last key sent to all text shown (ms)', 'lag'], ['characters missing at the click', 'missingAtClick'],
      ['key event waiting before its keydown p50 (ms)', 'queuedP50'], ['key event waiting before its keydown p95 (ms)', 'queuedP95'], ['input handlers p50 (ms)', 'handlerP50']]) {
      const a = median(results[phase].textarea.map((x) => x[k]));
      const b = median(results[phase].editor.map((x) => x[k]));
      const f = (v) => (Number.isInteger(v) ? String(v) : v.toFixed(1));
      console.log(`| ${name} | ${phase} | ${f(a)} | ${f(b)} | ${a ? (b / a).toFixed(2) + 'x' : '-'} |`);
    }
  }
} finally {
  for (const p of hogProcs) p.kill();
  await app.close();
  await profile.remove();
}
