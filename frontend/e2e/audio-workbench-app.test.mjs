// The audio workbench in the full app, signed in against the local account service: its
// code arrives on the first opening only, a music node stored on the voice section opens
// on 创作, keys pressed in it are no canvas shortcuts, and the writing assistant's lyrics
// answer lands in the stored project.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { openServiceCanvas, storedProject } from './support/canvas.mjs';

test('the workbench loads on first use; a lyrics answer writes the prompt, custom mode on and instrumental off', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openServiceCanvas([{ id: 'm', type: 'audio', x: 0, y: 0, name: '主题曲', promptText: '雨夜重逢', generationModelId: 'suno-5.5', audioWorkbenchSection: 'voice', audioInstrumental: true }]);
  const { page, service } = app;
  try {
    await service.chatReplies(app.subject, ['[Verse]\n雨落在旧站台']);
    const chunks = [];
    page.on('request', (r) => {
      if (/\/assets\/AudioNodeWorkbench-[^/]*\.js$/.test(new URL(r.url()).pathname)) chunks.push(r.url());
    });
    await page.locator('[data-testid="canvas-node"][data-node-id="m"]').click({ position: { x: 20, y: 20 } });
    await page.getByTestId('canvas-audio-workbench').click();
    const dialog = page.getByRole('dialog', { name: '音频工作台' });
    await dialog.waitFor();
    assert.equal(chunks.length, 1);
    assert.deepEqual(await dialog.locator('nav button').allTextContents(), ['创作', '参考与用途', '模型教程']);
    assert.equal(await dialog.locator('nav [aria-current="page"]').textContent(), '创作');
    // Keys pressed in the dialog are no canvas shortcuts: Delete on a focused button keeps the node.
    await dialog.getByRole('button', { name: '参考与用途' }).focus();
    await page.keyboard.press('Delete');
    await dialog.getByRole('button', { name: '创作', exact: true }).click();
    assert.equal(await page.locator('[data-testid="canvas-node"][data-node-id="m"]').count(), 1);
    const assistant = dialog.getByTestId('audio-writing-assistant');
    await assistant.getByRole('button', { name: '写歌词' }).click();
    await assistant.getByRole('button', { name: '生成并写入编辑栏' }).click();
    await page.waitForFunction(() => JSON.parse(localStorage.getItem(mivoKey('project_data')))['1'].nodes[0].audioCustomMode === true, null, { timeout: 60_000 });
    const m = (await storedProject(page)).nodes[0];
    assert.deepEqual([m.promptText, m.audioCustomMode, m.audioInstrumental], ['[Verse]\n雨落在旧站台', true, false]);
    // Closed and opened again: the view's code is not fetched twice.
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.getByTestId('canvas-audio-workbench').click();
    await dialog.waitFor();
    assert.equal(chunks.length, 1);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});
