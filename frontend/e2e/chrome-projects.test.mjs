// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// The project sidebar in Chromium: switching saves the current project first and asks
// for a locked project's password.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { pbkdf2Sync, randomBytes } from 'node:crypto';
import { node, openCanvas, openProjects, storedProject } from './support/canvas.mjs';

function lockRecord(password) {
  const salt = randomBytes(16).toString('hex');
  const iterations = 1000;
  const passwordHash = pbkdf2Sync(password, Buffer.from(salt, 'hex'), iterations, 32, 'sha256').toString('hex');
  return { passwordHash, salt, iterations, updatedAt: 1 };
}

const empty = { edges: [], historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } };
const seed = `(() => {
  if (sessionStorage.getItem('__seededProjects')) return;
  sessionStorage.setItem('__seededProjects', '1');
  localStorage.setItem(mivoKey('projects'), ${JSON.stringify(JSON.stringify([{ id: '1', name: '第一个' }, { id: '2', name: '第二个' }]))});
  localStorage.setItem(mivoKey('project_data'), ${JSON.stringify(
    JSON.stringify({ 1: { ...empty, nodes: [node('a', 0, 0)] }, 2: { ...empty, nodes: [node('b', 100, 0)] } }),
  )});
  localStorage.setItem(mivoKey('current_project'), '1');
  localStorage.setItem(mivoKey('project_locks'), ${JSON.stringify(JSON.stringify({ 2: lockRecord('secret') }))});
})()`;

test('switching from the sidebar saves first and asks for a locked project password', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ initScripts: [seed] });
  const { page } = app;
  try {
    await page.waitForSelector('[data-testid="canvas-node"][data-node-id="a"]');
    await page.click('[data-testid="canvas-node"][data-node-id="a"]');
    await page.keyboard.press('Delete');
    await openProjects(page);
    await page.click('[data-testid="project-row"][data-project-id="2"]');
    await page.waitForSelector('[data-testid="project-unlock-dialog"]');
    assert.deepEqual((await storedProject(page, '1')).nodes, []);
    assert.equal(await page.locator('[data-testid="canvas-node"][data-node-id="b"]').count(), 0);

    await page.fill('[data-testid="project-unlock-dialog"] input[type="password"]', 'wrong');
    await page.locator('[data-testid="project-unlock-dialog"]').getByRole('button', { name: '解锁', exact: true }).click();
    await page.waitForSelector('[data-testid="toast"] >> text=密码不正确');
    assert.equal(await page.locator('[data-testid="project-unlock-dialog"]').count(), 1);

    await page.fill('[data-testid="project-unlock-dialog"] input[type="password"]', 'secret');
    await page.locator('[data-testid="project-unlock-dialog"]').getByRole('button', { name: '解锁', exact: true }).click();
    await page.waitForSelector('[data-testid="canvas-node"][data-node-id="b"]');
    assert.equal(await page.locator('[data-testid="project-unlock-dialog"]').count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem(mivoKey('current_project'))), '2');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('the sidebar creates an empty project, deletes the current one and keeps the last', { timeout: E2E_TIMEOUT_MS }, async () => {
  const plain = seed.replace(/localStorage\.setItem\(mivoKey\('project_locks'\)[^;]*;/, '');
  const app = await openCanvas({ initScripts: [plain] });
  const { page } = app;
  const projectIds = () => page.evaluate(() => JSON.parse(localStorage.getItem(mivoKey('projects')) || '[]').map((p) => p.id));
  try {
    await page.waitForSelector('[data-testid="canvas-node"][data-node-id="a"]');
    await openProjects(page);
    await page.click('[data-testid="project-new"]');
    await page.waitForFunction(() => JSON.parse(localStorage.getItem(mivoKey('projects')) || '[]').length === 3);
    const created = (await projectIds()).find((id) => id !== '1' && id !== '2');
    await page.waitForFunction((id) => localStorage.getItem(mivoKey('current_project')) === id, created);
    await page.waitForFunction(() => !document.querySelector('[data-testid="canvas-node"][data-node-id="a"]'));
    // Undo never brings the previous project's nodes into the new one.
    await page.keyboard.press('Control+z');
    assert.equal(await page.locator('[data-testid="canvas-node"]').count(), 0);

    const deleteRow = async (id) => {
      const row = page.locator(`[data-testid="project-row"][data-project-id="${id}"]`);
      await row.hover();
      await row.getByTestId('project-delete').click();
      await row.getByRole('button', { name: '确认', exact: true }).click();
    };
    await deleteRow(created);
    await page.waitForFunction((id) => !JSON.parse(localStorage.getItem(mivoKey('projects')) || '[]').some((p) => p.id === id), created);
    await deleteRow('2');
    await page.waitForFunction(() => JSON.parse(localStorage.getItem(mivoKey('projects')) || '[]').length === 1);
    const last = page.locator('[data-testid="project-row"]').first();
    await last.hover();
    assert.equal(await last.getByTestId('project-delete').getAttribute('title'), '至少保留一个项目');
    await last.getByTestId('project-delete').click();
    assert.equal(await page.locator('[data-testid="project-row"]').count(), 1);
    assert.deepEqual(await projectIds(), ['1']);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});
