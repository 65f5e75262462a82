// Node kinds drawn from the node-kind table on the node test page, with a recording
// NodeApi: the audio panel (player, waveform, track switcher) and the 3d body.
import { after, before, test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { makeTone, serveMedia, tempDir } from './support/mediaFixtures.mjs';
import { calls, useHarnessPage } from './support/harnessPage.mjs';

const openView = useHarnessPage();
let media;

before(async () => {
  const dir = tempDir();
  makeTone(dir, 'a.wav', { frequency: 440 });
  makeTone(dir, 'b.wav', { frequency: 660 });
  media = await serveMedia(dir);
});
after(async () => {
  await media?.close();
});

const open = (node) => openView('node', { node }, { viewport: { width: 900, height: 600 } });

test('an audio node whose content is a JSON music result plays its first track, with a decoded waveform', { timeout: E2E_TIMEOUT_MS }, async () => {
  const content = JSON.stringify({ data: { music: [{ url: `${media.url}/cors/a.wav`, title: 'A' }, { url: `${media.url}/cors/b.wav` }] } });
  const { page, errors, close } = await open({ id: 'au1', type: 'audio', x: 400, y: 250, width: 320, height: 144, content });
  try {
    const player = page.getByTestId('canvas-audio-player');
    await player.waitFor();
    assert.equal(await player.locator('audio').getAttribute('src'), `${media.url}/cors/a.wav`);
    await page.locator('[data-waveform-source="decoded"]').waitFor({ timeout: 60_000 });
    await page.getByRole('button', { name: '播放音频' }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid="canvas-audio-player"] audio').currentTime > 0.1, null, { timeout: 60_000 });
    await page.getByRole('button', { name: '暂停音频' }).click();
    assert.equal(await page.getByText('拖拽音频节点').count(), 1);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('the track switcher writes the active track and its URL; the pressed pill follows', { timeout: E2E_TIMEOUT_MS }, async () => {
  const tracks = [{ audioIndex: 1, url: `${media.url}/cors/a.wav`, displayLabel: '第一首' }, { audioIndex: 2, url: `${media.url}/cors/b.wav`, displayLabel: '第二首', title: 'Night' }];
  const { page, close } = await open({ id: 'au2', type: 'audio', x: 400, y: 250, width: 320, height: 144, content: tracks[0].url, audioTracks: tracks, audioActiveTrackIndex: 1 });
  try {
    const switcher = page.getByTestId('canvas-audio-track-switcher');
    await switcher.waitFor();
    assert.deepEqual(await switcher.getByRole('button').evaluateAll((els) => els.map((e) => [e.textContent, e.title, e.getAttribute('aria-pressed')])),
      [['第一首', '第一首', 'true'], ['第二首', '第二首：Night', 'false']]);
    await switcher.getByRole('button', { name: '第二首' }).click();
    assert.deepEqual(await calls(page, 'onUpdateNode'), [['au2', { audioActiveTrackIndex: 2 }]]);
    assert.deepEqual(await calls(page, 'onContentChange'), [['au2', tracks[1].url]]);
    await page.waitForFunction((u) => document.querySelector('[data-testid="canvas-audio-player"] audio').getAttribute('src') === u, tracks[1].url);
    assert.equal(await switcher.getByRole('button', { name: '第二首' }).getAttribute('aria-pressed'), 'true');
  } finally {
    await close();
  }
});

test('a stored track list that is no list reads as none: the content plays; the 3d body says it comes later', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, errors, close } = await open({ id: 'au3', type: 'audio', x: 400, y: 250, content: `${media.url}/cors/a.wav`, audioTracks: 'broken', rating: 'abc' });
  try {
    await page.getByTestId('canvas-audio-player').waitFor();
    assert.equal(await page.getByTestId('canvas-audio-track-switcher').count(), 0);
    assert.deepEqual(await calls(page, 'onUpdateNode'), []);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
  const three = await open({ id: 'd1', type: '3d', x: 400, y: 250 });
  try {
    await three.page.getByText('功能后续加入').waitFor();
  } finally {
    await three.close();
  }
});
