// Typing in the real window: the node prompt editor beside a plain textarea in the same
// page of the real binary (WebKitGTK, driven by WebKitWebDriver like tests/desktop).
// Keys go through the driver's key actions, one every 22 ms (about 45 keys a second);
// per key: keydown to the next animation frame after its input event, and the time the
// input handlers took; per run: last key sent to the whole text shown. Prints each figure
// with its ratio to the textarea of the same run.
//   scripts/sandbox.sh bash scripts/with-account-service.sh node bench/typing/typing.bench.mjs
//   BENCH_NODES=5000 BENCH_KEYS=54 BENCH_ROUNDS=3
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');
const { makeProfile, setWindowSize, sleep, startDesktop, until } = await import(join(root, 'tests/desktop/support/desktop.mjs'));
const { seedTypingProject } = await import(join(root, 'bench/typing/seed.mjs'));

const nodeCount = Number(process.env.BENCH_NODES ?? 200);
const keys = Number(process.env.BENCH_KEYS ?? 54);
const rounds = Number(process.env.BENCH_ROUNDS ?? 3);
const gapMs = 22;

// Per key: keydown time stamp to the next frame after the input event, and the input
// handlers' own time (a capturing listener first, a bubbling one on window last).
const probe = `
  if (!window.__typing) {
    const rec = { key: 0, toPaint: [], handler: [], queued: [], frames: [], last: 0, start: 0 };
    addEventListener('keydown', (e) => { rec.key = e.timeStamp; rec.queued.push(performance.now() - e.timeStamp); }, true);
    const tick = (t) => { if (rec.last) rec.frames.push(t - rec.last); rec.last = t; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    addEventListener('input', () => { rec.start = performance.now(); }, true);
    addEventListener('input', () => {
      const t0 = rec.key;
      rec.handler.push(performance.now() - rec.start);
      requestAnimationFrame(() => rec.toPaint.push(performance.now() - t0));
    }, false);
    window.__typing = rec;
  }
  const area = document.getElementById('bench-textarea') ?? document.createElement('textarea');
  area.id = 'bench-textarea';
  area.style.cssText = 'position:fixed;left:12px;top:60px;width:300px;height:90px;z-index:99999;font-size:14px;line-height:1.58';
  document.body.appendChild(area);
  return null;`;

const quantile = (list, q) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN;
};
const median = (list) => quantile(list, 0.5);

async function type(app, selector, textOf) {
  await app.script(`const e = document.querySelector(arguments[0]); e.focus();
    const s = getSelection(); s.selectAllChildren(e); s.collapseToEnd(); return null;`, [selector]);
  await app.click(selector);
  const before = (await app.script(textOf)).length;
  await app.script('Object.assign(window.__typing, { toPaint: [], handler: [], queued: [], frames: [], last: 0 }); return null;');
  const word = 'abcdefghij';
  const actions = [];
  for (let i = 0; i < keys; i++) {
    const ch = word[i % word.length];
    actions.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch }, { type: 'pause', duration: gapMs });
  }
  const t0 = Date.now();
  await app.wd('POST', `/session/${app.sessionId}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
  const sent = Date.now();
  await until(async () => (await app.script(textOf)).length >= before + keys, 'the typed text', 60000);
  await app.asyncScript('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));');
  const shown = Date.now();
  await app.wd('DELETE', `/session/${app.sessionId}/actions`);
  const rec = await app.script('const r = window.__typing; return { toPaint: r.toPaint.slice(), handler: r.handler.slice(), queued: r.queued.slice(), frames: r.frames.slice() };');
  return { send: sent - t0, lag: shown - sent, all: shown - t0, toPaintP50: median(rec.toPaint), toPaintP95: quantile(rec.toPaint, 0.95), handlerP50: median(rec.handler), queuedP50: median(rec.queued), frameP50: median(rec.frames), frameP95: quantile(rec.frames, 0.95), keysSeen: rec.toPaint.length };
}

const profile = await makeProfile();
const targetId = seedTypingProject(profile, nodeCount);
const app = await startDesktop({ profile, url: 'mivo://app/index.html?canvas-stats=1' });
try {
  await setWindowSize(app, 1440, 900);
  await until(() => app.script('return document.querySelectorAll(\'[data-testid="canvas-node"]\').length > 0'), 'the nodes', 120000);
  // Selected alone, the node shows its prompt bar.
  const press = `const box = document.querySelector('[data-testid="canvas-node"][data-node-id="${targetId}"] [data-testid="canvas-node-box"]') ?? document.querySelector('[data-testid="canvas-node"][data-node-type="image"] [data-testid="canvas-node-box"]');
    const r = box.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;
    for (const t of ['mousedown', 'mouseup', 'click']) box.dispatchEvent(new MouseEvent(t, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, view: window }));
    return null;`;
  await app.script(press);
  const editor = '[data-testid="canvas-node-prompt-input"]';
  await until(() => app.script(`return !!document.querySelector('${editor}')`), 'the prompt editor', 30000);
  await app.script(probe);
  await sleep(1500);
  const editorText = `return document.querySelector('${editor}').textContent`;
  const areaText = 'return document.getElementById("bench-textarea").value';
  const results = { editor: [], textarea: [] };
  for (let r = 0; r < rounds; r++) {
    results.textarea.push(await type(app, '#bench-textarea', areaText));
    await sleep(800);
    const renders0 = await app.script('return window.__mivoCanvasStats ? window.__mivoCanvasStats.nodeRenders : -1');
    const e = await type(app, editor, editorText);
    e.nodeRenders = (await app.script('return window.__mivoCanvasStats ? window.__mivoCanvasStats.nodeRenders : -1')) - renders0;
    results.editor.push(e);
    await sleep(800);
  }
  const med = (side, k) => median(results[side].map((x) => x[k]));
  console.log(`${nodeCount} nodes, ${keys} keys ${gapMs} ms apart, ${rounds} rounds (medians); ratio = prompt editor / textarea of the same run`);
  const rows = [
    ['key to next frame p50 (ms)', 'toPaintP50'],
    ['key to next frame p95 (ms)', 'toPaintP95'],
    ['input handlers p50 (ms)', 'handlerP50'],
    ['key event waiting before its keydown p50 (ms)', 'queuedP50'],
    ['frame interval while typing p50 (ms)', 'frameP50'],
    ['frame interval while typing p95 (ms)', 'frameP95'],
    ['sending the keys (ms)', 'send'],
    ['last key sent to all text shown (ms)', 'lag'],
    ['first key to all text shown (ms)', 'all'],
  ];
  console.log('| figure | textarea | prompt editor | ratio |\n|---|---|---|---|');
  for (const [name, k] of rows) {
    const a = med('textarea', k), b = med('editor', k);
    console.log(`| ${name} | ${a.toFixed(1)} | ${b.toFixed(1)} | ${(b / a).toFixed(2)}x |`);
  }
  console.log(`| node-view renders while typing | - | ${med('editor', 'nodeRenders')} | - |`);
} finally {
  await app.close();
  await profile.remove();
}
