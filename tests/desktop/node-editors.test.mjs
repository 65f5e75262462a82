// The real binary: a project video plays in the node's player through the media server,
// "截取当前帧" writes a still frame into the project and adds its node to the right, and an
// upload through the node's file input writes an import into assets/ that shows again
// after a restart.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeProfile, startDesktop, until } from './support/desktop.mjs';

const ffmpeg = (...args) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...args]);
const inNode = (id, selector) => `document.querySelector('[data-testid="canvas-node"][data-node-id="${id}"] ${selector}')`;
const pressNode = (id) => `const box = ${inNode(id, '[data-testid="canvas-node-box"]')}; const r = box.getBoundingClientRect();
  const x = r.left + r.width / 2, y = r.top + r.height / 3;
  for (const type of ['mousedown', 'mouseup', 'click']) box.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, view: window }));
  return null;`;

async function realClick(app, selector, before) {
  await until(async () => {
    if (before) await app.script(before);
    return app.click(selector);
  }, `a click on ${selector}`, 15000);
}

test('a project video plays in the player, a still frame and an upload land in assets/', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  let app = null;
  try {
    const workspace = join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'workspace');
    const projectDir = join(workspace, '1');
    for (const kind of ['images', 'videos']) mkdirSync(join(projectDir, 'assets', kind), { recursive: true });
    ffmpeg('-f', 'lavfi', '-i', 'testsrc=duration=3:size=320x180:rate=30', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart',
      join(projectDir, 'assets', 'videos', 'clip.mp4'));
    const upload = join(profile.env.XDG_DATA_HOME, 'upload.png');
    ffmpeg('-f', 'lavfi', '-i', 'color=c=blue:size=64x48', '-frames:v', '1', upload);
    writeFileSync(join(workspace, '_mivo_studio_meta.json'),
      JSON.stringify({ projects: [{ id: '1', name: 'untitled' }], currentProjectId: '1', version: '2.8.1' }));
    writeFileSync(join(projectDir, 'project.json'), JSON.stringify({
      nodes: [
        { id: 'video0001', type: 'video', x: 0, y: 0, width: 320, height: 180, name: '镜头', content: 'assets/videos/clip.mp4', mediaMimeType: 'video/mp4' },
        { id: 'picture01', type: 'image', x: 0, y: 320, width: 320, height: 180, name: '图', content: '' },
      ],
      edges: [], historyItems: [], viewport: { zoom: 1, centerX: 200, centerY: 100 },
    }));

    app = await startDesktop({ profile });
    await until(() => app.script(`const v = ${inNode('video0001', 'video')}; return !!v && v.readyState >= 2`), 'the video to be ready', 60000);
    // A real click on the player's play button (a user gesture), then it plays from the media server.
    await app.script(pressNode('video0001'));
    // The controls hide after a while: a pointer move over the player shows them again.
    await realClick(app, '[data-testid="canvas-node"][data-node-id="video0001"] [data-testid="video-player-controls"] button[aria-label="播放视频"]',
      `${inNode('video0001', 'video')}.dispatchEvent(new PointerEvent('pointermove', { bubbles: true })); return null;`);
    const played = await until(() => app.script(`const v = ${inNode('video0001', 'video')};
      return v && !v.paused && v.currentTime > 0.3 ? { src: v.currentSrc || v.src, t: v.currentTime } : null`), 'the video to play', 30000);
    assert.match(played.src, /^http:\/\/127\.0\.0\.1:\d+\//);

    // "截取当前帧" from the capture menu.
    await app.script(`${inNode('video0001', 'video')}.pause(); return null;`);
    await app.script(`const c = ${inNode('video0001', '[data-testid="video-capture-button"]')}.parentElement;
      c.dispatchEvent(new PointerEvent('pointerenter', { bubbles: false })); c.dispatchEvent(new PointerEvent('pointerover', { bubbles: true })); return null;`);
    await until(() => app.script(`const b = ${inNode('video0001', '[data-testid="video-capture-button"]')}; b.click(); return !!${inNode('video0001', '[data-testid="video-capture-menu"]')}`), 'the capture menu');
    await app.script(`[...document.querySelectorAll('[data-testid="video-capture-menu"] [role="menuitem"]')].find((b) => b.textContent === '截取当前帧').click(); return null;`);
    const still = await until(() => {
      const p = JSON.parse(readFileSync(join(projectDir, 'project.json'), 'utf8'));
      return p.nodes.find((n) => n.name === '镜头 静帧');
    }, 'the still frame node in project.json', 30000);
    assert.match(still.content, /^assets\/images\/video_still_\d+_[0-9a-z]{6}\.png$/);
    assert.ok(existsSync(join(projectDir, still.content)));
    assert.ok(still.x > 0 + 160, 'to the right of the video');

    // An upload through the image node's file input.
    await app.script(pressNode('picture01'));
    await until(() => app.script(`return !!${inNode('picture01', '[data-testid="canvas-node-upload-input-image"]')}`), 'the upload input');
    await app.script(`const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
      const input = ${inNode('picture01', '[data-testid="canvas-node-upload-input-image"]')};
      const dt = new DataTransfer(); dt.items.add(new File([bytes], 'upload.png', { type: 'image/png' }));
      input.files = dt.files; input.dispatchEvent(new Event('change', { bubbles: true })); return null;`, [readFileSync(upload).toString('base64')]);
    const imported = await until(() => {
      const p = JSON.parse(readFileSync(join(projectDir, 'project.json'), 'utf8'));
      const n = p.nodes.find((x) => x.id === 'picture01');
      return n && n.content.startsWith('assets/images/import_') ? n.content : null;
    }, 'the imported picture in project.json', 30000);
    assert.ok(readdirSync(join(projectDir, 'assets', 'images')).some((f) => imported.endsWith(f)));
    assert.equal(await app.close(), 0);

    app = await startDesktop({ profile });
    const shown = await until(() => app.script(`const img = ${inNode('picture01', 'img')};
      return img && img.complete && img.naturalWidth > 0 ? [img.naturalWidth, img.naturalHeight] : null`), 'the uploaded picture after a restart', 60000);
    assert.deepEqual(shown, [64, 48]);
    assert.equal(await app.close(), 0);
    app = null;
  } finally {
    await app?.close();
    await profile.remove();
  }
});
