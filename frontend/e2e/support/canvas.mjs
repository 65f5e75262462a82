// Helpers for the canvas end-to-end tests.
import { accountService } from './accountService.mjs';
import { openApp } from './browser.mjs';
import { pollUntil, sleep } from './poll.mjs';
import { FAKE_APP_DATA } from './standin-bridge.mjs';

/** A page script that stores `project` as project 1 and opens it, once per tab. */
export const seedProjectScript = (project) => `(() => {
  if (sessionStorage.getItem('__seeded')) return;
  sessionStorage.setItem('__seeded', '1');
  localStorage.setItem(mivoKey('project_data'), ${JSON.stringify(JSON.stringify({ 1: project }))});
  localStorage.setItem(mivoKey('current_project'), '1');
})()`;

export async function openCanvas({ project, initScripts = [], desktop = false, root } = {}) {
  const scripts = [...initScripts];
  if (project) scripts.push(seedProjectScript(project));
  const app = await openApp({ path: '/?canvas-stats=1', initScripts: scripts, desktop, root });
  await app.page.waitForSelector('[data-testid="canvas-stage"]');
  return app;
}

export async function view(page) {
  return page.$eval('[data-testid="canvas-world"]', (el) => {
    const [x, y] = el.getAttribute('data-pan').split(',').map(Number);
    return { scale: Number(el.getAttribute('data-scale')), x, y };
  });
}

export async function nodeCenter(page, id) {
  const box = await page.locator(`[data-testid="canvas-node"][data-node-id="${id}"]`).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2, box };
}

export async function storedProject(page, id = '1') {
  return page.evaluate((pid) => JSON.parse(localStorage.getItem(mivoKey('project_data')) || '{}')[pid] ?? null, id);
}

/** Project `id` as the desktop app last wrote it into its workspace folder (stand-in bridge), or null. */
export function desktopProject(bridge, id = '1') {
  const file = `${FAKE_APP_DATA}/workspace/${id}/project.json`;
  return bridge.fs.exists(file) ? JSON.parse(bridge.fs.readText(file)) : null;
}

export { sleep };

export const until = (check, what, ms = 60_000) => pollUntil(check, what, ms);

export function node(id, x, y, extra = {}) {
  return { id, type: 'text', x, y, name: `text 0101-${id.length}`, content: '', ...extra };
}

/** Drags from the logo button in two steps: right opens the project sidebar, down the settings drawer. */
async function logoDrag(page, dx, dy) {
  const box = await page.locator('[data-testid="logo-gesture-button"]').boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx * 20, y + dy * 20);
  await page.mouse.move(x + dx * 45, y + dy * 45);
  await page.mouse.up();
}

/** Opens the project sidebar with the logo button's drag gesture. */
export async function openProjects(page) {
  await logoDrag(page, 1, 0);
  await page.waitForSelector('[data-testid="project-sidebar"]');
}

/** Opens the settings drawer with the logo button's downward drag. */
export async function openSettingsDrawer(page) {
  await logoDrag(page, 0, 1);
  await page.waitForSelector('[data-testid="settings-drawer"]');
}

/** Sets the user's own relay of a model in the settings drawer (desktop build) and closes it:
 * `category` is the tab ("图像", "视频", …), `name` the model's display name; `enable` flips
 * the relay switch, and the address, request model and key are typed where given. */
export async function setRelay(page, { category, modelId, name, enable = false, base, requestModel, key }) {
  await openSettingsDrawer(page);
  const panel = page.getByTestId('model-settings-panel');
  await panel.locator(`button[aria-label="${category}"]`).click();
  const row = panel.getByTestId(`model-row-${modelId}`);
  await row.locator(`[aria-label="展开 ${name}"]`).click();
  const box = row.getByTestId('relay-box');
  if (enable) await box.locator('[role="switch"][aria-label="自有中转"]').click();
  if (base !== undefined) await box.locator('input[placeholder="https://relay.example.com"]').fill(base);
  if (requestModel !== undefined) await box.locator('label', { hasText: '中转模型 ID' }).locator('input').fill(requestModel);
  if (key !== undefined) {
    await box.locator('input[type="password"]').fill(key);
    await box.locator('input[type="password"]').blur();
  }
  await page.getByTestId('settings-drawer-overlay').dispatchEvent('click');
  await page.getByTestId('settings-drawer').waitFor({ state: 'detached' });
}

/** Leaves project `id` for a new project and opens it again, so that its node views mount anew. */
export async function reopenProject(page, id = '1') {
  const current = () => page.evaluate(() => localStorage.getItem(mivoKey('current_project')));
  await openProjects(page);
  await page.click('[data-testid="project-new"]');
  await until(async () => (await current()) !== id, 'the new project');
  await page.click(`[data-testid="project-row"][data-project-id="${id}"]`);
  await until(async () => (await current()) === id, `project ${id} again`);
  await page.getByTestId('project-sidebar').getByRole('button', { name: '关闭' }).click();
  await page.getByTestId('project-sidebar').waitFor({ state: 'detached' });
}

/** An edge from the right side of `source` to the left side of `target`. */
export const edge = (source, target) => ({ id: `${source}-${target}`, source, sourceHandle: 'right', target, targetHandle: 'left' });

/** A project of `nodes` and `edges` at zoom 1 around the origin. */
export const canvasProject = (nodes, edges = []) => ({ nodes, edges, historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } });

/** The app on a project of `nodes` and `edges`, signed in as a new user: `app.service` is the
 * shared account service and `app.subject` the user's own scope for its test control. */
export async function openServiceCanvas(nodes, edges = [], { initScripts, desktop, root } = {}) {
  const app = await openCanvas({ project: canvasProject(nodes, edges), initScripts, desktop, root });
  return { ...app, service: await accountService(), subject: { token: app.account.token } };
}

/** Clicks node `id` near its top left corner and waits for its prompt bar. */
export async function openBar(page, id) {
  await page.locator(`[data-testid="canvas-node"][data-node-id="${id}"]`).click({ position: { x: 20, y: 20 } });
  await page.getByTestId('canvas-node-prompt-bar').waitFor();
}

/** Runs text node `id` from its bar until it is stored as a success; answers the chat bodies sent. */
export async function runTextNode(page, id) {
  const bodies = [];
  const take = (r) => {
    if (r.url().endsWith('/api/ai/chat/completions')) bodies.push(JSON.parse(r.postData() ?? '{}'));
  };
  page.on('request', take);
  await openBar(page, id);
  await page.getByTestId('canvas-node-generate').click();
  await page.waitForFunction((n) => JSON.parse(localStorage.getItem(mivoKey('project_data')))['1'].nodes.find((x) => x.id === n).generationStatus === 'success', id, { timeout: 30_000 });
  page.off('request', take);
  return bodies;
}

/** Moves the pointer onto a node's video player so its controls show (they hide a while after the load). */
export async function showVideoControls(page, nodeLocator) {
  const controls = nodeLocator.locator('[data-testid="video-player-controls"]');
  const box = await controls.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 - 4, { steps: 2 });
  await nodeLocator.locator('[data-testid="video-player-controls"][data-shown="true"]').waitFor();
}
