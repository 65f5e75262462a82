// The .mivo save dialog itself (the GTK chooser, driven with X keys as a user does): a name
// typed over the whole field is saved with the ".mivo" ending, and the open dialog's filter
// lists it; typed again while that file exists, the chooser comes back on the full name instead
// of replacing the file unasked. Run at GDK_SCALE 1 and 2.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { hydrated, menuEntry, toast } from './support/canvasMedia.mjs';
import { makeProfile, startDesktop, until } from './support/desktop.mjs';

/** The X windows titled `title`, newest last. */
const windowsTitled = (title) => {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
};
const keys = (window, ...args) => execFileSync('xdotool', ['windowfocus', '--sync', window, ...args]);

for (const gdkScale of process.env.MIVO_GDK_SCALES ? process.env.MIVO_GDK_SCALES.split(',').map(Number) : [1, 2]) {
  test(`a .mivo name typed over the whole field keeps its ending (GDK_SCALE=${gdkScale})`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    const app = await startDesktop({ profile, env: { GDK_SCALE: String(gdkScale) } });
    try {
      await hydrated(app);
      const home = profile.env.HOME;
      const save = async () => {
        const before = windowsTitled('保存 MivoAI 工程');
        await menuEntry(app, '保存兼容小型 .mivo');
        return until(() => windowsTitled('保存 MivoAI 工程').find((w) => !before.includes(w)) ?? null, 'the save dialog');
      };
      // The whole field selected and typed over: the name the user sees has no ending.
      const dialog = await save();
      keys(dialog, 'key', '--clearmodifiers', 'ctrl+a');
      keys(dialog, 'type', '--delay', '20', 'tour-save');
      keys(dialog, 'key', 'Return');
      await toast(app, '^工程文件已保存$');
      const file = join(home, 'tour-save.mivo');
      assert.ok(existsSync(file), readdirSync(home).join(', '));
      assert.ok(!existsSync(join(home, 'tour-save')));
      const written = statSync(file).mtimeMs;

      // The same name again: the chooser shows the full name, whose replacing it would confirm; Escape keeps the file.
      const first = await save();
      keys(first, 'key', '--clearmodifiers', 'ctrl+a');
      keys(first, 'type', '--delay', '20', 'tour-save');
      keys(first, 'key', 'Return');
      const again = await until(() => windowsTitled('保存 MivoAI 工程').find((w) => w !== first) ?? null, 'the chooser again on the full name');
      keys(again, 'key', 'Escape');
      await until(() => windowsTitled('保存 MivoAI 工程').length === 0, 'the chooser closed');
      assert.equal(statSync(file).mtimeMs, written);
      assert.ok(!existsSync(join(home, 'tour-save')));

      // The open dialog opens it by that name.
      await menuEntry(app, '打开 .mivo');
      const open = await until(() => windowsTitled('打开 MivoAI 工程')[0] ?? null, 'the open dialog');
      keys(open, 'key', '--clearmodifiers', 'ctrl+l');
      keys(open, 'type', '--delay', '20', 'tour-save.mivo');
      keys(open, 'key', 'Return');
      await toast(app, '^工程已作为新项目打开$');
      assert.equal(await app.close(), 0);
    } finally {
      await app.close();
      await profile.remove();
    }
  });
}
