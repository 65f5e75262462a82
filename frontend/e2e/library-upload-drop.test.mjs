import { describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { harnessSuite, PNG } from './fixtures/media-harness/suite.mjs';

const b64 = (text) => Buffer.from(text).toString('base64');
const suite = harnessSuite();
const openDesktop = (files = {}) => suite.open({ desktop: true, files });

const nodes = (page) =>
  page.$$eval('.node', (els) => els.map((e) => ({ type: e.dataset.type, x: Number(e.dataset.x), y: Number(e.dataset.y) })));

describe('library upload', () => {
  test('three uploads with the second unreadable give two items and one failure toast', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page } = await openDesktop();
    try {
      await page.evaluate(
        (files) => window.harness.upload(files),
        [
          { name: 'a.png', type: 'image/png', base64: PNG },
          { name: 'broken.png', type: 'image/png', base64: b64('not a picture') },
          { name: 'c.png', type: 'image/png', base64: PNG },
        ],
      );
      assert.deepEqual(await page.$$eval('#library li', (els) => els.map((e) => e.textContent)), ['a.png', 'c.png']);
      const toast = await page.waitForSelector('[data-testid="toast"]');
      assert.equal(await toast.textContent(), '素材路径无法解析');
    } finally {
      await context.close();
    }
  });
});

describe('desktop file drop', () => {
  const files = {
    '/home/mivo/in/notes.txt': '镜头一：清晨',
    '/home/mivo/in/a.png': Buffer.from(PNG, 'base64'),
    '/home/mivo/in/b.png': Buffer.from(PNG, 'base64'),
    '/home/mivo/in/doc.pdf': '%PDF',
  };

  test('a .txt and two .png become one batch of three nodes on the grid', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page, bridge } = await openDesktop(files);
    try {
      await page.waitForFunction(() => window.__mivoStandinListeners?.().includes('mivo://drop'));
      await bridge.emit(page, 'mivo://drop', {
        paths: ['/home/mivo/in/notes.txt', '/home/mivo/in/a.png', '/home/mivo/in/b.png'],
        position: { x: 400, y: 300 },
      });
      await page.waitForFunction(() => document.querySelectorAll('.node').length === 3);
      assert.deepEqual(await nodes(page), [
        { type: 'text', x: 61, y: 300 },
        { type: 'image', x: 400, y: 300 },
        { type: 'image', x: 739, y: 300 },
      ]);
      assert.equal(await page.textContent('p.node'), '镜头一：清晨');
      assert.equal(await page.evaluate(() => window.harness.batches), 1);
    } finally {
      await context.close();
    }
  });

  test('a drop of PDFs only changes nothing', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page, bridge } = await openDesktop(files);
    try {
      await page.waitForFunction(() => window.__mivoStandinListeners?.().includes('mivo://drop'));
      await bridge.emit(page, 'mivo://drop', { paths: ['/home/mivo/in/doc.pdf'], position: { x: 400, y: 300 } });
      await page.waitForTimeout(300);
      assert.deepEqual(await nodes(page), []);
      assert.equal(await page.$('[data-testid="toast"]'), null);
      assert.equal(bridge.calls.filter((c) => c.cmd === 'read_external_file').length, 0);
    } finally {
      await context.close();
    }
  });
});
