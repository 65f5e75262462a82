// Type and click at once, as a person does on a loaded machine: real X keys into a node's
// prompt editor and 生成 clicked right after the last key, then an address typed into the
// relay settings, a click on the key field and the key typed, with CPU hogs beside the app.
// Counts the runs whose prompt at the service differs from the editor's text and the
// relay entries whose fields differ from what was typed, per GDK_SCALE and ending of the
// typing. Keys 40 ms apart. Endings: "plain"; "busy last" (the page spends 1.5 s on the last
// key's keydown); "busy rolled" (1.5 s on the second-last key's, the two keys before it still
// held down, the pointer already on what is clicked).
//   scripts/sandbox.sh bash scripts/with-account-service.sh node bench/typing/typed-runs.bench.mjs
//   BENCH_RUNS=10 BENCH_RELAY_RUNS=5 BENCH_HOGS=8 BENCH_SCALES=1,2 BENCH_ENDINGS=plain,busy last,busy rolled
//   BENCH_BEFORE=/path/to/old/build/mivo (that build first, in the same run)
import { execFileSync, spawn } from 'node:child_process';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');
const [buildLabel, buildBinary] = (await import(join(root, 'bench/typing/builds.mjs'))).beforeBuildFirst(import.meta.url);
const buildName = `${buildLabel} (${buildBinary})`;
const { makeProfile, sleep, startDesktop, until } = await import(join(root, 'tests/desktop/support/desktop.mjs'));
const { seedOneNode } = await import(join(root, 'tests/desktop/support/oneNode.mjs'));
const { busyOnKey, typeRolling } = await import(join(root, 'tests/desktop/support/typedKeys.mjs'));
const { accountService } = await import(join(root, 'frontend/e2e/support/accountService.mjs'));

const runs = Number(process.env.BENCH_RUNS ?? 10);
const relayRunCount = Number(process.env.BENCH_RELAY_RUNS ?? 5);
const hogCount = Number(process.env.BENCH_HOGS ?? 8);
const scales = (process.env.BENCH_SCALES ?? '1,2').split(',');
const endings = (process.env.BENCH_ENDINGS ?? 'plain,busy last,busy rolled').split(',');
// Types `text` into the field at `field` the way `ending` says, then clicks at `[cx, cy]`.
async function typeThenClick(app, ending, field, text, [cx, cy]) {
  if (ending === 'busy rolled') {
    x('mousemove', cx, cy);
    await busyOnKey(app, field, text, 2);
    typeRolling(text);
    x('click', 1);
    return;
  }
  if (ending === 'busy last') await busyOnKey(app, field, text, 1);
  x('type', '--delay', 40, text);
  x('mousemove', cx, cy, 'click', 1);
}
const x = (...args) => execFileSync('xdotool', args.map(String));
// The service's test control, again on a dropped keep-alive connection (a loaded machine).
const imageRequests = async (service, token) => {
  for (let i = 0; ; i++) {
    try {
      return (await service.mediaInputs({ token })).filter((r) => r.path.includes('/images/'));
    } catch (e) {
      if (i >= 5) throw e;
      await sleep(200);
    }
  }
};

// The service's test control keeps an account's last 20 requests: past them a new request
// shows as a new last one, not as a longer list (the 21st run of an account looked lost).
const newRequest = (before, list) =>
  list.length > before.length || (list.length && JSON.stringify(list.at(-1)) !== JSON.stringify(before.at(-1))) ? list.at(-1) : null;

async function centre(app, css) {
  return app.script(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round((r.left + r.width / 2) * devicePixelRatio), Math.round((r.top + r.height / 2) * devicePixelRatio)]`, [css]);
}

async function promptRuns(scale, service, ending) {
  const profile = await makeProfile();
  profile.account = await service.register();
  seedOneNode(profile, { id: 'pic', type: 'image', x: 0, y: -120, width: 240, height: 160 });
  const app = await startDesktop({ profile, env: { GDK_SCALE: scale } });
  const editor = '[data-testid="canvas-node-prompt-input"]';
  const out = { differ: 0, runs: 0, samples: [] };
  try {
    for (let i = 0; i < runs; i++) {
      await until(async () => {
        if (await app.script(`return !!document.querySelector(arguments[0]) && !document.querySelector('[data-testid="canvas-node-generate"]')?.disabled`, [editor])) return true;
        await app.click('[data-testid="canvas-node"][data-node-id="pic"] [data-testid="canvas-node-box"]');
        return false;
      }, "the node's prompt editor, ready to run", 300000);
      const [ex, ey] = await centre(app, editor);
      const [gx, gy] = await centre(app, '[data-testid="canvas-node-generate"]');
      x('mousemove', ex, ey, 'click', 1);
      await until(() => app.script(`return document.activeElement === document.querySelector(arguments[0])`, [editor]), 'the editor focused');
      x('key', 'ctrl+a', 'BackSpace');
      await until(() => app.script(`return document.querySelector(arguments[0]).textContent === ''`, [editor]), 'the editor empty');
      // 58 characters.
      const typed = `run ${i}: a lantern over still water at night, from the shore`;
      const before = await imageRequests(service, profile.account.token);
      await typeThenClick(app, ending, editor, typed, [gx, gy]);
      const sent = await until(async () => {
        const list = await imageRequests(service, profile.account.token);
        return newRequest(before, list);
      }, 'the image request at the service', 300000);
      // The bar may close as the run starts; the node keeps the prompt.
      const shown = await until(() => app.script(`const e = document.querySelector(arguments[0]); if (e) return e.textContent;
        const n = window.__MIVO_TEST__?.nodes?.().find?.((x) => x.id === 'pic'); return n ? n.promptText : null;`, [editor]).then((v) => v ?? typed), 'the prompt shown');
      out.runs += 1;
      console.log(`scale ${scale} ${ending} run ${i}: ${sent.prompt === typed && shown === typed ? 'same' : `DIFFERS ${JSON.stringify([sent.prompt, shown])}`}`);
      if (sent.prompt !== shown || shown !== typed) {
        out.differ += 1;
        out.samples.push({ typed, sent: sent.prompt, shown });
      }
      await sleep(900); // past the double-run guard
    }
    await app.close();
  } finally {
    await profile.remove();
  }
  return out;
}

async function relayRuns(scale, ending) {
  const profile = await makeProfile();
  seedOneNode(profile, { id: 't', type: 'text', x: 0, y: 0, content: '' });
  const app = await startDesktop({ profile, env: { GDK_SCALE: scale } });
  const page = (body) => app.script(`const q = (x) => document.querySelector(x); ${body}`);
  const out = { differ: 0, runs: 0, samples: [] };
  try {
    await until(() => page(`return !!q('[data-testid="canvas-stage"][data-hydrated="true"]')`), 'the workspace', 300000);
    await page(`const l = q('[data-testid="logo-gesture-button"]'); const r = l.getBoundingClientRect(); const x = r.left + 5, y = r.top + 5;
      const m = (t, yy) => l.dispatchEvent(new MouseEvent(t, { bubbles: true, cancelable: true, clientX: x, clientY: yy, button: 0 }));
      m('mousedown', y); document.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: x, clientY: y + 60 })); document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, clientX: x, clientY: y + 60 })); return null;`);
    const row = '[data-testid="model-row-deepseek-v4-flash"]';
    await until(() => page(`const tab = q('[data-testid="model-settings-panel"] button[aria-label="文本"]'); if (!tab) return false; tab.click(); return true;`), 'the text models', 120000);
    await until(() => page(`if (!q('${row} [data-testid="relay-box"]')) q('${row} [aria-label^="展开"]')?.click(); return !!q('${row} [data-testid="relay-box"]');`), 'the chat model card', 120000);
    await page(`q('${row} [aria-label="自有中转"]').click(); return null;`);
    const address = `${row} input[placeholder="https://relay.example.com"]`;
    const keyField = `${row} input[placeholder="sk-... / 未配置"]`;
    await until(() => page(`const a = q('${address}'), k = q('${keyField}'); if (!a || !k) return false; a.scrollIntoView({ block: 'start' });
      const on = (e) => { const r = e.getBoundingClientRect(); return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === e; }; return on(a) && on(k);`), 'the relay fields on screen', 120000);
    await sleep(800);
    for (let i = 0; i < relayRunCount; i++) {
      const [ax, ay] = await centre(app, address);
      const [kx, ky] = await centre(app, keyField);
      for (const [fx, fy, css] of [[ax, ay, address], [kx, ky, keyField]]) {
        x('mousemove', fx, fy, 'click', 1);
        await until(() => page(`return document.activeElement === q('${css}')`), 'the field focused', 120000);
        x('key', 'ctrl+a', 'BackSpace');
        await until(() => page(`return q('${css}').value === ''`), 'the field empty', 120000);
      }
      x('mousemove', ax, ay, 'click', 1);
      await until(() => page(`return document.activeElement === q('${address}')`), 'the address field focused', 120000);
      const typedAddress = `http://localhost:8787/tour${i}/relay/openai/v1`;
      const typedKey = `tour${i}-relay-key-2a`;
      await typeThenClick(app, ending, address, typedAddress, [kx, ky]);
      x('type', '--delay', 40, typedKey);
      await until(() => page(`return q('${keyField}').value.length + q('${address}').value.length >= ${typedAddress.length + typedKey.length}`), 'the keys typed', 300000);
      const got = await page(`return [q('${address}').value, q('${keyField}').value]`);
      out.runs += 1;
      console.log(`scale ${scale} ${ending} relay ${i}: ${got[0] === typedAddress && got[1] === typedKey ? 'same' : `DIFFERS ${JSON.stringify(got)}`}`);
      if (got[0] !== typedAddress || got[1] !== typedKey) {
        out.differ += 1;
        out.samples.push({ typed: [typedAddress, typedKey], got });
      }
    }
    await app.close();
  } finally {
    await profile.remove();
  }
  return out;
}

const service = await accountService();
const hogs = Array.from({ length: hogCount }, () => spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
const results = [];
try {
  for (const scale of scales) {
    for (const ending of endings) {
      results.push({ scale, ending, what: 'prompt sent / editor', ...(await promptRuns(scale, service, ending)) });
      results.push({ scale, ending, what: 'relay address and key', ...(await relayRuns(scale, ending)) });
    }
  }
} finally {
  for (const h of hogs) h.kill('SIGKILL');
}
console.log(`${buildName}: ${runs} prompt runs and ${relayRunCount} relay entries per scale, ${hogCount} CPU hogs beside the app; typing by xdotool 40 ms apart, the click right after the last key`);
console.log('| GDK_SCALE | ending | what | runs | differing |\n|---|---|---|---|---|');
for (const r of results) console.log(`| ${r.scale} | ${r.ending} | ${r.what} | ${r.runs} | ${r.differ} |`);
for (const r of results) for (const s of r.samples) console.log(JSON.stringify({ scale: r.scale, ending: r.ending, what: r.what, ...s }));
