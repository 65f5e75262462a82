// Helpers for the canvas end-to-end tests.
import { openApp } from './browser.mjs';

/** A page script that stores `project` as project 1 and opens it, once per tab. */
export const seedProjectScript = (project) => `(() => {
  if (sessionStorage.getItem('__seeded')) return;
  sessionStorage.setItem('__seeded', '1');
  localStorage.setItem(mivoKey('project_data'), ${JSON.stringify(JSON.stringify({ 1: project }))});
  localStorage.setItem(mivoKey('current_project'), '1');
})()`;

export async function openCanvas({ project, initScripts = [] } = {}) {
  const scripts = [...initScripts];
  if (project) scripts.push(seedProjectScript(project));
  const app = await openApp({ path: '/?canvas-stats=1', initScripts: scripts });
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

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function node(id, x, y, extra = {}) {
  return { id, type: 'text', x, y, name: `text 0101-${id.length}`, content: '', ...extra };
}

/** Opens the project sidebar with the logo button's drag gesture. */
export async function openProjects(page) {
  const box = await page.locator('[data-testid="logo-gesture-button"]').boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 20, y);
  await page.mouse.move(x + 45, y);
  await page.mouse.up();
  await page.waitForSelector('[data-testid="project-sidebar"]');
}
