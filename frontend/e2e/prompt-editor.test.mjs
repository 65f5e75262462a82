// The prompt editor on the node test page, typed into as a user would: the "@" menu and
// number keys, whole-token deletion, plain-text paste, composition, outside changes and
// hostile stored text.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { edge, node, pixel, stored, usePromptBarPage } from './support/promptBarPage.mjs';

const openPage = usePromptBarPage();
const open = (props) => openPage(props, { width: 1000, height: 700 });

function graph(extraTarget = {}, upstream = ['i1', 'i2', 'i3']) {
  return {
    nodes: [node('T', 'image', extraTarget), ...upstream.map((id) => node(id, 'image', { content: pixel }))],
    edges: upstream.map((id) => edge(id)),
    targets: ['T'],
  };
}

const tokens = (editor) => editor.locator('[data-prompt-reference-token]').evaluateAll((els) => els.map((e) => [e.dataset.promptReferenceId, e.textContent]));
const hasZwsp = (value) => JSON.stringify(value).includes('\\u200b') || JSON.stringify(value).includes('\u200b');

test('"@" then a number inserts that reference and drops the "@"; a number beyond the references stays text', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, editor, errors, close } = await open(graph());
  try {
    await editor.click();
    await page.keyboard.type('a cat @');
    await page.getByTestId('prompt-reference-menu').waitFor();
    assert.match(await page.getByTestId('prompt-reference-menu').textContent(), /选择引用素材（可按 1–9）/);
    await page.keyboard.press('2');
    assert.equal(await page.getByTestId('prompt-reference-menu').count(), 0);
    assert.deepEqual(await tokens(editor), [['i2', '图片2×']]);
    await page.keyboard.type(' runs @');
    await page.keyboard.press('5');
    assert.equal(await page.getByTestId('prompt-reference-menu').count(), 0);
    const n = await stored(page);
    assert.deepEqual(n.promptSegments, [{ type: 'text', text: 'a cat ' }, { type: 'reference', nodeId: 'i2' }, { type: 'text', text: ' runs @5' }]);
    assert.equal(n.promptText, 'a cat  runs @5');
    assert.deepEqual(n.promptReferenceNodeIds, ['i2']);
    assert.equal(hasZwsp(n), false);
    // Arrow keys and Enter choose from the menu too.
    await page.keyboard.type(' @');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.deepEqual((await stored(page)).promptReferenceNodeIds, ['i2', 'i3']);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('Backspace after a token, also behind its anchor, and Delete before it remove the whole token', { timeout: E2E_TIMEOUT_MS }, async () => {
  const segs = [{ type: 'text', text: 'x' }, { type: 'reference', nodeId: 'i1' }];
  const { page, editor, close } = await open(graph({ promptSegments: segs }));
  try {
    assert.deepEqual(await tokens(editor), [['i1', '图片1×']]);
    await editor.click();
    await page.keyboard.press('End');
    await page.keyboard.press('Backspace');
    assert.deepEqual(await tokens(editor), []);
    assert.deepEqual((await stored(page)).promptSegments, [{ type: 'text', text: 'x' }]);

    // Insert again, type after it, then step back over the text: Backspace right behind the token.
    await page.keyboard.type('@');
    await page.keyboard.press('1');
    await page.keyboard.type('y');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Backspace');
    assert.deepEqual(await tokens(editor), []);
    assert.deepEqual((await stored(page)).promptSegments, [{ type: 'text', text: 'xy' }]);

    // Delete right before a token.
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.type('@');
    await page.keyboard.press('3');
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Delete');
    assert.deepEqual(await tokens(editor), []);
    const n = await stored(page);
    assert.deepEqual(n.promptSegments, [{ type: 'text', text: 'xy' }]);
    assert.equal(hasZwsp(n), false);
  } finally {
    await close();
  }
});

test('pasting formatted text inserts its plain text', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, editor, close } = await open(graph());
  try {
    await editor.click();
    await page.keyboard.type('a ');
    await editor.evaluate((el) => {
      const data = new DataTransfer();
      data.setData('text/html', '<b style="color:red">bold</b> <i>words</i>');
      data.setData('text/plain', 'bold words');
      el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    });
    assert.equal(await editor.locator('b, i, [style*="color"]').count(), 0);
    assert.equal((await stored(page)).promptText, 'a bold words');
  } finally {
    await close();
  }
});

test('a legacy "@图片1 a cat" prompt shows the token and the text', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, editor, close } = await open(graph({ promptText: '@图片1 a cat' }));
  try {
    assert.deepEqual(await tokens(editor), [['i1', '图片1×']]);
    assert.equal((await editor.textContent()).replace(/[\u200b×]/g, '').replace('图片1', ''), 'a cat');
    await editor.click();
    await page.keyboard.press('End');
    await page.keyboard.type('!');
    assert.deepEqual((await stored(page)).promptSegments, [{ type: 'reference', nodeId: 'i1' }, { type: 'text', text: 'a cat!' }]);
  } finally {
    await close();
  }
});

test('removing an edge relabels the tokens and prunes the removed reference; the strip tile removes edges', { timeout: E2E_TIMEOUT_MS }, async () => {
  const segs = [{ type: 'reference', nodeId: 'i1' }, { type: 'text', text: ' and ' }, { type: 'reference', nodeId: 'i3' }];
  const { page, editor, close } = await open(graph({ promptSegments: segs }));
  try {
    assert.deepEqual(await tokens(editor), [['i1', '图片1×'], ['i3', '图片3×']]);
    await page.evaluate(() => window.__setGraph({ edges: window.__graph().edges.filter((e) => e.source !== 'i1') }));
    await page.waitForFunction(() => window.__graph().nodes[0].promptReferenceNodeIds?.join() === 'i3');
    assert.deepEqual((await stored(page)).promptSegments, [{ type: 'text', text: ' and ' }, { type: 'reference', nodeId: 'i3' }]);
    assert.deepEqual(await tokens(editor), [['i3', '图片2×']]);

    // The tile's remove button drops the reference and calls for the edge removal.
    const tiles = page.getByTestId('ref-thumbnail');
    assert.equal(await tiles.count(), 2);
    await tiles.nth(1).hover();
    await tiles.nth(1).getByTestId('ref-thumbnail-remove').click();
    const calls = await page.evaluate(() => window.__calls.filter((c) => c.name === 'onRemoveEdge').map((c) => c.args));
    assert.deepEqual(calls, [['i3', 'T']]);
    assert.deepEqual((await stored(page)).promptSegments, [{ type: 'text', text: ' and ' }]);
    assert.equal(await tiles.count(), 1);
  } finally {
    await close();
  }
});

test('a tile click inserts at the caret without removing a typed "@"', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, editor, close } = await open(graph());
  try {
    await editor.click();
    await page.keyboard.type('see @');
    await page.getByTestId('ref-thumbnail').nth(0).locator('[role="button"]').click();
    assert.deepEqual((await stored(page)).promptSegments, [{ type: 'text', text: 'see @' }, { type: 'reference', nodeId: 'i1' }]);
  } finally {
    await close();
  }
});

test('an outside change does not move the caret or the text while the user types', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, editor, close } = await open(graph());
  try {
    await editor.click();
    await page.keyboard.type('abc');
    await page.evaluate(() => {
      const g = window.__graph();
      window.__setGraph({ nodes: g.nodes.map((n) => (n.id === 'T' ? { ...n, promptSegments: [{ type: 'text', text: 'from elsewhere' }], promptText: 'from elsewhere' } : n)) });
    });
    await page.keyboard.type('d');
    assert.equal((await editor.textContent()).replace(/\u200b/g, ''), 'abcd');
    assert.equal((await stored(page)).promptText, 'abcd');
    // Once the editor is left, an outside change shows.
    await page.getByTestId('harness-canvas').click({ position: { x: 5, y: 690 } });
    await page.evaluate(() => {
      const g = window.__graph();
      window.__setGraph({ nodes: g.nodes.map((n) => (n.id === 'T' ? { ...n, promptSegments: [{ type: 'text', text: 'translated' }], promptText: 'translated' } : n)) });
    });
    await page.waitForFunction(() => document.querySelector('[data-testid="canvas-node-prompt-input"]').textContent === 'translated');
  } finally {
    await close();
  }
});

test('an input-method composition inserts its text once and opens no menu', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, editor, close } = await open(graph());
  try {
    await editor.click();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Input.imeSetComposition', { text: 'ni', selectionStart: 2, selectionEnd: 2 });
    await cdp.send('Input.imeSetComposition', { text: 'nih', selectionStart: 3, selectionEnd: 3 });
    await cdp.send('Input.insertText', { text: '你好' });
    await page.waitForFunction(() => window.__graph().nodes[0].promptText === '你好');
    assert.equal((await editor.textContent()).replace(/\u200b/g, ''), '你好');
    assert.equal(await page.getByTestId('prompt-reference-menu').count(), 0);
  } finally {
    await close();
  }
});

test('hostile stored text and addresses render as text, never as markup', { timeout: E2E_TIMEOUT_MS }, async () => {
  const hostile = '<img src=x onerror=alert(1)>';
  const props = {
    nodes: [
      node('T', 'image', { promptSegments: [{ type: 'reference', nodeId: 't1' }, { type: 'reference', nodeId: 'i1' }, { type: 'text', text: hostile }] }),
      node('t1', 'text', { content: hostile, name: hostile }),
      node('i1', 'image', { content: 'javascript:alert(1)', name: hostile }),
    ],
    edges: [edge('t1'), edge('i1')],
    targets: ['T'],
  };
  const { page, editor, close } = await open(props);
  try {
    assert.equal(await page.locator('img[src="x"]').count(), 0);
    assert.ok((await editor.textContent()).includes(hostile));
    await editor.locator('[data-prompt-reference-token]').first().hover();
    const preview = page.getByTestId('reference-hover-preview');
    await preview.waitFor();
    assert.equal(await preview.textContent(), hostile);
    // The image token shows its glyph: a javascript: address is never a picture.
    const picture = await editor.locator('[data-prompt-reference-id="i1"] span').first().evaluate((el) => [el.style.backgroundImage, el.textContent]);
    assert.deepEqual(picture, ['', '图']);
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => window.__alerts), 0);
  } finally {
    await close();
  }
});
