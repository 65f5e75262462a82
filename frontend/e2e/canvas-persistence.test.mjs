// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { launchBrowser, serveDist } from './support/browser.mjs';
import { FAKE_APP_DATA, installStandinBridge } from './support/standin-bridge.mjs';
import { openCanvas, sleep } from './support/canvas.mjs';

const projectJson = `${FAKE_APP_DATA}/workspace/1/project.json`;

// `clock`: every timer of the page runs on Playwright's clock from the first script on (a
// clock installed later leaves the timers set before it on the real one).
async function desktopPage(fn, { clock = false } = {}) {
  const server = await serveDist();
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const bridge = await installStandinBridge(context);
    const page = await context.newPage();
    if (clock) await page.clock.install();
    await page.goto(`${server.url}/?canvas-stats=1`);
    await page.getByTestId('canvas-stage').waitFor();
    await fn({ page, bridge, url: server.url });
  } finally {
    await browser.close();
    await server.close();
  }
}

const readProject = (bridge) => (bridge.fs.exists(projectJson) ? JSON.parse(bridge.fs.readText(projectJson)) : null);
async function until(check, ms = 60_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out');
    await sleep(25);
  }
}

test('edits autosave into project.json, edges are written at once, close saves first, reload restores', { timeout: E2E_TIMEOUT_MS }, async () => {
  await desktopPage(async ({ page, bridge }) => {
    await page.getByTestId('rail-add-node').click();
    await page.getByTestId('add-node-text').click();
    await page.getByTestId('rail-add-node').click();
    await page.getByTestId('add-node-image').click();
    const saved = await until(() => readProject(bridge)?.nodes?.length === 2 && readProject(bridge));
    assert.deepEqual(saved.nodes.map((n) => n.type), ['text', 'image']);

    // An edge reaches the disk without waiting for the timed save: the page's timers stand still.
    await page.clock.install();
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    const writesBefore = bridge.calls.filter((c) => c.cmd === 'write_project_file_atomic').length;
    const [a, b] = saved.nodes.map((n) => n.id);
    // The handles show on the node selected alone.
    await page.locator(`[data-testid="canvas-node"][data-node-id="${a}"]`).click();
    const right = await page.locator(`[data-testid="canvas-node"][data-node-id="${a}"] [data-testid="canvas-node-handle-right"]`).boundingBox();
    const target = await page.locator(`[data-testid="canvas-node"][data-node-id="${b}"]`).boundingBox();
    await page.mouse.move(right.x + right.width / 2, right.y + right.height / 2);
    await page.mouse.down();
    await page.mouse.move(target.x + target.width / 2, target.y + target.height / 2, { steps: 5 });
    await page.mouse.up();
    const withEdge = await until(() => readProject(bridge)?.edges?.length === 1 && readProject(bridge));
    assert.equal(withEdge.edges[0].source, a);
    assert.ok(bridge.calls.filter((c) => c.cmd === 'write_project_file_atomic').length > writesBefore);
    await page.clock.resume();

    // Pan: no node re-renders.
    await page.evaluate(() => window.__mivoCanvasStats.reset());
    await page.mouse.move(900, 700);
    for (let i = 0; i < 10; i += 1) await page.mouse.wheel(0, 15);
    await sleep(100);
    assert.equal(await page.evaluate(() => window.__mivoCanvasStats.nodeRenders), 0);

    // Type, then close before the timed save fires: the close request saves first.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await page.locator(`[data-testid="canvas-node"][data-node-id="${a}"]`).dblclick();
    await page.locator(`[data-testid="canvas-node"][data-node-id="${a}"] textarea`).fill('before close');
    await bridge.emit(page, 'mivo://close-requested', {});
    await until(() => readProject(bridge)?.nodes?.find((n) => n.id === a)?.content === 'before close');
    await page.clock.resume();
    await page.getByText('保存并关闭').waitFor();

    await page.reload();
    await page.locator(`[data-testid="canvas-node"][data-node-id="${a}"]`).waitFor();
    assert.equal(await page.locator(`textarea[data-node-id="${a}"]`).inputValue(), 'before close');
    assert.equal(await page.locator('[data-testid="canvas-edge"]').count(), 1);
  });
});

test('a node added while the project is still being read is refused with a message, not dropped later', { timeout: E2E_TIMEOUT_MS }, async () => {
  const server = await serveDist();
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const bridge = await installStandinBridge(context);
    let release;
    const gate = new Promise((ok) => (release = ok));
    bridge.handle('plugin:fs|exists', async (_args, _body, _state, builtin) => {
      await gate;
      return builtin();
    });
    const page = await context.newPage();
    await page.goto(`${server.url}/?canvas-stats=1`);
    await page.locator('[data-testid="canvas-stage"][data-hydrated="false"]').waitFor();
    await page.getByTestId('rail-add-node').click();
    await page.getByTestId('add-node-text').click();
    await page.getByTestId('toast').getByText('项目仍在读取，请稍候再试').waitFor();
    assert.equal(await page.locator('[data-testid="canvas-node"]').count(), 0);

    release();
    await page.locator('[data-testid="canvas-stage"][data-hydrated="true"]').waitFor();
    await page.getByTestId('rail-add-node').click();
    await page.getByTestId('add-node-text').click();
    await page.locator('[data-testid="canvas-node"]').first().waitFor();
    await until(() => readProject(bridge)?.nodes?.length === 1);
  } finally {
    await browser.close();
    await server.close();
  }
});

// Types into a node's field from inside the page, in the same task as whatever ran before.
const typeInPage = `(sel, text) => {
  const el = document.querySelector(sel);
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(el, text);
  el.dispatchEvent(new Event('input', { bubbles: true }));
}`;

test('an edit made between a save and its render is kept, and later edits are still saved', { timeout: E2E_TIMEOUT_MS }, async () => {
  await desktopPage(async ({ page, bridge }) => {
    await page.getByTestId('rail-add-node').click();
    await page.getByTestId('add-node-text').click();
    const [a] = (await until(() => readProject(bridge)?.nodes?.length === 1 && readProject(bridge))).nodes.map((n) => n.id);
    await page.locator(`[data-testid="canvas-node"][data-node-id="${a}"]`).dblclick();
    const field = `[data-testid="canvas-node"][data-node-id="${a}"] textarea`;
    await page.locator(field).waitFor();
    // Each round: a keystroke, a save, and a keystroke before the save's store entry renders.
    await page.evaluate(
      async ([sel, type]) => {
        const typeInto = new Function(`return ${type}`)();
        for (let i = 1; i <= 5; i += 1) {
          typeInto(sel, `typed ${i - 1}`);
          window.dispatchEvent(new Event('mivo:save-current-project-now'));
          typeInto(sel, `typed ${i}`);
          await new Promise((ok) => setTimeout(ok, 60));
        }
      },
      [field, typeInPage],
    );
    await sleep(400);
    assert.equal(await page.locator(field).inputValue(), 'typed 5');
    await until(() => readProject(bridge)?.nodes?.[0]?.content === 'typed 5');
    // Still loaded: a later add reaches the disk.
    await page.getByTestId('rail-add-node').click();
    await page.getByTestId('add-node-image').click();
    await until(() => readProject(bridge)?.nodes?.length === 2);
    assert.equal(readProject(bridge).nodes[0].content, 'typed 5');
  });
});

test('an edge change and a Delete in the same task reach the disk in order', { timeout: E2E_TIMEOUT_MS }, async () => {
  await desktopPage(async ({ page, bridge }) => {
    for (const type of ['text', 'image', 'text']) {
      await page.getByTestId('rail-add-node').click();
      await page.getByTestId(`add-node-${type}`).click();
    }
    const [a, b, c] = (await until(() => readProject(bridge)?.nodes?.length === 3 && readProject(bridge))).nodes.map((n) => n.id);
    // a is selected alone, so its handles show; the Delete below removes it with the new edge.
    await page.locator(`[data-testid="canvas-node"][data-node-id="${a}"]`).click();
    const right = await page.locator(`[data-testid="canvas-node"][data-node-id="${a}"] [data-testid="canvas-node-handle-right"]`).boundingBox();
    const target = await page.locator(`[data-testid="canvas-node"][data-node-id="${b}"]`).boundingBox();
    await page.mouse.move(right.x + right.width / 2, right.y + right.height / 2);
    await page.mouse.down();
    await page.mouse.move(target.x + target.width / 2, target.y + target.height / 2, { steps: 5 });
    const writes = () => bridge.calls.filter((x) => x.cmd === 'write_project_file_atomic').length;
    const before = writes();
    // Release (the connection is saved) and press Delete (the selection is saved) in one task.
    await page.evaluate(([x, y]) => {
      const at = document.elementFromPoint(x, y);
      at.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, clientX: x, clientY: y }));
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true }));
    }, [target.x + target.width / 2, target.y + target.height / 2]);
    // The two requests may be written as one (the newest snapshot asked for).
    await until(() => writes() > before && readProject(bridge)?.nodes?.length === 2);
    await sleep(50);
    // Every file write after the deletion's lacks the deleted node.
    const texts = bridge.calls.filter((x) => x.cmd === 'write_project_file_atomic').slice(before).map((x) => JSON.stringify(x.args));
    const firstWithout = texts.findIndex((t) => !t.includes(a));
    assert.ok(firstWithout >= 0);
    assert.deepEqual(texts.slice(firstWithout).filter((t) => t.includes(a)), []);
    const saved = await until(() => readProject(bridge)?.nodes?.length === 2 && readProject(bridge));
    assert.deepEqual(saved.nodes.map((n) => n.id), [b, c]);
    assert.deepEqual(saved.edges, []);
  });
});

test('continuous typing reaches the disk at least once per longest wait', { timeout: E2E_TIMEOUT_MS }, async () => {
  await desktopPage(async ({ page, bridge }) => {
    await page.getByTestId('rail-add-node').click();
    await page.getByTestId('add-node-text').click();
    const [a] = (await until(() => readProject(bridge)?.nodes?.length === 1 && readProject(bridge))).nodes.map((n) => n.id);
    await page.locator(`[data-testid="canvas-node"][data-node-id="${a}"]`).dblclick();
    const field = `[data-testid="canvas-node"][data-node-id="${a}"] textarea`;
    await page.locator(field).waitFor();
    const seen = new Set();
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        const content = readProject(bridge)?.nodes?.[0]?.content;
        if (content) seen.add(content.length);
        await sleep(20);
      }
    })();
    // A key every 110 ms for about 3 s: the quiet period never passes.
    const pressed = 27;
    for (let i = 0; i < pressed; i += 1) {
      await page.locator(field).press('x');
      await sleep(110);
    }
    sampling = false;
    await sampler;
    // Partial contents reached project.json while typing went on.
    assert.ok([...seen].some((n) => n > 0 && n < pressed), `written lengths: ${[...seen]}`);
    await until(() => readProject(bridge)?.nodes?.[0]?.content === 'x'.repeat(pressed));
  });
});

test('a pan or zoom writes only the small view record, never the project; the next load and the next graph save take that view', { timeout: E2E_TIMEOUT_MS }, async () => {
  await desktopPage(async ({ page, bridge }) => {
    await page.getByTestId('rail-add-node').click();
    await page.getByTestId('add-node-text').click();
    await until(() => readProject(bridge)?.nodes?.length === 1);
    await sleep(500);
    const writes = () => bridge.calls.filter((c) => c.cmd === 'write_project_file_atomic').length;
    const storedData = () => page.evaluate(() => localStorage.getItem(mivoKey('project_data')));
    const storedViews = () => page.evaluate(() => JSON.parse(localStorage.getItem(mivoKey('project_views')) || '{}'));
    const before = { writes: writes(), data: await storedData() };

    await page.mouse.move(700, 500);
    for (let i = 0; i < 8; i += 1) await page.mouse.wheel(20, 15);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -40);
    await page.keyboard.up('Control');
    await sleep(700);
    assert.equal(writes(), before.writes, 'no project write for a view change');
    assert.equal(await storedData(), before.data, 'the recovery copy is not rewritten either');
    const world = async () => page.$eval('[data-testid="canvas-world"]', (el) => ({ pan: el.dataset.pan, scale: Number(el.dataset.scale) }));
    const panned = await world();
    assert.equal((await storedViews())['1']?.zoom, panned.scale);

    await page.reload();
    await page.waitForFunction((pan) => {
      const now = document.querySelector('[data-testid="canvas-world"]')?.dataset.pan?.split(',').map(Number);
      const want = pan.split(',').map(Number);
      return !!now && Math.abs(now[0] - want[0]) < 0.01 && Math.abs(now[1] - want[1]) < 0.01;
    }, panned.pan, { timeout: 60_000 });
    assert.equal((await world()).scale, panned.scale);

    // An edit saves the graph with the view and the separate record goes.
    await page.getByTestId('rail-add-node').click();
    await page.getByTestId('add-node-image').click();
    const saved = await until(() => readProject(bridge)?.nodes?.length === 2 && readProject(bridge));
    assert.equal(saved.viewport.zoom, panned.scale);
    await sleep(300);
    assert.equal((await storedViews())['1'], undefined);
  });
});

test('a node drag is saved once, when it ends, even when it pauses longer than the save delay', { timeout: E2E_TIMEOUT_MS }, async () => {
  await desktopPage(async ({ page, bridge }) => {
    await page.getByTestId('rail-add-node').click();
    await page.getByTestId('add-node-text').click();
    const [a] = (await until(() => readProject(bridge)?.nodes?.length === 1 && readProject(bridge))).nodes.map((n) => n.id);
    await sleep(500);
    const writes = () => bridge.calls.filter((c) => c.cmd === 'write_project_file_atomic').length;
    const before = writes();
    const origin = readProject(bridge).nodes.find((n) => n.id === a);
    const box = await page.locator(`[data-testid="canvas-node"][data-node-id="${a}"]`).boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 40, y + 10, { steps: 4 });
    await sleep(600);
    await page.mouse.move(x + 80, y + 20, { steps: 4 });
    await sleep(600);
    assert.equal(writes(), before, 'nothing is written while the pointer is held');
    await page.mouse.up();
    const saved = await until(() => writes() > before && readProject(bridge));
    const scale = Number(await page.$eval('[data-testid="canvas-world"]', (el) => el.dataset.scale));
    assert.ok(Math.abs(saved.nodes.find((n) => n.id === a).x - (origin.x + 80 / scale)) < 0.5);
    await sleep(500);
    assert.equal(writes(), before + 1);
  });
});

test('an edit followed at once by a marquee or a pan by press that is held still is saved once, after the release', { timeout: E2E_TIMEOUT_MS }, async () => {
  await desktopPage(async ({ page, bridge }) => {
    const writes = () => bridge.calls.filter((c) => c.cmd === 'write_project_file_atomic').length;
    const nodesOnDisk = () => readProject(bridge)?.nodes?.length ?? 0;
    // The page's timers run on a clock the test holds: the gesture starts before the edit's
    // timed save however slow the machine, and the hold lasts as long as the test says.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    // One edit saved whole first: nothing of the opening is pending when the gestures start.
    await page.getByTestId('rail-add-node').click();
    await page.getByTestId('add-node-text').click();
    await until(async () => (await page.clock.runFor(100), nodesOnDisk() === 1));
    await page.clock.runFor(1500);
    await sleep(300);
    for (const gesture of ['marquee', 'pan']) {
      const count = nodesOnDisk() + 1;
      await page.getByTestId('rail-add-node').click();
      await page.getByTestId('add-node-text').click();
      const before = writes();
      if (gesture === 'pan') await page.keyboard.down('Space');
      await page.mouse.move(200, 650);
      await page.mouse.down();
      await page.mouse.move(260, 700, { steps: 3 });
      assert.equal(nodesOnDisk(), count - 1, `${gesture}: the edit was on disk before the gesture started`);
      await page.clock.runFor(700);
      await sleep(300);
      assert.equal(writes(), before, `${gesture}: nothing is written while the button is held`);
      await page.mouse.up();
      if (gesture === 'pan') await page.keyboard.up('Space');
      await until(async () => (await page.clock.runFor(100), nodesOnDisk() === count));
      await page.clock.runFor(700);
      await sleep(300);
      assert.equal(writes(), before + 1, `${gesture}: one write after the release`);
    }
  }, { clock: true });
});

const savedTexts = ['已保存到磁盘', '已保存在本地'];

test('the save status never reads saved while an edit is not yet on disk', { timeout: E2E_TIMEOUT_MS }, async () => {
  await desktopPage(async ({ page, bridge }) => {
    await page.getByTestId('rail-add-node').click();
    await page.getByTestId('add-node-text').click();
    const [a] = (await until(() => readProject(bridge)?.nodes?.length === 1 && readProject(bridge))).nodes.map((n) => n.id);
    const ring = page.getByTestId('save-status-ring');
    await page.waitForFunction((texts) => texts.includes(document.querySelector('[data-testid="save-status-ring"]').title), savedTexts);
    await page.locator(`[data-testid="canvas-node"][data-node-id="${a}"]`).dblclick();
    const field = page.locator(`[data-testid="canvas-node"][data-node-id="${a}"] textarea`);
    const wrong = [];
    let seenSaving = false;
    for (let i = 1; i <= 6; i += 1) {
      await field.press('y');
      const typed = 'y'.repeat(i);
      // The label is read before the file: a file without the edit then also lacked it when the label was read.
      for (let k = 0; k < 15; k += 1) {
        const label = await ring.getAttribute('title');
        const onDisk = readProject(bridge)?.nodes?.[0]?.content === typed;
        if (label === '保存中…') seenSaving = true;
        if (savedTexts.includes(label) && !onDisk) wrong.push(`${typed}: ${label}`);
        await sleep(15);
      }
    }
    assert.deepEqual(wrong, []);
    assert.ok(seenSaving, 'the pending edit shows as saving');
    await page.waitForFunction((texts) => texts.includes(document.querySelector('[data-testid="save-status-ring"]').title), savedTexts);
  });
});

// Holds every project-file write until the test lets it through.
function holdProjectWrites(bridge) {
  const held = [];
  bridge.handle('write_project_file_atomic', (args, _body, _state, builtin) =>
    new Promise((resolve, reject) => held.push({ content: JSON.parse(args.content), release: () => { try { resolve(builtin()); } catch (e) { reject(e); } } })));
  return held;
}
const ringTitle = (page) => page.getByTestId('save-status-ring').getAttribute('title');

test('the save status follows the held disk write: never saved in the commit of an edit, nor when an older write lands', { timeout: E2E_TIMEOUT_MS }, async () => {
  await desktopPage(async ({ page, bridge }) => {
    await page.getByTestId('rail-add-node').click();
    await page.getByTestId('add-node-text').click();
    const [a] = (await until(() => readProject(bridge)?.nodes?.length === 1 && readProject(bridge))).nodes.map((n) => n.id);
    await page.waitForFunction((texts) => texts.includes(document.querySelector('[data-testid="save-status-ring"]').title), savedTexts);
    await page.locator(`[data-testid="canvas-node"][data-node-id="${a}"]`).dblclick();
    const field = `[data-testid="canvas-node"][data-node-id="${a}"] textarea`;
    await page.locator(field).waitFor();
    const held = holdProjectWrites(bridge);

    // The commit that shows an edit already reads "saving": nothing of it is on disk yet.
    const inCommit = await page.evaluate(
      async ([sel, type]) => {
        new Function(`return ${type}`)()(sel, 'first');
        for (let i = 0; i < 5; i += 1) await Promise.resolve();
        return { value: document.querySelector(sel).value, title: document.querySelector('[data-testid="save-status-ring"]').title };
      },
      [field, typeInPage],
    );
    assert.equal(inCommit.value, 'first');
    assert.equal(inCommit.title, '保存中…');

    // The write of "first" is held; "second" is typed meanwhile; then "first" lands.
    await until(() => held.find((h) => h.content.nodes[0].content === 'first'));
    await page.evaluate(([sel, type]) => new Function(`return ${type}`)()(sel, 'second'), [field, typeInPage]);
    held.shift().release();
    assert.equal(readProject(bridge).nodes[0].content, 'first');
    for (let k = 0; k < 20; k += 1) {
      assert.equal(await ringTitle(page), '保存中…', 'an older write landed, the latest edit is still only in memory');
      await sleep(10);
    }
    // The write of "second" is held too: still saving until it lands.
    const second = await until(() => held.find((h) => h.content.nodes[0].content === 'second'));
    assert.equal(await ringTitle(page), '保存中…');
    for (const h of held.splice(0)) h.release();
    bridge.handle('write_project_file_atomic', (_a, _b, _s, builtin) => builtin());
    assert.ok(second);
    await page.waitForFunction((texts) => texts.includes(document.querySelector('[data-testid="save-status-ring"]').title), savedTexts);
    assert.equal(readProject(bridge).nodes[0].content, 'second');
  });
});

test('browser build: a save that web storage refuses says what was not kept, and leaving then asks first', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, done } = await openCanvas();
  try {
    await page.getByTestId('rail-add-node').click();
    await page.getByTestId('add-node-text').click();
    const field = '[data-testid="canvas-node"] textarea';
    await page.locator('[data-testid="canvas-node"]').dblclick();
    await page.locator(field).waitFor();
    const full = '浏览器存储空间已满，最近的修改没有保存。请导出项目（.mivo）或删除不用的项目后再继续编辑。';
    // A paste larger than the origin's web storage.
    await page.evaluate(([sel, type]) => new Function(`return ${type}`)()(sel, 'x'.repeat(6_000_000)), [field, typeInPage]);
    await page.waitForSelector(`[data-testid="toast"] >> text=${full}`);
    assert.equal(await ringTitle(page), full);
    const leaving = () => page.evaluate(() => {
      const e = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(await leaving(), true, 'leaving asks while the project is not kept');
    // Smaller again: kept, and leaving no longer asks.
    await page.evaluate(([sel, type]) => new Function(`return ${type}`)()(sel, 'kept'), [field, typeInPage]);
    await page.waitForFunction(() => document.querySelector('[data-testid="save-status-ring"]').title === '已保存在本地');
    assert.equal(await leaving(), false);
  } finally {
    await done();
  }
});
