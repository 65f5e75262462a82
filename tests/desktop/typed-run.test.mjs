// data-safety: a billed run sends the prompt the user typed, also when 生成 is clicked right
// after the last key while the page is busy (real X keys and clicks; the page runs a long
// task as the typing starts, as on a loaded machine, so the keys queue behind it).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { accountService } from '../../frontend/e2e/support/accountService.mjs';
import { makeProfile, sleep, startDesktop, until } from './support/desktop.mjs';
import { seedOneNode } from './support/oneNode.mjs';

const typed = 'a red lighthouse by the sea at dusk';

for (const scale of ['1', '2']) {
  test(`keys typed into the prompt editor and 生成 clicked at once (GDK_SCALE ${scale}): the service gets the whole prompt`, async () => {
    const service = await accountService();
    const profile = await makeProfile();
    profile.account = await service.register();
    seedOneNode(profile, { id: 'pic', type: 'image', x: 0, y: -120, width: 240, height: 160 });
    try {
      const app = await startDesktop({ profile, env: { GDK_SCALE: scale } });
      const editor = '[data-testid="canvas-node-prompt-input"]';
      await until(async () => {
        if (await app.script(`return !!document.querySelector(arguments[0])`, [editor])) return true;
        await app.click('[data-testid="canvas-node"][data-node-id="pic"] [data-testid="canvas-node-box"]');
        return false;
      }, "the node's prompt editor");
      const ratio = await app.script('return devicePixelRatio');
      const centre = (css) => app.script(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round((r.left + r.width / 2) * devicePixelRatio), Math.round((r.top + r.height / 2) * devicePixelRatio)]`, [css]);
      const [ex, ey] = await centre(editor);
      const [gx, gy] = await centre('[data-testid="canvas-node-generate"]');
      assert.ok(ratio >= 1);
      execFileSync('xdotool', ['mousemove', String(ex), String(ey), 'click', '1']);
      await until(() => app.script(`return document.activeElement === document.querySelector(arguments[0])`, [editor]), 'the editor focused');
      await sleep(300);
      await app.script('setTimeout(() => { const t = performance.now(); while (performance.now() - t < 1500); }, 50); return null;');
      // The click follows the last key with no pause.
      execFileSync('xdotool', ['type', '--delay', '12', typed]);
      execFileSync('xdotool', ['mousemove', String(gx), String(gy), 'click', '1']);
      const sent = await until(async () => {
        const list = await service.mediaInputs({ token: profile.account.token });
        return list.find((r) => r.path.includes('/images/')) ?? null;
      }, 'the image request at the service', 120000);
      assert.equal(sent.prompt, typed, 'the prompt as typed');
      assert.equal((await service.mediaInputs({ token: profile.account.token })).filter((r) => r.path.includes('/images/')).length, 1, 'one run');
      assert.equal(await app.script(`return document.querySelector(arguments[0]).textContent`, [editor]), typed, 'the editor holds what was typed');
      assert.equal(await app.close(), 0);
    } finally {
      await profile.remove();
    }
  });
}
