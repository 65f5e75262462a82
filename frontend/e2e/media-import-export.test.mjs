import { describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { FAKE_APP_DATA, FAKE_DOWNLOADS } from './support/standin-bridge.mjs';
import { harnessSuite, PNG } from './fixtures/media-harness/suite.mjs';

const suite = harnessSuite();
const openPage = (options) => suite.open(options);

/** The src of the one node image, sampled right after the import starts and once it settles. */
async function importAndWatch(page) {
  await page.evaluate(() => {
    window.srcHistory = [];
    const record = () => {
      const src = document.querySelector('img.node')?.getAttribute('src');
      if (src && src !== window.srcHistory.at(-1)) window.srcHistory.push(src);
    };
    new MutationObserver(record).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['src'] });
  });
  const imported = await page.evaluate((png) => window.harness.importFile('shot.png', 'image/png', png), PNG);
  await page.waitForFunction((url) => document.querySelector('img.node')?.getAttribute('src') === url, imported.resolvedUrl);
  const loaded = await page.evaluate(() => {
    const img = document.querySelector('img.node');
    return img.complete && img.naturalWidth > 0;
  });
  const history = await page.evaluate(() => window.srcHistory);
  return { first: history[0], imported, loaded, history };
}

describe('media import', () => {
  test('desktop: shown at once from its blob, then from the project file', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page, errors } = await openPage({ desktop: true });
    try {
      const { first, imported, loaded } = await importAndWatch(page);
      assert.match(first, /^blob:/);
      assert.match(imported.relativePath, /^assets\/images\/import_\d+_[0-9a-z]{6}\.png$/);
      assert.equal(imported.renderProbe, 'preview');
      assert.equal(imported.aspectRatio, '1:1');
      assert.ok(suite.fs.exists(`${FAKE_APP_DATA}/workspace/p1/${imported.relativePath}`));
      assert.ok(loaded);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('browser: shown at once from its blob, then from the uploaded copy', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page, errors } = await openPage({ desktop: false });
    try {
      const { first, imported, loaded } = await importAndWatch(page);
      assert.match(first, /^blob:/);
      assert.ok(imported.relativePath.startsWith(`${suite.service.url}/files/`));
      assert.equal(imported.resolvedUrl, imported.relativePath);
      assert.deepEqual(suite.service.uploads.at(-1), { project: 'p1', name: 'shot.png' });
      assert.ok(loaded);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('desktop: a failed project write keeps the file in the browser media store', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page, bridge } = await openPage({ desktop: true });
    bridge.fail('plugin:fs|write_file', 'write /x: No space left on device (os error 28)');
    try {
      const imported = await page.evaluate((png) => window.harness.importFile('shot.png', 'image/png', png), PNG);
      assert.match(imported.relativePath, /^browser-media:\/\//);
      assert.match(imported.resolvedUrl, /^blob:/);
      assert.equal(imported.previewStatus, 'ready');
    } finally {
      await context.close();
    }
  });

  test('browser: a failed upload keeps the local browser copy', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page } = await openPage({ desktop: false });
    suite.service.failUploads = true;
    try {
      const imported = await page.evaluate((png) => window.harness.importFile('shot.png', 'image/png', png), PNG);
      assert.match(imported.relativePath, /^browser-media:\/\/\d+-[0-9a-z]{6}-shot\.png$/);
      assert.match(imported.resolvedUrl, /^blob:/);
      assert.equal(imported.previewUrl, null);
      assert.equal(imported.renderProbe, 'disk');
    } finally {
      suite.service.failUploads = false;
      await context.close();
    }
  });
});

describe('media export', () => {
  test('desktop batch: numbered names, "-2" on a re-run, failures do not stop the rest', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page } = await openPage({ desktop: true });
    try {
      const folder = await page.evaluate(() => window.harness.batchFolderName());
      assert.match(folder, /^MivoAI-批量导出-\d{14}$/);
      const item = { content: `data:image/png;base64,${PNG}`, fileName: 'shot.png' };
      const run = (items) => page.evaluate(([i, f]) => window.harness.exportItems(i, f), [items, folder]);
      const dir = `${FAKE_DOWNLOADS}/MivoAI Studio/${folder}`;
      const firstRun = await run([item, item, item]);
      assert.deepEqual(firstRun.savedPaths, [`${dir}/01-shot.png`, `${dir}/02-shot.png`, `${dir}/03-shot.png`]);
      const again = await run([item, item, item]);
      assert.deepEqual(again.savedPaths, [`${dir}/01-shot-2.png`, `${dir}/02-shot-2.png`, `${dir}/03-shot-2.png`]);
      assert.deepEqual(suite.fs.read(`${dir}/02-shot-2.png`), Buffer.from(PNG, 'base64'));
      const mixed = await run([item, { content: 'browser-media://gone', fileName: 'lost.png' }, item]);
      assert.equal(mixed.savedPaths.length, 2);
      assert.deepEqual(mixed.failures, [{ fileName: 'lost.png', message: '本地素材已失效，请重新上传' }]);
    } finally {
      await context.close();
    }
  });
});
