// The style sheet in Chromium: reduced motion, the radius scale and the base rules.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { openApp } from './support/browser.mjs';

async function probe(page) {
  return page.evaluate(() => {
    const host = document.createElement('div');
    host.innerHTML = `
      <span class="mivo-star-charge-float" id="float">-5</span>
      <span class="mivo-star-digit-reel" id="reel"><span>1</span><span>2</span></span>
      <div class="rounded-lg" id="lg"></div><div class="rounded-xl" id="xl"></div>
      <button id="plain">x</button>
      <div data-testid="canvas-node-prompt-bar"><button id="bar">y</button></div>`;
    document.body.append(host);
    const cs = (id) => getComputedStyle(document.getElementById(id));
    return {
      float: cs('float').animationDuration,
      floatName: cs('float').animationName,
      reel: cs('reel').animationDuration,
      lg: cs('lg').borderTopLeftRadius,
      xl: cs('xl').borderTopLeftRadius,
      plain: [cs('plain').fontSize, cs('plain').fontWeight],
      bar: cs('bar').fontWeight,
    };
  });
}

test('the own rules and base layer apply; reduced motion shortens the counter animations to 1 ms', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openApp();
  try {
    const normal = await probe(app.page);
    assert.equal(normal.float, '1.5s');
    assert.equal(normal.floatName, 'mivo-star-charge-float');
    assert.equal(normal.reel, '0.68s');
    assert.equal(normal.lg, '10px');
    assert.equal(normal.xl, '14px');
    assert.deepEqual(normal.plain, ['16px', '500']);
    assert.equal(normal.bar, '400');
    await app.page.emulateMedia({ reducedMotion: 'reduce' });
    const reduced = await probe(app.page);
    assert.equal(reduced.float, '0.001s');
    assert.equal(reduced.reel, '0.001s');
  } finally {
    await app.done();
  }
});
