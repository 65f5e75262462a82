// The settings drawer in Chromium holds the model settings panel; a plain browser
// has no relay box.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { node, openCanvas, openSettingsDrawer } from './support/canvas.mjs';

const project = { nodes: [node('a', 0, 0)], edges: [], historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } };

async function openModelSettings(page) {
  await openSettingsDrawer(page);
  await page.waitForSelector('[data-testid="settings-drawer"] [data-testid="model-settings-panel"]');
}

test('the settings drawer shows the model settings panel, without a relay box in the browser', async () => {
  const app = await openCanvas({ project });
  const { page } = app;
  try {
    await openModelSettings(page);
    const panel = page.locator('[data-testid="model-settings-panel"]');
    assert.ok((await panel.locator('[data-testid^="model-row-"]').count()) > 1);
    await panel.locator('button[aria-label="视频"]').click();
    await panel.locator('[data-testid="model-row-seedance-2.0"] [aria-label="展开 Seedance 2.0"]').click();
    await page.waitForSelector('[data-testid="model-card"]');
    assert.equal(await page.locator('[data-testid="model-card"] input[readonly]').inputValue(), 'doubao-seedance-2-0-260128');
    assert.equal(await page.locator('[data-testid="relay-box"]').count(), 0);
  } finally {
    await app.done();
  }
});
