// A workbench save whose picture cannot be read says what failed, in the real window at
// GDK_SCALE 1 and 2: a picture held in memory that is gone (a blob: address the page no longer
// has) and a project file removed from the disk each give a toast about the local read, never the
// network's, shown over the workbench (bottom right, above its layer).
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { clearToasts, helpers, hydrated, openImageWorkbench, seedProject, seenToasts, watchToasts } from './support/canvasMedia.mjs';
import { makeProfile, setWindowSize, startDesktop, until } from './support/desktop.mjs';

const cases = [
  ['a picture in memory that is gone', 'blob:mivo://app/00000000-0000-4000-8000-000000000000', /^读取本地画面失败/],
  ['a project file removed from the disk', 'assets/images/removed.png', /^读取本地媒体失败：404$/],
];

for (const gdkScale of process.env.MIVO_GDK_SCALES ? process.env.MIVO_GDK_SCALES.split(',').map(Number) : [1, 2]) {
  test(`a workbench save that cannot read its picture says so over the workbench (GDK_SCALE=${gdkScale})`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    let app = null;
    try {
      seedProject(profile, 'rf', '读取', {
        nodes: cases.map(([, content], i) => ({ id: `n${i}`, type: 'image', x: -420 + i * 440, y: -120, width: 320, height: 240, name: `图${i}`, content })),
        viewport: { zoom: 0.8, centerX: 0, centerY: 0 },
      });
      app = await startDesktop({ profile, env: { GDK_SCALE: String(gdkScale) } });
      await hydrated(app);
      await setWindowSize(app, 1280, 800);
      await app.script(helpers);
      await watchToasts(app);
      // The nodes' own notice that their pictures do not load is not the save's.
      const notice = /^预览不可用/;
      const seen = [];
      for (const [i, [what, , expected]] of cases.entries()) {
        const id = `n${i}`;
        await openImageWorkbench(app, id, `the workbench of ${what}`);
        await clearToasts(app);
        await until(() => app.click('[data-workbench-tool="保存为新节点"]'), `保存为新节点 for ${what}`);
        const text = await until(async () => (await seenToasts(app)).find((t) => !notice.test(t)) ?? null, `the toast for ${what}`);
        const shown = await until(() => app.script(`const t = __t.q('[data-testid="toast"]'); const root = __t.q('[data-media-workbench-root]');
          if (!t || !root || t.textContent.trim() !== arguments[0]) return null; const r = t.getBoundingClientRect();
          return { text: t.textContent.trim(), inBody: t.parentElement === document.body && root.parentElement === document.body,
            above: Number(getComputedStyle(t).zIndex) > Number(getComputedStyle(root).zIndex), position: getComputedStyle(t).position,
            gaps: [innerWidth - r.right, innerHeight - r.bottom].map(Math.round), shownAt: getComputedStyle(t).visibility };`, [text]), `the toast for ${what} on screen`);
        seen.push(`${what}: ${shown.text}`);
        assert.match(shown.text, expected, what);
        assert.doesNotMatch(shown.text, /网络/, what);
        assert.deepEqual([shown.inBody, shown.above, shown.position, shown.gaps, shown.shownAt], [true, true, 'fixed', [24, 24], 'visible'], what);
        await until(() => app.script(`const b = __t.q('[data-workbench-tool="关闭"]'); if (b) b.click(); return !b;`), 'the workbench closed');
      }
      console.log(`GDK_SCALE=${gdkScale}: ${seen.join('; ')}`);
      assert.equal(await app.close(), 0);
      app = null;
    } finally {
      await app?.close();
      await profile.remove();
    }
  });
}
