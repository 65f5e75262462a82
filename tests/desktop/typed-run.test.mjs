// data-safety: a billed run sends the prompt the user typed, also when 生成 is clicked right
// after the last key while the page is busy (real X keys and clicks; the page runs a long
// task as the typing starts or ends, as on a loaded machine, so the keys queue behind it).
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { accountService } from '../../frontend/e2e/support/accountService.mjs';
import { holdsStill, makeProfile, sleep, startDesktop, until } from './support/desktop.mjs';
import { busyOnKey, typeRolling } from './support/typedKeys.mjs';
import { seedOneNode } from './support/oneNode.mjs';

const typed = 'a red lighthouse by the sea at dusk';
const editor = '[data-testid="canvas-node-prompt-input"]';

/** A signed-in app at GDK_SCALE `scale` whose only project holds the image node "pic", in `profile`. */
async function imageNodeApp(service, profile, scale) {
  profile.account = await service.register();
  seedOneNode(profile, { id: 'pic', type: 'image', x: 0, y: -120, width: 240, height: 160 });
  return startDesktop({ profile, env: { GDK_SCALE: scale } });
}

/**
 * Selects "pic" until its prompt editor shows, and with `ready` until its 生成 can run. A press
 * comes only while the editor is not there, and never within a second of the last: two presses
 * in 400 ms on the picture a run just put there are a double press, which opens its workbench.
 */
const showEditor = async (app, ready = false) => {
  let pressedAt = -Infinity;
  await until(async () => {
    const [shown, runs] = await app.script(`const g = document.querySelector('[data-testid="canvas-node-generate"]'); return [!!document.querySelector(arguments[0]), !!g && !g.disabled]`, [editor]);
    if (shown && (runs || !ready)) return true;
    if (!shown && performance.now() - pressedAt > 1000) {
      pressedAt = performance.now();
      await app.click('[data-testid="canvas-node"][data-node-id="pic"] [data-testid="canvas-node-box"]');
    }
    return false;
  }, ready ? "the node's prompt editor, ready to run" : "the node's prompt editor");
};

// The page busy for 1.5 s, and for 10 s (longer than any fixed wait for the keys would be).
for (const [scale, busyMs] of [['1', 1500], ['2', 1500], ['1', 10000]]) {
  test(`keys typed into the prompt editor and 生成 clicked at once (GDK_SCALE ${scale}, the page busy ${busyMs} ms): the service gets the whole prompt`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const service = await accountService();
    const profile = await makeProfile();
    try {
      const app = await imageNodeApp(service, profile, scale);
      await showEditor(app);
      const ratio = await app.script('return devicePixelRatio');
      const centre = (css) => app.script(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round((r.left + r.width / 2) * devicePixelRatio), Math.round((r.top + r.height / 2) * devicePixelRatio)]`, [css]);
      const [ex, ey] = await centre(editor);
      const [gx, gy] = await centre('[data-testid="canvas-node-generate"]');
      assert.ok(ratio >= 1);
      execFileSync('xdotool', ['mousemove', String(ex), String(ey), 'click', '1']);
      await until(() => app.script(`return document.activeElement === document.querySelector(arguments[0])`, [editor]), 'the editor focused');
      await sleep(300);
      await app.script('setTimeout(() => { const t = performance.now(); while (performance.now() - t < arguments[0]); }, 50); return null;', [busyMs]);
      // The click follows the last key with no pause.
      execFileSync('xdotool', ['type', '--delay', '12', typed]);
      execFileSync('xdotool', ['mousemove', String(gx), String(gy), 'click', '1']);
      const sent = await until(async () => {
        const list = await service.mediaInputs({ token: profile.account.token });
        return list.find((r) => r.path.includes('/images/')) ?? null;
      }, 'the image request at the service', 120000);
      assert.equal(sent.prompt, typed, 'the prompt as typed');
      assert.equal((await service.mediaInputs({ token: profile.account.token })).filter((r) => r.path.includes('/images/')).length, 1, 'one run');
      assert.equal(await app.script(`return document.querySelector(arguments[0]).textContent`, [editor]), typed, 'the editor holds what was typed');
      assert.equal(await app.close(), 0);
    } finally {
      await profile.remove();
    }
  });
}

const centreOf = (app, css) => app.script(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round((r.left + r.width / 2) * devicePixelRatio), Math.round((r.top + r.height / 2) * devicePixelRatio)]`, [css]);

/** Opens a chat model's relay fields in the settings drawer; answers the page helper, the fields and their centres. */
async function openRelayFields(app) {
  const page = (body) => app.script(`const q = (x) => document.querySelector(x); ${body}`);
  await until(() => page(`return !!q('[data-testid="canvas-stage"][data-hydrated="true"]')`), 'the workspace', 120000);
  // The settings drawer (pulled down from the logo), the text models, a chat model's relay fields.
  await page(`const l = q('[data-testid="logo-gesture-button"]'); const r = l.getBoundingClientRect(); const x = r.left + 5, y = r.top + 5;
    const m = (t, yy) => l.dispatchEvent(new MouseEvent(t, { bubbles: true, cancelable: true, clientX: x, clientY: yy, button: 0 }));
    m('mousedown', y); document.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: x, clientY: y + 60 })); document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, clientX: x, clientY: y + 60 })); return null;`);
  const row = '[data-testid="model-row-deepseek-v4-flash"]';
  await until(() => page(`const tab = q('[data-testid="model-settings-panel"] button[aria-label="文本"]'); if (!tab) return false; tab.click(); return true;`), 'the text models');
  await until(() => page(`if (!q('${row} [data-testid="relay-box"]')) q('${row} [aria-label^="展开"]')?.click(); return !!q('${row} [data-testid="relay-box"]');`), 'the chat model card');
  await page(`q('${row} [aria-label="自有中转"]').click(); return null;`);
  const address = `${row} input[placeholder="https://relay.example.com"]`;
  const keyField = `${row} input[placeholder="sk-... / 未配置"]`;
  await until(() => page(`const a = q('${address}'), k = q('${keyField}'); if (!a || !k) return false; a.scrollIntoView({ block: 'start' });
    const on = (e) => { const r = e.getBoundingClientRect(); return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === e; }; return on(a) && on(k);`), 'the relay fields on screen');
  await holdsStill(app, keyField);
  return { page, address, keyField, at: { address: await centreOf(app, address), key: await centreOf(app, keyField) } };
}

test('an address typed into the relay settings while the page is busy, then a click on the key field and the key: each field gets its own text', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  seedOneNode(profile, { id: 't', type: 'text', x: 0, y: 0, content: '' });
  try {
    const app = await startDesktop({ profile });
    const { page, address, keyField, at } = await openRelayFields(app);
    const [[ax, ay], [kx, ky]] = [at.address, at.key];
    execFileSync('xdotool', ['mousemove', String(ax), String(ay), 'click', '1']);
    await until(() => page(`return document.activeElement === q('${address}')`), 'the address field focused')
      .catch(async (e) => { throw new Error(`${e.message}: ${await page(`return JSON.stringify([${ax}, ${ay}, ${kx}, ${ky}, innerHeight, document.activeElement?.outerHTML.slice(0, 80), document.elementFromPoint(${ax}, ${ay})?.outerHTML.slice(0, 160)])`)}`); });
    await page('setTimeout(() => { const t = performance.now(); while (performance.now() - t < 1500); }, 50); return null;');
    execFileSync('xdotool', ['type', '--delay', '12', 'https://relay.example.org/v1']);
    execFileSync('xdotool', ['mousemove', String(kx), String(ky), 'click', '1']);
    execFileSync('xdotool', ['type', '--delay', '12', 'sk-typed-key']);
    await until(() => page(`return q('${keyField}').value.length >= 'sk-typed-key'.length`), 'the key typed')
      .catch(async (e) => { throw new Error(`${e.message}: ${await page(`return JSON.stringify([q('${address}').value, q('${keyField}').value, document.activeElement?.outerHTML.slice(0, 120), ${kx}, ${ky}, devicePixelRatio, document.elementFromPoint(${kx}, ${ky})?.outerHTML.slice(0, 120)])`)}`); });
    assert.deepEqual(await page(`return [q('${address}').value, q('${keyField}').value]`), ['https://relay.example.org/v1', 'sk-typed-key']);
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});

// The page busy near the end of the typing, the pointer already on what is clicked next, the
// click right after the last key: busy on the last key's keydown; and on the key before it,
// typed with the two before it still held down (a fast typist's roll), so that when the page
// has every key before the last, WebKit still holds the last one behind their releases.
const endings = [
  { what: 'the page busy on the last key', busyAt: 1, type: (text) => execFileSync('xdotool', ['type', '--delay', '40', text]) },
  { what: 'the page busy on the key before it, the keys before that still held down', busyAt: 2, type: typeRolling },
];

for (const scale of ['1', '2']) {
  test(`生成 clicked right after the last key, the page busy at the end of the typing (GDK_SCALE ${scale}): each run bills the whole prompt`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const service = await accountService();
    const profile = await makeProfile();
    try {
      const app = await imageNodeApp(service, profile, scale);
      const images = async () => (await service.mediaInputs({ token: profile.account.token })).filter((r) => r.path.includes('/images/'));
      for (const [i, ending] of endings.entries()) {
        await showEditor(app, true);
        const [ex, ey] = await centreOf(app, editor);
        const [gx, gy] = await centreOf(app, '[data-testid="canvas-node-generate"]');
        execFileSync('xdotool', ['mousemove', String(ex), String(ey), 'click', '1']);
        await until(() => app.script(`return document.activeElement === document.querySelector(arguments[0])`, [editor]), 'the editor focused');
        execFileSync('xdotool', ['key', 'ctrl+a', 'BackSpace']);
        await until(() => app.script(`return document.querySelector(arguments[0]).textContent === ''`, [editor]), 'the editor empty');
        execFileSync('xdotool', ['mousemove', String(gx), String(gy)]);
        const typed = `run ${i}: a lantern over still water at night`;
        await busyOnKey(app, editor, typed, ending.busyAt);
        const before = (await images()).length;
        ending.type(typed);
        execFileSync('xdotool', ['click', '1']);
        const sent = await until(async () => {
          const list = await images();
          return list.length > before ? list.at(-1) : null;
        }, 'the image request at the service', 120000);
        assert.equal(sent.prompt, typed, `${ending.what}: the prompt billed`);
        const shown = await app.script(`return document.querySelector(arguments[0])?.textContent ?? null`, [editor]);
        if (shown !== null) assert.equal(shown, typed, `${ending.what}: the prompt shown`);
        assert.equal((await images()).length, before + 1, `${ending.what}: one run`);
      }
      assert.equal(await app.close(), 0);
    } finally {
      await profile.remove();
    }
  });

  test(`the relay address typed to a page busy at its end, at once a click on the key field and the key (GDK_SCALE ${scale}): each field gets its own text`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    seedOneNode(profile, { id: 't', type: 'text', x: 0, y: 0, content: '' });
    try {
      const app = await startDesktop({ profile, env: { GDK_SCALE: scale } });
      const { page, address, keyField, at } = await openRelayFields(app);
      const typedAddress = 'http://localhost:8787/relay/openai/v1';
      const typedKey = 'tour6-relay-key-2a';
      execFileSync('xdotool', ['mousemove', ...at.address.map(String), 'click', '1']);
      await until(() => page(`return document.activeElement === q('${address}')`), 'the address field focused');
      execFileSync('xdotool', ['mousemove', ...at.key.map(String)]);
      await busyOnKey(app, address, typedAddress, 2);
      typeRolling(typedAddress);
      execFileSync('xdotool', ['click', '1']);
      execFileSync('xdotool', ['type', '--delay', '40', typedKey]);
      const values = () => page(`return [q('${address}').value, q('${keyField}').value]`);
      await until(async () => (await values()).join('').length >= typedAddress.length + typedKey.length, 'the keys typed')
        .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await values())}`); });
      assert.deepEqual(await values(), [typedAddress, typedKey]);
      assert.equal(await app.close(), 0);
    } finally {
      await profile.remove();
    }
  });
}

// A key no page gets: GTK's input method takes it (its Unicode entry, Ctrl+Shift+U, keeps a letter
// that is no hex digit), so the page never reports it. The window's marker behind it says it was
// taken; the click waited for good once the marker's report was counted for that key alone.
for (const scale of ['1', '2']) {
  test(`生成 clicked right after a key the input method kept (GDK_SCALE ${scale}): the run starts with the prompt typed`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const service = await accountService();
    const profile = await makeProfile();
    try {
      const app = await imageNodeApp(service, profile, scale);
      await showEditor(app, true);
      const [ex, ey] = await centreOf(app, editor);
      const [gx, gy] = await centreOf(app, '[data-testid="canvas-node-generate"]');
      execFileSync('xdotool', ['mousemove', String(ex), String(ey), 'click', '1']);
      await until(() => app.script(`return document.activeElement === document.querySelector(arguments[0])`, [editor]), 'the editor focused');
      const typed = 'a lantern over still water at night';
      execFileSync('xdotool', ['type', '--delay', '40', typed]);
      execFileSync('xdotool', ['key', 'ctrl+shift+u', 'z']);
      execFileSync('xdotool', ['mousemove', String(gx), String(gy), 'click', '1']);
      const sent = await until(async () => {
        const list = await service.mediaInputs({ token: profile.account.token });
        return list.find((r) => r.path.includes('/images/')) ?? null;
      }, 'the image request at the service', 120000);
      assert.equal(sent.prompt, typed);
      assert.equal(await app.close(), 0);
    } finally {
      await profile.remove();
    }
  });
}

test('keys typed into a frame hold a click until the frame has them, and keys after the click go where it put the focus', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  seedOneNode(profile, { id: 't', type: 'text', x: 0, y: 0, content: '' });
  try {
    const app = await startDesktop({ profile });
    const page = (body, args = []) => app.script(`const q = (x) => document.querySelector(x); ${body}`, args);
    await until(() => page(`return !!q('[data-testid="canvas-stage"][data-hydrated="true"]')`), 'the workspace', 120000);
    // A frame with a field (its keys reach no listener of the window's document), a button that notes
    // the frame field's text at its press and moves the focus to a field of the window.
    await page(`const f = document.createElement('iframe'); f.id = 'probe-frame'; f.srcdoc = '<input id="in">';
      f.style.cssText = 'position:fixed;left:60px;top:80px;width:300px;height:60px;z-index:99999;background:#fff';
      const b = document.createElement('button'); b.id = 'probe-button'; b.textContent = 'probe';
      b.style.cssText = 'position:fixed;left:400px;top:80px;width:90px;height:40px;z-index:99999';
      const t = document.createElement('input'); t.id = 'probe-field';
      t.style.cssText = 'position:fixed;left:60px;top:160px;width:300px;height:30px;z-index:99999';
      b.onmousedown = (e) => { e.preventDefault(); window.__atPress = f.contentDocument.getElementById('in').value; t.focus(); };
      document.body.append(f, b, t); return null;`);
    await until(() => page(`const d = q('#probe-frame').contentDocument; return !!d && !!d.getElementById('in')`), 'the frame');
    await page(`q('#probe-frame').contentDocument.getElementById('in').focus(); return null;`);
    // With no window manager X sends the keys to the window under the pointer, which the test
    // before may have left off this window: the pointer on the frame, the keys wait until the
    // page has the focus and, within it, the frame's field.
    const [fx, fy] = await centreOf(app, '#probe-frame');
    execFileSync('xdotool', ['mousemove', String(fx), String(fy)]);
    assert.equal(await app.asyncScript(`const done = arguments[arguments.length - 1]; const w = document.querySelector('#probe-frame').contentWindow;
      const has = () => w.document.hasFocus() && w.document.activeElement === w.document.getElementById('in');
      if (has()) done(true); else for (const on of [window, w]) on.addEventListener('focus', () => done(has()), { once: true });`), true, 'the frame field has the keys');
    const [bx, by] = await page(`const r = q('#probe-button').getBoundingClientRect(); return [Math.round((r.left + r.width / 2) * devicePixelRatio), Math.round((r.top + r.height / 2) * devicePixelRatio)]`);
    execFileSync('xdotool', ['type', '--delay', '12', 'in the frame']);
    execFileSync('xdotool', ['mousemove', String(bx), String(by), 'click', '1']);
    execFileSync('xdotool', ['type', '--delay', '12', 'after']);
    await until(() => page(`return q('#probe-field').value === 'after'`), 'the keys after the click in the window field')
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await page(`return [window.__atPress, q('#probe-field').value, q('#probe-frame').contentDocument.getElementById('in').value]`))}`); });
    assert.deepEqual(await page(`return [window.__atPress, q('#probe-frame').contentDocument.getElementById('in').value]`), ['in the frame', 'in the frame']);
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});

// A click into a second field and keys typed at once, while the page is busy: WebKit sends
// the press only after it has answered the move before it, at the page's next frame, so the
// keys it sends meanwhile went into the field before. A frame's own field reports its press
// from its own document. A double click held behind
// keys typed before it (the page busy as they start) reaches the page as a double click.
const secondField = [
  { scale: '1', into: 'field', before: '' },
  { scale: '2', into: 'field', before: '' },
  { scale: '1', into: 'frame', before: '' },
  { scale: '1', into: 'field', before: 'keys before', clicks: 2 },
];
for (const { scale, into, before, clicks = 1 } of secondField) {
  const what = `${clicks === 2 ? 'a double click' : 'a click'} into a second ${into === 'frame' ? 'field in a frame' : 'field'}${before ? ' right after keys typed into the first' : ''}`;
  test(`${what} and keys typed at once with the page busy (GDK_SCALE ${scale}): every key lands in the field it was typed for`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    seedOneNode(profile, { id: 't', type: 'text', x: 0, y: 0, content: '' });
    try {
      const app = await startDesktop({ profile, env: { GDK_SCALE: scale } });
      const page = (body, args = []) => app.script(`const q = (x) => document.querySelector(x); ${body}`, args);
      await until(() => page(`return !!q('[data-testid="canvas-stage"][data-hydrated="true"]')`), 'the workspace', 120000);
      await page(`const field = (id, top) => { const t = document.createElement('input'); t.id = id;
          t.style.cssText = 'position:fixed;left:60px;top:' + top + 'px;width:300px;height:30px;z-index:99999'; return t; };
        const f = document.createElement('iframe'); f.id = 'second-frame'; f.srcdoc = '<input id="in" style="width:280px">';
        f.style.cssText = 'position:fixed;left:60px;top:200px;width:300px;height:50px;z-index:99999;background:#fff';
        document.body.append(field('first', 80), field('second', 140), f);
        // The page busy on the first move over the second field, as a page at work is.
        let busy = false;
        const hover = () => { if (busy) return; busy = true; const t = performance.now(); while (performance.now() - t < 1500); };
        q('#second').addEventListener('mousemove', hover); f.addEventListener('mouseenter', hover);
        window.__presses = []; q('#second').addEventListener('mousedown', (e) => window.__presses.push(e.detail)); return null;`);
      await until(() => page(`const d = q('#second-frame').contentDocument; return !!d && !!d.getElementById('in')`), 'the frame');
      const second = into === 'frame' ? `q('#second-frame').contentDocument.getElementById('in')` : `q('#second')`;
      const at = (css) => page(`const r = q(arguments[0]).getBoundingClientRect(); return [Math.round((r.left + 20) * devicePixelRatio), Math.round((r.top + r.height / 2) * devicePixelRatio)]`, [css]);
      const [fx, fy] = await at('#first');
      const [sx, sy] = await at(into === 'frame' ? '#second-frame' : '#second');
      execFileSync('xdotool', ['mousemove', String(fx), String(fy), 'click', '1']);
      await until(() => page(`return document.activeElement === q('#first')`), 'the first field focused');
      const typed = 'every key in the second field';
      if (before) {
        await page('setTimeout(() => { const t = performance.now(); while (performance.now() - t < 1500); }, 30); return null;');
        execFileSync('xdotool', ['type', '--delay', '12', before]);
      }
      execFileSync('xdotool', ['mousemove', String(sx), String(sy), 'click', '--repeat', String(clicks), '--delay', '90', '1']);
      execFileSync('xdotool', ['type', '--delay', '12', typed]);
      const values = () => page(`return [q('#first').value, ${second}.value]`);
      await until(async () => (await values())[1].length >= typed.length || (await values())[0].length > before.length, 'the keys typed')
        .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await values())}`); });
      assert.deepEqual(await values(), [before, typed]);
      if (into === 'field') assert.deepEqual(await page('return window.__presses'), clicks === 2 ? [1, 2] : [1], 'the presses the page got');
      assert.equal(await app.close(), 0);
    } finally {
      await profile.remove();
    }
  });
}
