// The agent column on a relay in the real window: the chat model's own relay is set in
// the model settings (the local service's OpenAI-compatible personality, whose reply is
// scripted as a command list), the user asks in Chinese, and the nodes and the edge that
// the reply names appear on the canvas, inside its visible part and clear of the chrome
// and the agent column, unbilled. On a canvas whose free room in view lies between the spots
// the search steps through, the two nodes land there, clear of every node and of each other.
// After a reload of the page the key, typed and not stored in the keychain, is gone (it is never
// written anywhere in the clear): the next chat says so in Chinese. Run at GDK_SCALE 1 and 2.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { accountService } from '../../frontend/e2e/support/accountService.mjs';
import { placedNodes } from './support/canvasMedia.mjs';
import { makeProfile, setWindowSize, startDesktop, until } from './support/desktop.mjs';

const workspaceDir = (profile) => join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'workspace');
const projectFile = (profile) => join(workspaceDir(profile), 'agent', 'project.json');
function seedProject(profile, nodes = []) {
  mkdirSync(join(workspaceDir(profile), 'agent'), { recursive: true });
  writeFileSync(join(workspaceDir(profile), '_mivo_studio_meta.json'), JSON.stringify({ projects: [{ id: 'agent', name: '助手' }], currentProjectId: 'agent', version: '2.8.1' }));
  writeFileSync(projectFile(profile), JSON.stringify({ nodes, edges: [], historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } }));
}
// With the column open in the 1280×800 window, the visible canvas allows a new node's centre at
// about x −110…256, y −90…290 (its middle near 70, 100): two tall nodes leave free only the column
// x 45…95 of it, off every spot the search steps through from its two starting points, and a
// low wide one in the middle leaves that column free above and below it.
const roomBetweenSpots = [
  { id: 'left', type: 'text', x: -323, y: 100, width: 320, height: 400, name: '左', content: '' },
  { id: 'right', type: 'text', x: 463, y: 100, width: 320, height: 400, name: '右', content: '' },
  { id: 'middle', type: 'text', x: 70, y: 90, width: 240, height: 10, name: '中', content: '' },
];
const stored = (profile) => {
  try {
    return JSON.parse(readFileSync(projectFile(profile), 'utf8'));
  } catch {
    return null;
  }
};

const canvases = [['an empty canvas', []], ['a canvas whose free room lies between the search\'s spots', roomBetweenSpots]];
for (const gdkScale of process.env.MIVO_GDK_SCALES ? process.env.MIVO_GDK_SCALES.split(',').map(Number) : [1, 2])
for (const [canvas, seeded] of canvases)
test(`the agent on a relay builds two nodes and their edge from a command reply on ${canvas} (GDK_SCALE=${gdkScale})`, { timeout: E2E_TIMEOUT_MS }, async () => {
  const service = await accountService();
  const key = `agent-relay-${randomUUID()}`;
  await service.addRelayKey(key);
  const commands = [
    { action: 'node.create', type: 'text', name: '开场', content: '清晨的街道' },
    { action: 'node.create', type: 'text', name: '结尾', content: '黄昏的站台' },
    { action: 'node.connect', source: '开场', target: '结尾' },
  ];
  await service.chatReplies({ relayKey: key }, ['好的：\n```json\n' + JSON.stringify(commands) + '\n```']);

  const profile = await makeProfile();
  seedProject(profile, seeded);
  const app = await startDesktop({ profile, env: { GDK_SCALE: String(gdkScale) } });
  const s = (p) => `/session/${app.sessionId}${p}`;
  const element = async (css) => Object.values(await app.wd('POST', s('/element'), { using: 'css selector', value: css }))[0];
  const type = async (css, text) => app.wd('POST', s(`/element/${await element(css)}/value`), { text });
  const page = (body) => app.script(`const q = (x) => document.querySelector(x); ${body}`);
  try {
    await until(() => page(`return !!q('[data-testid="canvas-stage"][data-hydrated="true"]')`), 'the workspace', 120000);
    // The tour's window: with the column open, room for the two nodes one above the other.
    await setWindowSize(app, 1280, 800);
    const balance = await service.balance(app.account.account);

    // The settings drawer (pulled down from the logo), the text models, the chat model's relay box.
    await page(`const l = q('[data-testid="logo-gesture-button"]'); const r = l.getBoundingClientRect(); const x = r.left + 5, y = r.top + 5;
      const m = (t, yy) => l.dispatchEvent(new MouseEvent(t, { bubbles: true, cancelable: true, clientX: x, clientY: yy, button: 0 }));
      m('mousedown', y); document.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: x, clientY: y + 60 })); document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, clientX: x, clientY: y + 60 })); return null;`);
    const row = '[data-testid="model-row-deepseek-v4-flash"]';
    await until(() => page(`const tab = q('[data-testid="model-settings-panel"] button[aria-label="文本"]'); if (!tab) return false; tab.click(); return true;`), 'the text models');
    await until(() => page(`if (!q('${row} [data-testid="relay-box"]')) q('${row} [aria-label^="展开"]')?.click(); return !!q('${row} [data-testid="relay-box"]');`), 'the chat model card')
      .catch(async (e) => { throw new Error(`${e.message}: ${await page(`return JSON.stringify({ drawer: !!q('[data-testid="settings-drawer"]'), panel: !!q('[data-testid="model-settings-panel"]'),
        tabs: [...document.querySelectorAll('[data-testid="model-settings-panel"] button[aria-label]')].map((b) => b.getAttribute('aria-label')).slice(0, 8),
        card: !!q('[data-testid="model-card"]'), cardInRow: !!q('${row} [data-testid="model-card"]'), relay: !!q('[data-testid="relay-box"]'),
        rowButtons: [...document.querySelectorAll('${row} button')].map((b) => b.getAttribute('aria-label') || b.textContent.trim()) })`)}`); });
    await page(`q('${row} [aria-label="自有中转"]').click(); return null;`);
    await until(() => page(`return !!q('${row} input[placeholder="https://relay.example.com"]')`), 'the relay fields');
    await type(`${row} input[placeholder="https://relay.example.com"]`, 'http://localhost:8787/relay/openai/v1');
    await type(`${row} input[placeholder="sk-... / 未配置"]`, key);
    await page(`q('[data-testid="settings-drawer-overlay"]').click(); return null;`);

    await page(`q('[data-testid="agent-launcher"]').click(); return null;`);
    await until(() => page(`return !!q('[data-testid="agent-input"]')`), 'the agent column');
    await type('[data-testid="agent-input"]', '请新建“开场”和“结尾”两个文字节点，并把开场连到结尾');
    await type('[data-testid="agent-input"]', '\uE007');
    const execution = await until(() => page(`const m = [...document.querySelectorAll('[data-testid="agent-message"]')].find((e) => e.dataset.kind === 'execution'); return m ? m.textContent : null;`), 'the executed commands', 60000)
      .catch(async (e) => { throw new Error(`${e.message}: ${await page(`return [...document.querySelectorAll('[data-testid="agent-message"]')].map((m) => (m.dataset.kind || m.dataset.role) + ': ' + m.textContent).join(' | ')`)}`); });
    assert.equal(execution, '✓ 已创建 text 节点“开场”。\n✓ 已创建 text 节点“结尾”。\n✓ 已连接“开场”到“结尾”。');

    // On the canvas and in the project file: two new nodes, one edge from the first to the second.
    await until(() => page(`return document.querySelectorAll('[data-testid="canvas-node"]').length === ${2 + seeded.length}`), 'two nodes on the canvas');
    const all = await page(`return [...document.querySelectorAll('[data-testid="canvas-node"]')].map((e) => e.dataset.nodeId)`);
    const made = all.filter((id) => !seeded.some((n) => n.id === id));
    // Each inside the visible stage, clear of the rail, the header, the points pill, the zoom bar and the open agent column.
    const placed = await placedNodes(app, made);
    console.log(`GDK_SCALE=${gdkScale}, ${canvas}: the agent's nodes at ${JSON.stringify(placed)}`);
    // Every node's box and the window's and stage's sizes: where the view lay when it failed.
    const boxes = await placedNodes(app, all);
    const sizes = await page(`const r = q('[data-testid="canvas-stage"]').getBoundingClientRect(); return { window: [innerWidth, innerHeight], stage: [r.left, r.top, r.right, r.bottom].map(Math.round) }`);
    for (const p of placed) assert.ok(p.inside && !p.under.length, JSON.stringify({ placed, boxes, ...sizes }));
    // Clear of every node on the canvas and of each other.
    const meet = (a, b) => a.n[0] < b.n[2] && b.n[0] < a.n[2] && a.n[1] < b.n[3] && b.n[1] < a.n[3];
    for (const p of placed) for (const q of boxes) if (q.id !== p.id) assert.ok(!meet(p, q), `${p.id} meets ${q.id}: ${JSON.stringify(boxes)}`);
    const saved = await until(() => { const p = stored(profile); return p?.nodes?.length === 2 + seeded.length && p.edges?.length === 1 ? p : null; }, 'the nodes and the edge saved');
    const byName = Object.fromEntries(saved.nodes.map((n) => [n.name, n]));
    assert.deepEqual([saved.edges[0].source, saved.edges[0].target], [byName['开场'].id, byName['结尾'].id]);
    assert.equal(byName['开场'].content, '清晨的街道');
    // One row across what shows of the canvas beside the column, the first on the left.
    if (!seeded.length) assert.ok(byName['开场'].y === byName['结尾'].y && byName['开场'].x < byName['结尾'].x, JSON.stringify(saved.nodes.map((n) => [n.name, n.x, n.y])));
    // A relay's chat is the relay's: no points charged.
    assert.equal(await service.balance(app.account.account), balance);

    if (!seeded.length) {
      // The page reloaded: the relay stays on, the key typed this session is gone, and the next chat says why.
      await page(`window.__beforeReload = true; location.reload(); return null;`);
      await until(() => page(`return !window.__beforeReload && !!q('[data-testid="canvas-stage"][data-hydrated="true"]')`), 'the workspace after the reload', 120000);
      await until(() => page(`const l = q('[data-testid="agent-launcher"]'); if (l && !q('[data-testid="agent-input"]')) l.click(); return !!q('[data-testid="agent-input"]');`), 'the agent column after the reload');
      await type('[data-testid="agent-input"]', '再建一个节点');
      await type('[data-testid="agent-input"]', '\uE007');
      const said = await until(() => page(`const m = [...document.querySelectorAll('[data-testid="agent-message"]')].pop(); return m && /请求失败/.test(m.textContent) ? m.textContent : null;`), 'the chat after the reload', 60000);
      assert.match(said, /请先填写 API Key。页面重新载入后，未存入钥匙串的 API Key 不会保留/);
      assert.ok(!said.includes(key));
    }
    assert.equal(await app.close(), 0);
  } finally {
    await app.close().catch(() => undefined);
    await profile.remove();
  }
});

