// The node view (frame, header, bodies, presses) on the node test page, with a recording
// NodeApi: rename, rating and discarded looks, drawings, the fit on load, clicks, the
// double press and the text corner resize.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { calls, useHarnessPage } from './support/harnessPage.mjs';

const openView = useHarnessPage();

async function open(props) {
  const app = await openView('node', props, { viewport: { width: 1000, height: 700 } });
  await app.page.getByTestId('canvas-node').waitFor();
  return app;
}

const clearCalls = (page) => page.evaluate(() => (window.__calls.length = 0));
const setProps = (page, patch) => page.evaluate((p) => window.__setProps(p), patch);
const text = (id, extra = {}) => ({ id, type: 'text', x: 400, y: 300, width: 320, height: 180, content: 'hello', ...extra });

/** A picture of the given pixel size as a PNG data URL, drawn in the page. */
const picture = (page, width, height, color = '#36c') =>
  page.evaluate(([w, h, c]) => {
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const g = canvas.getContext('2d');
    g.fillStyle = c;
    g.fillRect(0, 0, w, h);
    return canvas.toDataURL('image/png');
  }, [width, height, color]);

/** Presses the node box at screen (x, y) at time `at` (its time stamp and `Date.now()`), as a real press would reach React. */
const pressAt = (page, x, y, at, modifiers = {}) =>
  page.evaluate(([px, py, t, mods]) => {
    const realNow = Date.now;
    Date.now = () => t;
    try {
      const target = document.elementFromPoint(px, py);
      for (const type of ['mousedown', 'mouseup']) {
        const event = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: px, clientY: py, button: 0, ...mods });
        // Presses are timed by their own time stamp.
        Object.defineProperty(event, 'timeStamp', { value: t });
        target.dispatchEvent(event);
      }
    } finally {
      Date.now = realNow;
    }
  }, [x, y, at, modifiers]);

test('rename: Enter stores the trimmed text, an empty text removes the name, Escape writes nothing', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, errors, close } = await open({ node: text('t1', { name: 'old' }), isSelected: true });
  try {
    const name = page.getByTestId('canvas-node-name');
    assert.equal(await name.textContent(), 'old');
    await name.click();
    const field = page.getByRole('textbox', { name: '节点名称' });
    await field.fill('  new name  ');
    await field.press('Enter');
    assert.deepEqual(await calls(page, 'onUpdateNode'), [['t1', { name: 'new name' }]]);
    assert.equal(await name.textContent(), 'new name');

    await clearCalls(page);
    await name.click();
    await field.fill('   ');
    await field.press('Enter');
    assert.deepEqual(await calls(page, 'onUpdateNode'), [['t1', { name: undefined }]]);
    // Without a name a node shows the last segment of its content.
    assert.equal(await name.textContent(), 'hello');

    await clearCalls(page);
    await name.click();
    await field.fill('typed');
    await field.press('Escape');
    assert.equal(await field.count(), 0);
    assert.deepEqual(await calls(page, 'onUpdateNode'), []);
    assert.equal(await name.textContent(), 'hello');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('rating ring and badge by colour, the discarded look, a wrongly typed rating reads as none', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, close } = await open({ node: text('t2', { rating: 3 }) });
  try {
    const box = page.getByTestId('canvas-node-box');
    assert.match(await box.evaluate((el) => el.style.boxShadow), /rgb\(234, 179, 8\) 0px 0px 0px 2px/);
    assert.equal(await page.getByTestId('canvas-node-rating').getAttribute('aria-label'), '3星节点');
    for (const [rating, rgb] of [[1, '239, 68, 68'], [5, '168, 85, 247']]) {
      await setProps(page, { node: text('t2', { rating }) });
      assert.match(await box.evaluate((el) => el.style.boxShadow), new RegExp(`^rgb\\(${rgb}\\) 0px 0px 0px 2px`));
    }
    await setProps(page, { node: text('t2', { rating: 'abc', isDiscarded: true }) });
    assert.equal(await page.getByTestId('canvas-node-rating').count(), 0);
    assert.deepEqual(await box.evaluate((el) => [el.style.opacity, el.style.filter]), ['0.42', 'grayscale(1)']);
    assert.deepEqual(await calls(page, 'onUpdateNode'), []);
  } finally {
    await close();
  }
});

test('a drawing node: badge "涂鸦 · 双击编辑", no toolbar when selected, its default name reads "涂鸦节点"', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, close } = await open({ node: { id: 'd1', type: 'doodle', x: 400, y: 300, name: '图片节点', content: 'data:image/png;base64,iVBORw0KGgo=' } });
  try {
    await page.getByTestId('canvas-node').click({ position: { x: 160, y: 90 } });
    assert.equal(await page.getByTestId('canvas-node').getAttribute('data-node-type'), 'image');
    assert.equal(await page.getByTestId('doodle-node-badge').textContent(), '涂鸦 · 双击编辑');
    assert.equal(await page.getByTestId('canvas-node-name').textContent(), '涂鸦节点');
    assert.equal(await page.getByTestId('canvas-node-download-image').count(), 0);
    assert.equal(await page.getByTestId('canvas-node-note-image').count(), 0);
  } finally {
    await close();
  }
});

test('an image with autoFitImageOnLoad fits its node once and drops the flag', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, errors, close } = await open({ node: { id: 'i1', type: 'image', x: 400, y: 300, width: 320, height: 180 } });
  try {
    await setProps(page, { node: { id: 'i1', type: 'image', x: 400, y: 300, width: 320, height: 180, content: await picture(page, 400, 200), autoFitImageOnLoad: true } });
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'onResize'));
    assert.deepEqual(await calls(page, 'onResize'), [['i1', 360, 180]]);
    assert.deepEqual(await calls(page, 'onUpdateNode'), [['i1', { autoFitImageOnLoad: undefined }]]);
    const node = await page.evaluate(() => window.__props.node);
    assert.equal('autoFitImageOnLoad' in node, false);
    // A later picture loads without another fit.
    await setProps(page, { node: { ...node, content: await picture(page, 100, 300, '#c63') } });
    await page.waitForFunction(() => document.querySelector('[data-testid="canvas-node-image"]')?.naturalWidth === 100);
    assert.equal((await calls(page, 'onResize')).length, 1);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('a plain click opens the toolbar; Shift-click and the click ending a drag do not', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, close } = await open({ node: text('t3') });
  try {
    const frame = page.getByTestId('canvas-node');
    const box = await frame.boundingBox();
    const cx = box.x + box.width / 2;
    const cy = box.y + box.height / 2;
    await page.keyboard.down('Shift');
    await page.mouse.click(cx, cy);
    await page.keyboard.up('Shift');
    assert.equal(await page.getByTestId('canvas-node').getAttribute('data-selected'), 'true');
    // Past the double-press window, so the next press is a first press.
    await page.waitForTimeout(450);
    assert.equal(await page.getByTestId('canvas-node-download-text').count(), 0);
    // A press that moves and releases ends a drag: its click opens nothing.
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.move(cx + 40, cy + 10, { steps: 4 });
    await page.mouse.up();
    assert.equal(await page.getByTestId('canvas-node-download-text').count(), 0);
    assert.equal((await calls(page, 'onBeforeMove')).length, 1);
    // The Shift press that never moved ends its gesture too.
    assert.equal((await calls(page, 'onMoveEnd')).length, 2);
    const moved = await frame.boundingBox();
    await page.mouse.click(moved.x + moved.width / 2, moved.y + moved.height / 2);
    await page.getByTestId('canvas-node-download-text').waitFor();
    assert.equal(await page.getByTestId('canvas-node-note-text').isEnabled(), true);
  } finally {
    await close();
  }
});

test('double press on a text node: 399 ms and 9 px edit; 400 ms, 10 px, Shift or a press elsewhere between do not; the text is read-only before', { timeout: E2E_TIMEOUT_MS }, async () => {
  const cases = [
    [399, 9, {}, true],
    [400, 0, {}, false],
    [100, 10, {}, false],
    [100, 0, { shiftKey: true }, false],
    // Another node's press in between, as when a second node is Shift-clicked before the drag of both.
    [100, 0, {}, false, true],
  ];
  for (const [ms, px, mods, edits, between] of cases) {
    const { page, close } = await open({ node: text('t4') });
    try {
      const area = page.locator('textarea[data-node-id="t4"]');
      assert.equal(await area.evaluate((el) => el.readOnly), true);
      await area.press('x');
      assert.deepEqual(await calls(page, 'onContentChange'), []);
      await pressAt(page, 500, 300, 10_000, mods);
      if (between) await pressAt(page, 50, 50, 10_050);
      await pressAt(page, 500 + px, 300, 10_000 + ms, mods);
      // An edit opens when its render comes; a press that opens nothing is looked at a moment later.
      if (edits) await page.waitForFunction((el) => !el.readOnly, await area.elementHandle(), { timeout: 60_000 }).catch(() => undefined);
      else await page.waitForTimeout(50);
      assert.equal(await area.evaluate((el) => !el.readOnly), edits, `${ms} ms ${px} px ${JSON.stringify(mods)}${between ? ', a press between' : ''}`);
      if (edits) {
        await page.keyboard.type('!');
        const [[id, written]] = await calls(page, 'onContentChange');
        assert.deepEqual([id, written.length, written.includes('!')], ['t4', 6, true]);
      }
    } finally {
      await close();
    }
  }
});

test('text corner resize: 320 × 180 by 1 px gives 321 × 200 with the top-left corner kept; at zoom 2 a 100 px move widens by 50; one undo step', { timeout: E2E_TIMEOUT_MS }, async () => {
  for (const [scale, move, expected, pan] of [[1, 1, [321, 200, 400.5, 310], 0], [2, 100, [370, 200, 425, 310], -350]]) {
    const { page, close } = await open({ node: text('t5'), isSelected: true, selectedCount: 1, scale, panX: pan, panY: pan });
    try {
      const box = await page.getByTestId('canvas-node-box').boundingBox();
      const corner = { x: box.x + box.width - 4, y: box.y + box.height - 4 };
      await page.mouse.move(corner.x, corner.y);
      const handle = page.getByTestId('canvas-node-resize-handle');
      await handle.waitFor();
      const h = await handle.boundingBox();
      const start = { x: h.x + h.width / 2, y: h.y + h.height / 2 };
      await page.mouse.move(start.x, start.y);
      await page.mouse.down();
      await page.mouse.move(start.x + move, start.y + 1);
      await page.mouse.up();
      const [width, height, x, y] = expected;
      assert.deepEqual((await calls(page, 'onResize')).at(-1), ['t5', width, height]);
      assert.deepEqual((await calls(page, 'onUpdatePosition')).at(-1), ['t5', x, y]);
      // The resize is one undo step, asked for once before its first change.
      assert.equal((await calls(page, 'onBeforeMove')).length, 1);
      assert.deepEqual(await calls(page, 'onMoveEnd'), []);
    } finally {
      await close();
    }
  }
});

test('the header keeps its screen size at every zoom; the 3d node has no toolbar; the note button follows the content', { timeout: E2E_TIMEOUT_MS }, async () => {
  const sizes = [];
  for (const scale of [0.5, 2]) {
    const { page, close } = await open({ node: text('t6'), isSelected: true, selectedCount: 1, scale });
    try {
      const frame = page.getByTestId('canvas-node');
      const b = await frame.boundingBox();
      await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
      const button = await page.getByTestId('canvas-node-download-text').boundingBox();
      sizes.push(Math.round(button.width));
    } finally {
      await close();
    }
  }
  assert.deepEqual(sizes, [30, 30]);
  const empty = await open({ node: text('t7', { content: '' }), isSelected: true, selectedCount: 1 });
  try {
    const b = await empty.page.getByTestId('canvas-node').boundingBox();
    await empty.page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
    assert.equal(await empty.page.getByTestId('canvas-node-note-text').isDisabled(), true);
    assert.equal(await empty.page.getByTestId('canvas-node-note-text').getAttribute('title'), '当前节点没有可标注内容');
    assert.equal(await empty.page.getByTestId('canvas-node-download-text').getAttribute('title'), '当前没有可下载的素材');
  } finally {
    await empty.close();
  }
  const three = await open({ node: { id: 'c1', type: '3d', x: 400, y: 300, content: 'x' }, isSelected: true, selectedCount: 1 });
  try {
    const b = await three.page.getByTestId('canvas-node').boundingBox();
    await three.page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
    await three.page.getByText('功能后续加入').waitFor();
    assert.equal(await three.page.getByTestId('canvas-node-download-3d').count(), 0);
  } finally {
    await three.close();
  }
});

test('a text body scrolls only while its text overflows or is edited, and a name is cut only when wider than its header', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, errors, close } = await open({ node: text('t1', { name: 'short' }), isSelected: true });
  try {
    const look = () => page.evaluate(() => {
      const area = document.querySelector('[data-testid="canvas-node-text"]');
      const name = document.querySelector('[data-testid="canvas-node-name"]');
      return { overflow: getComputedStyle(area).overflowY, top: area.scrollTop, name: getComputedStyle(name).textOverflow, nameClip: getComputedStyle(name).overflowX };
    });
    // The props land with the page's next render: wait for the look, then compare it.
    const expectLook = async (want) => {
      await page.waitForFunction((w) => {
        const area = document.querySelector('[data-testid="canvas-node-text"]');
        const name = document.querySelector('[data-testid="canvas-node-name"]');
        return getComputedStyle(area).overflowY === w.overflow && getComputedStyle(name).textOverflow === w.name;
      }, want, { timeout: 10000 }).catch(() => {});
      assert.deepEqual(await look(), want);
    };
    await expectLook({ overflow: 'clip', top: 0, name: 'clip', nameClip: 'visible' });
    const long = Array.from({ length: 40 }, (_, i) => `line ${i + 1}`).join('\n');
    await setProps(page, { node: text('t1', { name: 'a name far wider than the header of its node, cut with an ellipsis', content: long }) });
    await expectLook({ overflow: 'auto', top: 0, name: 'ellipsis', nameClip: 'hidden' });
    await setProps(page, { node: text('t1', { name: 'short', content: 'hello' }) });
    await expectLook({ overflow: 'clip', top: 0, name: 'clip', nameClip: 'visible' });

    // Edited, a short text scrolls; a long one keeps where it was scrolled to when editing ends.
    await page.getByTestId('canvas-node-text').dblclick();
    await expectLook({ overflow: 'auto', top: 0, name: 'clip', nameClip: 'visible' });
    await setProps(page, { node: text('t1', { name: 'short', content: long }) });
    await page.waitForFunction(() => document.querySelector('[data-testid="canvas-node-text"]').value.startsWith('line 1'));
    await page.evaluate(() => (document.querySelector('[data-testid="canvas-node-text"]').scrollTop = 60));
    await setProps(page, { isSelected: false });
    await expectLook({ overflow: 'auto', top: 60, name: 'clip', nameClip: 'visible' });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
