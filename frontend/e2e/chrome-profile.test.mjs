// The avatar in Chromium: a picture picked in the product menu opens the crop dialog;
// confirming puts a 512 px JPEG on the rail and into the stored profile; cancelling
// keeps the avatar as it was.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { openCanvas } from './support/canvas.mjs';

const profileKey = 'app_profile';

async function pngOf(page, width, height) {
  const dataUrl = await page.evaluate(
    ([w, h]) => {
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      const ctx = c.getContext('2d');
      ctx.fillStyle = '#c00';
      ctx.fillRect(0, 0, w / 2, h);
      ctx.fillStyle = '#00c';
      ctx.fillRect(w / 2, 0, w / 2, h);
      return c.toDataURL('image/png');
    },
    [width, height],
  );
  return Buffer.from(dataUrl.split(',')[1], 'base64');
}

async function pickAvatar(page, buffer) {
  if (!(await page.locator('[data-testid="product-menu"]').count())) await page.click('[data-testid="rail-mivo-menu"]');
  await page.locator('input[type="file"][accept="image/*"]').setInputFiles({ name: 'me.png', mimeType: 'image/png', buffer });
  await page.waitForSelector('[data-testid="avatar-adjust-modal"] img[alt="头像裁剪预览"]');
  await page.waitForFunction(() => document.querySelector('img[alt="头像裁剪预览"]')?.style.visibility === 'visible');
}

test('a picked avatar is cropped to 512 px, shown on the rail and kept; cancel leaves it', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas();
  const { page } = app;
  try {
    const picture = await pngOf(page, 1200, 600);
    await pickAvatar(page, picture);
    // The 1200 x 600 picture covers the round view at 600 x 300 and can move only sideways.
    const view = page.locator('[data-testid="avatar-crop-view"]');
    const box = await view.boundingBox();
    await page.mouse.move(box.x + 150, box.y + 150);
    await page.mouse.down();
    await page.mouse.move(box.x + 450, box.y + 250, { steps: 5 });
    await page.mouse.up();
    const shown = await page.$eval('img[alt="头像裁剪预览"]', (img) => [img.style.left, img.style.top, img.style.width]);
    assert.deepEqual(shown, ['0px', '0px', '600px']);

    await page.getByRole('button', { name: '使用头像' }).click();
    await page.waitForSelector('[data-testid="avatar-adjust-modal"]', { state: 'detached' });
    await page.waitForSelector('[data-testid="toast"] >> text=头像已更新');
    const rail = page.locator('[data-testid="save-status-ring"] img');
    const size = await rail.evaluate(async (img) => {
      await img.decode();
      return [img.naturalWidth, img.naturalHeight, img.src.slice(0, 23)];
    });
    assert.deepEqual(size, [512, 512, 'data:image/jpeg;base64,']);
    // Moved fully right, the crop is the left (red) half of the picture.
    const colour = await rail.evaluate((img) => {
      const c = document.createElement('canvas');
      c.width = 512;
      c.height = 512;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      return Array.from(ctx.getImageData(256, 256, 1, 1).data.slice(0, 3));
    });
    assert.ok(colour[0] > 180 && colour[2] < 60, `crop centre is red, got ${colour}`);
    const stored = await page.evaluate((k) => JSON.parse(localStorage.getItem(mivoKey(k))), profileKey);
    assert.equal(stored.displayName, 'Mivo 用户');
    assert.equal(stored.avatarDataUrl, await rail.getAttribute('src'));

    // A second pick cancelled on the backdrop leaves the avatar in place.
    await pickAvatar(page, await pngOf(page, 300, 300));
    await page.mouse.click(5, 5);
    await page.waitForSelector('[data-testid="avatar-adjust-modal"]', { state: 'detached' });
    assert.equal(await rail.getAttribute('src'), stored.avatarDataUrl);

    // The avatar survives a reload.
    await page.reload();
    await page.waitForSelector('[data-testid="save-status-ring"] img');
    assert.equal(await page.locator('[data-testid="save-status-ring"] img').getAttribute('src'), stored.avatarDataUrl);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});
