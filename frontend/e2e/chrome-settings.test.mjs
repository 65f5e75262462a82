// The interface settings panel in Chromium: a slider resizes nodes live, the value
// survives a reload, and the reset brings the defaults back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { node, openCanvas } from './support/canvas.mjs';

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

test('the node scale slider resizes nodes at once, survives a reload and resets', async () => {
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
