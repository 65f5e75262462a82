// The interface settings panel in Chromium: a slider resizes nodes live, the value
// survives a reload, and the reset brings the defaults back.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { node, openCanvas, openProjects, openSettingsDrawer, sleep } from './support/canvas.mjs';

const project = { nodes: [node('a', 0, 0)], edges: [], historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } };

async function nodeWidth(page) {
  return page.$eval('[data-testid="canvas-node"][data-node-id="a"]', (el) => el.getBoundingClientRect().width);
}

async function openSettings(page) {
  await page.click('[data-testid="rail-mivo-menu"]');
  await page.click('[data-testid="product-menu"] >> text=界面设置');
  await page.waitForSelector('[data-testid="floating-settings-panel"]');
}

async function setSlider(page, label, value) {
  await page.$eval(
    `input[aria-label="${label}"]`,
    (el, v) => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, v);
      el.dispatchEvent(new Event('input', { bubbles: true }));
    },
    String(value),
  );
}

test('the node scale slider resizes nodes at once, survives a reload and resets', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project });
  const { page } = app;
  try {
    await page.waitForSelector('[data-testid="canvas-node"][data-node-id="a"]');
    assert.equal(await nodeWidth(page), 320);
    await openSettings(page);
    await setSlider(page, '节点 · 缩放', 1.5);
    await page.waitForFunction(() => document.querySelector('[data-testid="canvas-node"][data-node-id="a"]').getBoundingClientRect().width === 480);
    assert.equal(await page.evaluate(() => localStorage.getItem('mivo_ai_studio_node_scale')), '1.5');

    await page.reload();
    await page.waitForSelector('[data-testid="canvas-node"][data-node-id="a"]');
    assert.equal(await nodeWidth(page), 480);
    await openSettings(page);
    assert.equal(await page.$eval('input[aria-label="节点 · 缩放"]', (el) => el.value), '1.5');

    await page.click('[data-testid="floating-settings-panel"] >> text=重置默认');
    await page.waitForFunction(() => document.querySelector('[data-testid="canvas-node"][data-node-id="a"]').getBoundingClientRect().width === 320);
    assert.equal(await page.$eval('input[aria-label="节点 · 缩放"]', (el) => el.value), '1');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

const box = (sel) => (page) => page.$eval(sel, (el) => {
  const r = el.getBoundingClientRect();
  return `${Math.round(r.width)}x${Math.round(r.height)}`;
});
const css = (sel, prop) => (page) => page.$eval(sel, (el, p) => getComputedStyle(el)[p], prop);
const click = (sel) => (page) => page.click(sel);
// The floating settings panel stays open over part of the node: press a point of it that is on top.
async function pressNodeA(page) {
  // Pan the node out from under the panel first (the wheel over bare stage beside it).
  const [n, p] = await Promise.all(['[data-testid="canvas-node"][data-node-id="a"]', '[data-testid="floating-settings-panel"]'].map((sel) => page.$eval(sel, (el) => el.getBoundingClientRect().toJSON())));
  if (n.right > p.left && n.left < p.right && n.bottom > p.top && n.top < p.bottom) {
    const toLeft = p.left - n.width > 120;
    const x = toLeft ? p.left - 20 : p.right + 20;
    const dx = toLeft ? n.right - p.left + 40 : -(p.right - n.left + 40);
    const pan = await page.$eval('[data-testid="canvas-world"]', (el) => el.dataset.pan);
    await page.mouse.move(x, 700);
    await page.mouse.wheel(dx, 0);
    await page.waitForFunction((was) => document.querySelector('[data-testid="canvas-world"]').dataset.pan !== was, pan);
    await sleep(300);
  }
  const at = await page.$eval('[data-testid="canvas-node"][data-node-id="a"]', (el) => {
    const r = el.getBoundingClientRect();
    for (let i = 1; i < 8; i += 1) {
      for (let j = 1; j < 8; j += 1) {
        const x = r.left + (r.width * i) / 8;
        const y = r.top + (r.height * j) / 8;
        const hit = document.elementFromPoint(x, y);
        if (hit?.closest('[data-testid="canvas-node"]') === el) return { x, y };
      }
    }
    return null;
  });
  assert.ok(at, 'node a is covered everywhere');
  await page.mouse.click(at.x, at.y);
}


// Slider label, a value away from the default, what to open first, what to measure, how to close.
// "项目名称 · 缩放" sizes nothing (the project name keeps fixed sizes); the prompt bar and
// hit-radius rows are read by the node views' own prompt bars and handles.
const sliderRows = [
  ['背景点 · 透明度', 0.3, null, css('[data-testid="canvas-stage"]', 'backgroundImage')],
  ['背景点 · 间距', 40, null, css('[data-testid="canvas-stage"]', 'backgroundSize')],
  ['背景点 · 大小', 3, null, css('[data-testid="canvas-stage"]', 'backgroundImage')],
  ['Logo · 尺寸', 140, null, box('[data-testid="logo-gesture-button"]')],
  ['工具栏 · 按钮尺寸', 40, null, box('[data-testid="rail-add-node"]')],
  ['底部工具栏 · 缩放', 1, null, box('[data-testid="bottom-left-block"]')],
  ['Copilot · 按钮尺寸', 44, null, box('[data-testid="agent-launcher"]')],
  ['项目侧边栏 · 缩放', 1.2, openProjects, box('[data-testid="project-sidebar"]'), (page) => page.mouse.click(1100, 760)],
  ['Copilot 侧边栏 · 缩放', 1.2, click('[data-testid="agent-launcher"]'), box('[data-testid="agent-side-panel"]'), click('[data-testid="agent-close"]')],
  ['设置面板 · 缩放', 1.2, openSettingsDrawer, box('[data-testid="settings-drawer"]'), (page) => page.locator('[data-testid="settings-drawer-overlay"]').click({ position: { x: 1000, y: 20 } })],
  ['小地图 · 缩放', 1.5, click('[data-testid="canvas-minimap-toggle"]'), box('[data-testid="canvas-minimap-frame"]'), click('[data-testid="canvas-minimap-toggle"]')],
  ['添加节点 · 缩放', 1.2, click('[data-testid="rail-add-node"]'), box('[data-testid="add-node-panel"]'), click('[data-testid="rail-add-node"]')],
  [
    '快捷键弹窗 · 缩放', 1,
    async (page) => {
      await page.click('[data-testid="rail-mivo-menu"]');
      await page.getByRole('button', { name: '使用教程', exact: true }).click();
      await page.waitForSelector('[data-testid="shortcut-modal"]');
    },
    box('[data-testid="shortcut-modal"]'),
    click('[data-testid="shortcut-modal-close"]'),
  ],
  ['节点 · 圆角', 30, null, css('[data-testid="canvas-node-box"][data-node-id="a"]', 'borderRadius')],
  // The handles show on the node selected alone; the magnetic ball takes the size.
  ['连接球 · 大小', 30, pressNodeA, css('[data-testid="canvas-node"][data-node-id="a"] [data-testid="canvas-node-handle-ball-right"]', 'width')],
  [
    '空状态 · 缩放', 0.5,
    async (page) => {
      await pressNodeA(page);
      await page.locator('[data-testid="canvas-node"][data-node-id="a"][data-selected="true"]').waitFor();
      // The last slider moved keeps the focus; the key is the canvas's once it is let go.
      await page.evaluate(() => document.activeElement?.blur());
      await page.keyboard.press('Delete');
      await page.waitForSelector('[data-testid="empty-canvas-hint"]');
    },
    box('[data-testid="empty-canvas-hint"]'),
  ],
];

test('each interface slider changes what it names', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project });
  const { page } = app;
  try {
    await page.waitForSelector('[data-node-id="a"]');
    await openSettings(page);
    const unchanged = [];
    for (const [label, value, open, measure, close] of sliderRows) {
      if (open) await open(page);
      const before = await measure(page);
      await setSlider(page, label, value);
      // Some of them ease into their new size: wait for the change (up to a minute).
      let after = await measure(page);
      for (let i = 0; i < 600 && after === before; i += 1) {
        await sleep(100);
        after = await measure(page);
      }
      if (after === before) unchanged.push(`${label}: ${before}`);
      if (close) await close(page);
    }
    assert.deepEqual(unchanged, []);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});
