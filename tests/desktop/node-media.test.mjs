// The real binary: a project with a picture, a video and a WAV under assets/ shows them
// in its nodes: the picture decodes, the video reaches ready state 2 through the media
// server, the audio plays and its waveform is decoded from the sound itself; a template
// whose picture is the video shows its frame.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeProfile, startDesktop, until } from './support/desktop.mjs';

const ffmpeg = (...args) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...args]);

test('picture, video and WAV under assets/ show in their nodes', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  let app = null;
  try {
    const workspace = join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'workspace');
    const projectDir = join(workspace, '1');
    for (const kind of ['images', 'videos', 'audio']) mkdirSync(join(projectDir, 'assets', kind), { recursive: true });
    ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=320x180:duration=1', '-frames:v', '1', join(projectDir, 'assets', 'images', 'still.png'));
    ffmpeg('-f', 'lavfi', '-i', 'testsrc=duration=2:size=320x180:rate=30', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart',
      join(projectDir, 'assets', 'videos', 'clip.mp4'));
    ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:duration=3:sample_rate=44100', join(projectDir, 'assets', 'audio', 'tone.wav'));
    writeFileSync(join(workspace, '_mivo_studio_meta.json'),
      JSON.stringify({ projects: [{ id: '1', name: 'untitled' }], currentProjectId: '1', version: '2.8.1' }));
    writeFileSync(join(projectDir, 'project.json'), JSON.stringify({
      nodes: [
        { id: 'picture01', type: 'image', x: -360, y: -120, width: 320, height: 180, content: 'assets/images/still.png', mediaMimeType: 'image/png' },
        { id: 'video0001', type: 'video', x: 0, y: -120, width: 320, height: 180, content: 'assets/videos/clip.mp4', mediaMimeType: 'video/mp4' },
        { id: 'sound0001', type: 'audio', x: 360, y: -120, width: 320, height: 144, content: 'assets/audio/tone.wav', mediaMimeType: 'audio/wav' },
      ],
      edges: [], historyItems: [], viewport: { zoom: 0.5, centerX: 0, centerY: 0 },
    }));

    app = await startDesktop({ profile });
    const inNode = (id, selector) => `document.querySelector('[data-testid="canvas-node"][data-node-id="${id}"] ${selector}')`;

    const picture = await until(() => app.script(`const img = ${inNode('picture01', 'img[data-testid="canvas-node-image"]')};
      return img && img.complete && img.naturalWidth > 0 ? [img.naturalWidth, img.naturalHeight] : null`), 'the picture to decode', 60000);
    assert.deepEqual(picture, [320, 180]);

    const video = await until(() => app.script(`const v = ${inNode('video0001', 'video')};
      return v && v.readyState >= 2 && v.videoWidth > 0 ? { src: v.currentSrc || v.src, width: v.videoWidth } : null`), 'the video to reach ready state 2', 60000);
    assert.match(video.src, /^http:\/\/127\.0\.0\.1:\d+\//, 'played through the loopback media server');
    assert.equal(video.width, 320);

    await until(() => app.script(`return !!${inNode('sound0001', '[data-waveform-source="decoded"]')}`), 'the decoded waveform', 60000);
    // A real click (a user gesture), as the webview asks of play().
    // Until the view has settled the button may not take a click yet ("not interactable"): try again.
    await until(async () => {
      const button = await app.wd('POST', `/session/${app.sessionId}/element`, { using: 'css selector', value: '[data-testid="canvas-node"][data-node-id="sound0001"] button[aria-label="播放音频"]' });
      return app.wd('POST', `/session/${app.sessionId}/element/${Object.values(button)[0]}/click`, {}).then(() => true, () => false);
    }, 'a click on the play button', 15000);
    const played = await until(() => app.script(`const a = ${inNode('sound0001', 'audio')};
      return a && !a.paused && a.currentTime > 0.2 ? a.currentTime : null`), 'the audio to play', 60000);
    assert.ok(played > 0.2);

    // Saved as a template with the audio, the video is the template's picture: the popup's card shows its frame.
    await app.script(`const press = (id, extra) => { const box = document.querySelector('[data-testid="canvas-node"][data-node-id="' + id + '"] [data-testid="canvas-node-box"]');
        const r = box.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;
        for (const type of ['mousedown', 'mouseup', 'click']) box.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, view: window, ...extra })); };
      press('video0001', {}); press('sound0001', { shiftKey: true }); document.querySelector('[data-testid="rail-template"]').click(); return null;`);
    await until(() => app.script(`const b = document.querySelector('[data-testid="save-group-as-template"]'); if (b) b.click(); return !!b;`), 'the save button', 15000);
    await until(() => app.script(`const b = [...document.querySelectorAll('[role="dialog"] button')].find((e) => e.textContent.trim() === '保存'); if (b) b.click(); return !!b;`), 'the naming dialog', 15000);
    const card = await until(() => app.script(`const v = document.querySelector('[data-testid="template-card"] video');
      return v && v.readyState >= 2 && v.videoWidth > 0 ? v.currentSrc || v.src : null`), 'the template card to show the video frame', 60000);
    assert.match(card, /^http:\/\/127\.0\.0\.1:\d+\//, 'played through the loopback media server');
    const status = await app.close();
    app = null;
    assert.equal(status, 0);
  } finally {
    await app?.close();
    await profile.remove();
  }
});
