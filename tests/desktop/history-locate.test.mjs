// Locating history entries on disk in the real window: a picture in the project's folder
// is handed to the system's file manager (here a stand-in opener that records its
// arguments); a moved file, an online result and a text entry each say why not.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeProfile, startDesktop, until } from './support/desktop.mjs';

const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4nGP8z8DwnwEIGBkZGBgYAAA1OQP/2r6ZPAAAAABJRU5ErkJggg==';

test('the history locates a picture of the project in the file manager and explains entries it cannot locate', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  try {
    const projectDir = join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'workspace', 'shots');
    mkdirSync(join(projectDir, 'assets', 'images'), { recursive: true });
    writeFileSync(join(projectDir, 'assets', 'images', 'cat.png'), Buffer.from(PNG, 'base64'));
    const now = Date.now();
    const historyItems = [
      { id: 'h1', type: 'image', content: 'assets/images/cat.png', nodeName: '橘猫', timestamp: now },
      { id: 'h2', type: 'image', content: 'assets/images/moved.png', nodeName: '移走的图', timestamp: now - 1000 },
      { id: 'h3', type: 'image', content: 'https://cdn.example.invalid/result.png', nodeName: '在线结果', timestamp: now - 2000 },
      { id: 'h4', type: 'text', content: '窗台上的橘猫', nodeName: '文案', timestamp: now },
    ];
    writeFileSync(join(projectDir, 'project.json'), JSON.stringify({ nodes: [], edges: [], historyItems, viewport: { zoom: 1, centerX: 0, centerY: 0 } }));
    writeFileSync(
      join(projectDir, '..', '_mivo_studio_meta.json'),
      JSON.stringify({ projects: [{ id: 'shots', name: '镜头' }], currentProjectId: 'shots', version: '2.8.1' }),
    );
    // Without a file manager on the session bus the shell opens the folder with xdg-open.
    const bin = join(profile.dir, 'bin');
    const log = join(profile.dir, 'opener.log');
    mkdirSync(bin);
    writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${log}'\n`);
    chmodSync(join(bin, 'xdg-open'), 0o755);

    const app = await startDesktop({ profile, env: { PATH: `${bin}:${process.env.PATH}` } });
    await until(() => app.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"]')`), 'the workspace');
    await app.script(`document.querySelector('[data-testid="rail-history"]').click(); return null;`);
    await until(() => app.script(`return document.querySelectorAll('[data-testid="history-popup"] [data-testid="history-card"]').length === 3`), 'the three pictures in the drawer');
    const press = (label) => app.script(`const b = document.querySelector('[aria-label="' + arguments[0] + '"]'); if (!b) throw new Error('no ' + arguments[0]); b.click(); return null;`, [label]);
    const toast = (text) => until(() => app.script(`return [...document.querySelectorAll('[data-testid="toast"]')].some((t) => t.textContent.trim() === arguments[0])`, [text]), `the toast "${text}"`);
    // The opener's lines, once whole: the file exists, empty, before its first line is written.
    const opened = () => {
      try {
        return readFileSync(log, 'utf8').split('\n').slice(0, -1);
      } catch {
        return [];
      }
    };

    await press('定位 橘猫 的本地文件');
    await until(() => opened().length > 0, 'the file manager');
    assert.deepEqual(opened(), [join(projectDir, 'assets', 'images')]);

    await press('定位 移走的图 的本地文件');
    await toast('素材文件不存在，可能已被移动或删除');
    await press('定位 在线结果 的本地文件');
    await toast('该记录引用在线或缓存素材，没有可在文件管理器中选中的本地原文件');

    // The same from the full browser, on the text type.
    await press('打开全部历史记录');
    await until(() => app.script(`return !!document.querySelector('[data-testid="history-browser"]')`), 'the history browser');
    await press('文字历史');
    await until(() => app.script(`return !!document.querySelector('[data-testid="history-browser"] [aria-label="定位 文案 的本地文件"]')`), 'the text entry');
    await app.script(`document.querySelector('[data-testid="history-browser"] [aria-label="定位 文案 的本地文件"]').click(); return null;`);
    await toast('这是画布内的文字历史，没有独立素材文件');
    assert.equal(opened().length, 1);
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});
