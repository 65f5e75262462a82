// The workbench's rules in Chromium: crop ratios and pixel edits on real canvases, the
// composed picture, stroke paths and hits, drawing with the pointer, view zoom, the model
// list's box and the certification rules.
import { describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { useHarnessPage } from './support/harnessPage.mjs';

const openView = useHarnessPage();

async function open(view, props = {}) {
  const app = await openView(view, props);
  await app.page.waitForFunction(() => window.__ready);
  return app;
}

const close = (a, b, eps = 1e-9) => Math.abs(a - b) < eps;

describe('image edits', () => {
  test('crop ratios, pixel crops, turns, mirrors and the composed picture', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { page, errors, close: done } = await open('ops');
    try {
      const r = await page.evaluate(async () => {
        const o = window.__ops;
        const picture = (w, h, paint) => {
          const c = document.createElement('canvas');
          c.width = w;
          c.height = h;
          const ctx = c.getContext('2d');
          paint(ctx, w, h);
          return c;
        };
        const sizeOf = async (p) => {
          const bmp = await createImageBitmap(p.blob);
          return [bmp.width, bmp.height, p.mimeType, p.blob.type];
        };
        const pixel = async (blob, x, y) => {
          const bmp = await createImageBitmap(blob);
          const c = document.createElement('canvas');
          c.width = bmp.width;
          c.height = bmp.height;
          const ctx = c.getContext('2d');
          ctx.drawImage(bmp, 0, 0);
          return [...ctx.getImageData(x, y, 1, 1).data];
        };
        // 1,000 px wide with a blue last column.
        const wide = picture(1000, 10, (ctx, w, h) => {
          ctx.fillStyle = '#f00';
          ctx.fillRect(0, 0, w, h);
          ctx.fillStyle = '#00f';
          ctx.fillRect(999, 0, 1, h);
        });
        const edge = await o.applyImageOperation(wide, { type: 'crop', rect: { x: 0.999, y: 0, width: 0.5, height: 1 } });
        // 1,600 × 900, red on its left half.
        const land = picture(1600, 900, (ctx, w, h) => {
          ctx.fillStyle = '#fff';
          ctx.fillRect(0, 0, w, h);
          ctx.fillStyle = '#f00';
          ctx.fillRect(0, 0, w / 2, h);
        });
        const right = await o.applyImageOperation(land, { type: 'rotate', degrees: 90 });
        const rightImg = await createImageBitmap(right.blob);
        const c = document.createElement('canvas');
        c.width = rightImg.width;
        c.height = rightImg.height;
        c.getContext('2d').drawImage(rightImg, 0, 0);
        const left = await o.applyImageOperation(c, { type: 'rotate', degrees: -90 });
        const back = await o.applyImageOperation(c, { type: 'rotate', degrees: -90 });
        const flipped = await o.applyImageOperation(land, { type: 'flip', axis: 'horizontal' });
        // Two layers over a white picture, the red one hidden, the blue one shown; one empty.
        const white = picture(100, 50, (ctx) => {
          ctx.fillStyle = '#fff';
          ctx.fillRect(0, 0, 100, 50);
        }).toDataURL('image/png');
        const layer = (colour) => picture(200, 100, (ctx) => {
          ctx.fillStyle = colour;
          ctx.fillRect(0, 0, 100, 100);
        }).toDataURL('image/png');
        const composed = await o.composeLayers(white, [
          { visible: false, dataUrl: layer('#f00') },
          { visible: true, dataUrl: layer('#00f') },
          { visible: true, dataUrl: '' },
        ], null);
        const composedPixels = [...composed.getContext('2d').getImageData(10, 10, 1, 1).data, ...composed.getContext('2d').getImageData(90, 10, 1, 1).data];
        return {
          ratio1: o.cropRectForRatio(1600 / 900, 1),
          ratio916: o.cropRectForRatio(900 / 1600, 9 / 16),
          ratioBad: o.cropRectForRatio(NaN, 1),
          edge: [...(await sizeOf(edge)), ...(await pixel(edge.blob, 0, 0))],
          right: await sizeOf(right),
          rightTop: await pixel(right.blob, 899, 0),
          leftAgain: await sizeOf(left),
          backLeftPixel: await pixel(back.blob, 0, 0),
          flippedLeft: await pixel(flipped.blob, 0, 0),
          composed: [composed.width, composed.height, ...composedPixels],
        };
      });
      assert.ok(close(r.ratio1.x, 0.21875) && close(r.ratio1.width, 0.5625) && r.ratio1.y === 0 && r.ratio1.height === 1, JSON.stringify(r.ratio1));
      assert.deepEqual(r.ratio916, { x: 0, y: 0, width: 1, height: 1 });
      assert.deepEqual(r.ratioBad, { x: 0, y: 0, width: 1, height: 1 });
      // One pixel, taken from the right edge.
      assert.deepEqual(r.edge, [1, 10, 'image/png', 'image/png', 0, 0, 255, 255]);
      assert.deepEqual(r.right.slice(0, 2), [900, 1600]);
      // Turned right: the red left half is on top.
      assert.deepEqual(r.rightTop, [255, 0, 0, 255]);
      assert.deepEqual(r.leftAgain.slice(0, 2), [1600, 900]);
      assert.deepEqual(r.backLeftPixel, [255, 0, 0, 255]);
      assert.deepEqual(r.flippedLeft, [255, 255, 255, 255]);
      // Only the visible layer, stretched over the whole picture.
      assert.deepEqual(r.composed, [100, 50, 0, 0, 255, 255, 255, 255, 255, 255]);
      assert.deepEqual(errors, []);
    } finally {
      await done();
    }
  });
});

describe('strokes and view', () => {
  test('paths, the view zoom, the model list box and the certification rules', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { page, errors, close: done } = await open('ops');
    try {
      const r = await page.evaluate(() => {
        const o = window.__ops;
        const p = (x, y) => ({ x, y });
        let zoom = 1;
        for (let i = 0; i < 40; i += 1) zoom = o.zoomAbout(zoom, { x: 0, y: 0 }, zoom * o.wheelZoomFactor(100), 0, 0).zoom;
        let up = 1;
        for (let i = 0; i < 40; i += 1) up = o.zoomAbout(up, { x: 0, y: 0 }, up * o.wheelZoomFactor(-100), 0, 0).zoom;
        const names = (n) => Array.from({ length: 3 }, (_, i) => `${'m'.repeat(n - 1)}${i}`);
        const button = { left: 500, top: 600, right: 700, bottom: 632, width: 200, height: 32 };
        const size = { promptBtnFontSize: 12, promptBtnPadding: 6, promptBtnIconSize: 15 };
        const route = (strategies, cert = true) => ({ routes: [{ id: 'r1', name: '线路一', provider: 'P', capabilities: o.normalizeRouteCapabilities({ assetCertification: cert, assetModerationStrategies: strategies }) }], preference: { mode: 'default', routeId: 'r1', source: 'default' } });
        return {
          paths: [
            o.doodleStrokeToPath([]),
            o.doodleStrokeToPath([p(1, 2)]),
            o.doodleStrokeToPath([p(1, 2), p(3, 4)]),
            o.doodleStrokeToPath([p(0, 0), p(10, 0), p(10, 10), p(0, 10), p(0, 0)], true),
            o.doodleStrokeToPath([p(0, 0), p(10, 0), p(20, 10)]),
          ],
          once: o.zoomAbout(1, { x: 0, y: 0 }, o.wheelZoomFactor(100), 0, 0).zoom,
          about: o.zoomAbout(1, { x: 0, y: 0 }, 2, 100, 50).pan,
          low: zoom,
          high: up,
          lines: o.wheelPixels(3, 1),
          pixels: o.wheelPixels(3, 0),
          menu16: o.workbenchModelMenuPlacement(button, names(16), size).width,
          menu20: o.workbenchModelMenuPlacement(button, names(20), size).width,
          menuHeight: o.workbenchModelMenuPlacement(button, names(16), size).maxHeight,
          files: [
            o.uploadFileOf({ id: 'a', type: 'image', name: 'cat' }),
            o.uploadFileOf({ id: 'a', type: 'video', name: 'cat', mediaMimeType: 'video/webm' }),
            o.uploadFileOf({ id: 'a', type: 'video' }),
            o.uploadFileOf({ id: 'a', type: 'image' }),
          ],
          bind: [o.bindableAssetId('asset://abc'), o.bindableAssetId(' asset://abcd '), o.bindableAssetId('ASSET://a_b1')],
          skipOnly: o.certificationRouteState(route(['SKIP', 'skip', 'x'])),
          strategyAfter: o.offeredStrategy('default', ['skip']),
          notOffered: o.certificationRouteState(route(['default'], false)),
          downstream: o.downstreamCertificationModels([
            { node: { type: 'video', generationModelId: 'seedance-2.0-fast-720p' } },
            { node: { type: 'image', generationModelId: 'seedance-2.0' } },
            { node: { type: 'video' } },
            { node: { type: 'video', generationModelId: 'seedance-2.0-fast' } },
            { node: { type: 'video', generationModelId: 'kling' } },
          ]),
          placeBelow: o.certificationPanelPosition({ left: 1000, top: 100, bottom: 128 }, { width: 1100, height: 700 }),
          placeAbove: o.certificationPanelPosition({ left: 20, top: 600, bottom: 628 }, { width: 1100, height: 700 }),
        };
      });
      assert.deepEqual(r.paths, ['', 'M 1 2 L 1.01 2.01', 'M 1 2 L 3 4', 'M 0 0 L 10 0 L 10 10 L 0 10 L 0 0', 'M 0 0 Q 10 0 15 5 L 20 10']);
      assert.ok(Math.abs(r.once - 0.5488) < 0.001, String(r.once));
      // The point 100, 50 from the centre stays under the pointer.
      assert.deepEqual(r.about, { x: -100, y: -50 });
      assert.equal(r.low, 0.2);
      assert.equal(r.high, 5);
      assert.deepEqual([r.lines, r.pixels], [48, 3]);
      assert.equal(r.menu16, 190);
      assert.ok(r.menu20 > 190);
      // Three rows of 42 px and the padding.
      assert.equal(r.menuHeight, 3 * 42 + 16);
      assert.deepEqual(r.files, [
        { fileName: 'cat.png', mimeType: 'image/png' },
        { fileName: 'cat.mp4', mimeType: 'video/webm' },
        { fileName: 'MivoAI-video.mp4', mimeType: 'video/mp4' },
        { fileName: 'MivoAI-image.png', mimeType: 'image/png' },
      ]);
      assert.deepEqual(r.bind, [null, 'abcd', 'a_b1']);
      assert.deepEqual(r.skipOnly.strategies, ['skip']);
      assert.equal(r.skipOnly.routeLabel, '线路一');
      assert.equal(r.strategyAfter, 'skip');
      assert.deepEqual([r.notOffered.enabled, r.notOffered.strategies], [false, []]);
      assert.deepEqual(r.downstream, ['seedance-2.0-fast', 'seedance-2.0']);
      assert.deepEqual(r.placeBelow, { left: 1100 - 292 - 12, top: 136 });
      assert.deepEqual(r.placeAbove, { left: 20, top: 600 - 460 - 8 });
      assert.deepEqual(errors, []);
    } finally {
      await done();
    }
  });
});

describe('drawing with the pointer', () => {
  const strokesOf = (page) => page.evaluate(() => window.__draw.mediaDrawStrokesRef.current.map((s) => ({ id: s.id, kind: s.kind, n: s.points.length, size: s.size, color: s.color })));
  const click = async (page, x, y) => {
    await page.mouse.move(100 + x, 100 + y);
    await page.mouse.down();
    await page.mouse.up();
  };

  test('a click draws a dot with the defaults; the eraser takes it at 17 px and not at 19 px', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { page, errors, close: done } = await open('draw');
    try {
      await click(page, 50, 50);
      const [dot] = await strokesOf(page);
      assert.match(dot.id, /^media_stroke_\d+_[0-9a-z]{5}$/);
      assert.deepEqual([dot.kind, dot.n, dot.size, dot.color], ['freehand', 1, 3, '#ff0000']);
      await page.evaluate(() => window.__setProps({ tool: 'eraser' }));
      await page.waitForFunction(() => window.__draw.isEraserTool);
      await click(page, 50 + 19, 50);
      assert.equal((await strokesOf(page)).length, 1);
      await click(page, 50 + 17, 50);
      assert.equal((await strokesOf(page)).length, 0);
      assert.deepEqual(errors, []);
    } finally {
      await done();
    }
  });

  test('close points are dropped; a box touching one point selects the whole stroke and a press on it moves it', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { page, errors, close: done } = await open('draw');
    try {
      await page.mouse.move(110, 110);
      await page.mouse.down();
      await page.mouse.move(111, 110);
      await page.mouse.move(200, 110, { steps: 5 });
      await page.mouse.up();
      const [long] = await strokesOf(page);
      // The 1 px move adds nothing; the five steps add five points.
      assert.equal(long.n, 6);
      await page.evaluate(() => window.__setProps({ tool: 'box' }));
      await page.waitForFunction(() => window.__draw.isBoxSelectTool);
      // A box around the last point only, started away from the stroke.
      await page.mouse.move(190, 140);
      await page.mouse.down();
      await page.mouse.move(210, 105, { steps: 3 });
      await page.mouse.up();
      assert.deepEqual(await page.evaluate(() => window.__draw.mediaSelectedStrokeIds), [long.id]);
      await page.mouse.move(150, 110);
      await page.mouse.down();
      await page.mouse.move(150, 160, { steps: 3 });
      await page.mouse.up();
      const ys = await page.evaluate(() => window.__draw.mediaDrawStrokesRef.current[0].points.map((p) => p.y));
      assert.deepEqual([...new Set(ys)], [60]);
      assert.deepEqual(errors, []);
    } finally {
      await done();
    }
  });

  test('81 undos keep 80 for redo; a new stroke clears redo', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { page, errors, close: done } = await open('draw');
    try {
      for (let i = 0; i < 81; i += 1) await click(page, 5 + (i % 40) * 9, 5 + Math.floor(i / 40) * 9);
      assert.equal((await strokesOf(page)).length, 81);
      await page.evaluate(() => {
        for (let i = 0; i < 81; i += 1) window.__draw.undoMediaStroke();
      });
      assert.equal(await page.evaluate(() => window.__draw.mediaRedoStackRef.current.length), 80);
      await page.evaluate(() => window.__draw.redoMediaStroke());
      assert.equal((await strokesOf(page)).length, 1);
      await click(page, 300, 200);
      assert.equal(await page.evaluate(() => window.__draw.mediaRedoStackRef.current.length), 0);
      await page.evaluate(() => window.__draw.redoMediaStroke());
      assert.equal((await strokesOf(page)).length, 2);
      assert.deepEqual(errors, []);
    } finally {
      await done();
    }
  });
});
