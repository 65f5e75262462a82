// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// The page's web process ends under the window (a renderer crash): the shell reloads
// the app page, which says so in Chinese and has the unsaved work back, a prompt typed with
// real keys up to the crash among it (the web process killed as the page takes its last key,
// before any recovery copy could follow). After the fourth
// crash within a minute the window says in Chinese that the page stopped and how to
// reload; the reload has the unsaved work back.
//
// The driver drops its session with the crashed page, so the test opens a second
// session on the same running app (WebKitWebDriver --target, the app's inspector
// address) to look at the reloaded page.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { freePort, makeProfile, sleep, startDesktop, until } from './support/desktop.mjs';
import { readOnlyWhenIdle } from './support/saveFaults.mjs';

const projectId = 'crash';
const restartedNotice = '画布页面意外停止，已重新载入；未保存的修改已从恢复副本找回。';
const promptEditor = '[data-testid="canvas-node-prompt-input"]';
const workspaceDir = (profile) => join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'workspace');
const projectFile = (profile) => join(workspaceDir(profile), projectId, 'project.json');

function seedProject(profile, nodes = [{ id: 'typing', type: 'text', x: 0, y: 0, name: '文本 1', content: '' }]) {
  const dir = workspaceDir(profile);
  mkdirSync(join(dir, projectId), { recursive: true });
  writeFileSync(join(dir, '_mivo_studio_meta.json'), JSON.stringify({ projects: [{ id: projectId, name: '崩溃测试' }], currentProjectId: projectId, version: '2.8.1' }));
  writeFileSync(projectFile(profile), JSON.stringify({ nodes, edges: [], historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } }));
}

/** The WebKitWebProcess children of the app process. */
function webProcesses(appPid) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent === appPid && readlinkSync(`/proc/${name}/exe`).endsWith('WebKitWebProcess')) found.push(Number(name));
    } catch {
      /* gone meanwhile */
    }
  }
  return found;
}

/** A second WebDriver session on the running app: { script, asyncScript, end }. */
async function attach(appPid) {
  const target = readFileSync(`/proc/${appPid}/environ`, 'utf8').split('\0').find((l) => l.startsWith('WEBKIT_INSPECTOR_SERVER='))?.split('=')[1];
  assert.ok(target, 'the app has an inspector address');
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1', `--target=${target}`], { stdio: 'ignore' });
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, path, body) => {
    const res = await fetch(base + path, { method, headers: { 'Content-Type': 'application/json' }, body: body && JSON.stringify(body) });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  };
  try {
    const session = await until(() => call('POST', '/session', { capabilities: {} }).catch(() => null), 'a second session on the app', 20000);
    const sid = session.sessionId;
    return {
      script: (script, args = []) => call('POST', `/session/${sid}/execute/sync`, { script, args }),
      asyncScript: (script, args = []) => call('POST', `/session/${sid}/execute/async`, { script, args }),
      end: async () => {
        await call('DELETE', `/session/${sid}`).catch(() => undefined);
        driver.kill('SIGKILL');
      },
    };
  } catch (e) {
    driver.kill('SIGKILL');
    throw e;
  }
}

// Types `text` into the typing node; answers when the last keystroke went in.
const typeScript = `
  const [text] = arguments; const done = arguments[arguments.length - 1];
  const sleep = (t) => new Promise((ok) => setTimeout(ok, t));
  (async () => {
    const el = document.querySelector('textarea[data-node-id="typing"]');
    el.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));
    for (let i = 0; i < 6000 && el.readOnly; i += 1) await sleep(10);
    const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
    for (let i = 1; i <= text.length; i += 1) {
      set.call(el, text.slice(0, i)); el.dispatchEvent(new Event('input', { bubbles: true }));
      await sleep(60);
    }
    return Date.now();
  })().then(done, (e) => done(String(e)));`;

test('a crashed page is reloaded with a Chinese notice and has its unsaved work back', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  seedProject(profile);
  const app = await startDesktop({ profile });
  let second = null;
  try {
    await until(() => app.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"] [data-node-id="typing"]')`), 'the project on screen', 120000);
    const pid = app.pid();
    const typed = '崩溃前输入的文字';
    const lastAt = await app.asyncScript(typeScript, [typed]);
    assert.equal(typeof lastAt, 'number', String(lastAt));
    // Between the recovery copy (80 ms) and the timed save (180 ms).
    await sleep(Math.max(0, lastAt + 120 - Date.now()));
    const pages = webProcesses(pid);
    assert.ok(pages.length > 0, 'the page has a web process');
    for (const p of pages) process.kill(p, 'SIGKILL');
    await until(() => app.script('return 1').then(() => false, () => !!app.pageGone()), 'the driver to lose the page');

    second = await attach(pid);
    await until(() => second.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"] [data-node-id="typing"]')`), 'the reloaded page', 60000);
    const seen = await second.script(`const t = document.querySelector('[data-testid="toast"]'); const r = t?.getBoundingClientRect();
      return { toast: t?.textContent ?? null,
      // The long notice wraps inside its box, inside the window.
      fits: !!t && t.scrollWidth <= t.clientWidth + 1 && r.left >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
      typed: document.querySelector('textarea[data-node-id="typing"]')?.value ?? null, url: location.href }`);
    assert.equal(seen.toast, restartedNotice);
    assert.equal(seen.typed, typed);
    assert.equal(seen.fits, true, 'the notice inside its box and the window');
    // The reload's marker does not stay in the address (a later reload is an ordinary one).
    assert.equal(seen.url, 'mivo://app/index.html');
    // The recovered work reaches the project file.
    await until(() => JSON.parse(readFileSync(projectFile(profile), 'utf8')).nodes.find((n) => n.id === 'typing')?.content === typed, 'the recovered text on disk');
    // Still the app's window: the new web process is the page's.
    assert.ok(webProcesses(pid).every((p) => !pages.includes(p)));
  } finally {
    await second?.end();
    await app.close();
    await profile.remove();
  }
});

/** A click at the centre of `css` in device pixels (any GDK_SCALE). */
async function clickAt(session, css) {
  const [x, y] = await session.script(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return [Math.round((r.left + r.width / 2) * devicePixelRatio), Math.round((r.top + r.height / 2) * devicePixelRatio)]`, [css]);
  execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '1']);
}

/** The node's prompt editor on screen: the node clicked until its bar shows. */
async function openPromptBar(session, nodeId) {
  const box = `[data-testid="canvas-node"][data-node-id="${nodeId}"] [data-testid="canvas-node-box"]`;
  let clickedAt = 0;
  await until(async () => {
    if (await session.script(`return !!document.querySelector(arguments[0])`, [promptEditor])) return true;
    if (performance.now() - clickedAt > 1500 && (await session.script(`return !!document.querySelector(arguments[0])`, [box]))) {
      clickedAt = performance.now();
      await clickAt(session, box);
    }
    return false;
  }, "the node's prompt editor", 60000);
}

for (const scale of ['1', '2']) {
  test(`a prompt typed with real keys into a node's prompt bar comes back after the page crashes right after the last key, and the window says so (GDK_SCALE ${scale})`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    seedProject(profile, [{ id: 'pic', type: 'image', x: 0, y: -120, width: 240, height: 160 }]);
    const app = await startDesktop({ profile, env: { GDK_SCALE: scale } });
    let second = null;
    try {
      await until(() => app.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"] [data-node-id="pic"]')`), 'the project on screen', 120000);
      await openPromptBar(app, 'pic');
      await clickAt(app, promptEditor);
      await until(() => app.script(`return document.activeElement === document.querySelector(arguments[0])`, [promptEditor]), 'the editor focused');
      const typed = 'a quiet harbour at dawn, two boats, soft fog over the water';
      // Answers once the page has handled the key that completes the prompt: the window hears
      // its input event after the editor's own handler (a listener on the editor, or a mutation
      // record, would answer before the editor has seen it).
      await app.script(`const el = document.querySelector(arguments[0]);
        window.__typedIn = new Promise((done) => { const seen = () => el.textContent === arguments[1] && done(Date.now()); window.addEventListener('input', seen); });
        return null;`, [promptEditor, typed]);
      const heard = app.asyncScript(`window.__typedIn.then(arguments[arguments.length - 1])`);
      const keys = spawn('xdotool', ['type', '--delay', '12', typed], { stdio: 'ignore' });
      const pid = app.pid();
      await heard;
      const pages = webProcesses(pid);
      assert.ok(pages.length > 0, 'the page has a web process');
      for (const p of pages) process.kill(p, 'SIGKILL');
      await new Promise((done) => (keys.exitCode === null ? keys.once('exit', done) : done()));
      await until(() => app.script('return 1').then(() => false, () => !!app.pageGone()), 'the driver to lose the page');

      second = await attach(pid);
      await until(() => second.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"] [data-node-id="pic"]')`), 'the reloaded page', 60000);
      assert.equal(await second.script(`return document.querySelector('[data-testid="toast"]')?.textContent ?? null`), restartedNotice);
      await openPromptBar(second, 'pic');
      assert.equal(await second.script(`return document.querySelector(arguments[0]).textContent`, [promptEditor]), typed, 'the whole prompt in the bar');
      await until(() => { try { return JSON.parse(readFileSync(projectFile(profile), 'utf8')).nodes[0].promptText === typed; } catch { return false; } }, 'the prompt on disk');
    } finally {
      await second?.end();
      await app.close();
      await profile.remove();
    }
  });
}

/** The typing node in edit mode by a real double click (device pixels at any GDK_SCALE). */
async function editTyping(session) {
  const field = 'textarea[data-node-id="typing"]';
  const [x, y] = await session.script(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return [Math.round((r.left + r.width / 2) * devicePixelRatio), Math.round((r.top + r.height / 2) * devicePixelRatio)]`, [field]);
  execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '--repeat', '2', '--delay', '90', '1']);
  await until(() => session.script(`const el = document.querySelector(arguments[0]); return !el.readOnly && document.activeElement === el`, [field]), 'the typing field in edit mode');
}

const shownText = (session) => session.script(`return document.querySelector('textarea[data-node-id="typing"]')?.value ?? null`);
const typedOnDisk = (profile) => {
  try {
    return JSON.parse(readFileSync(projectFile(profile), 'utf8')).nodes.find((n) => n.id === 'typing').content;
  } catch {
    return null;
  }
};
const loadedLine = /mivo: loaded (\S+) after the page's web process ended\n/;

for (const scale of ['1', '2']) {
  test(`after the fourth page crash within a minute the window says the page stopped and how to reload, and the reload has the unsaved edits back (GDK_SCALE ${scale})`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    // The edits stay unsaved: the project folder is read-only (root ignores file modes: a read-only mount).
    const workspace = workspaceDir(profile);
    mkdirSync(workspace, { recursive: true });
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64m,mode=0700', 'tmpfs', workspace]);
    let app = null;
    let second = null;
    try {
      seedProject(profile);
      app = await startDesktop({ profile, env: { GDK_SCALE: scale } });
      await until(() => app.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"] [data-node-id="typing"]')`), 'the project on screen', 120000);
      await editTyping(app);
      execFileSync('xdotool', ['type', '--delay', '40', 'x']);
      await until(() => typedOnDisk(profile) === 'x', 'the first key on disk', 60000);
      await readOnlyWhenIdle(workspace);
      execFileSync('xdotool', ['type', '--delay', '40', 'abc']);
      const typed = 'xabc';
      await until(async () => (await shownText(app)) === typed, 'the keys on screen', 60000);
      await until(() => app.script(`return /失败/.test(document.querySelector('[data-testid="save-status-ring"]')?.title ?? '')`), 'the failed save on the ring', 60000);
      await until(() => app.script(`return Object.keys(localStorage).some((k) => (localStorage.getItem(k) ?? '').includes(arguments[0]))`, [`"content":"${typed}"`]), 'the recovery copy holds the keys', 30000);

      // Four crashes, each once the page the one before brought back has loaded (a web process
      // killed in its start-up takes the whole app down with it).
      const pid = app.pid();
      const shown = [];
      for (let crash = 1; crash <= 4; crash += 1) {
        const from = app.log().length;
        const pages = webProcesses(pid);
        assert.ok(pages.length > 0, `crash ${crash}: the page has a web process`);
        for (const p of pages) process.kill(p, 'SIGKILL');
        shown.push((await app.logLine(loadedLine, from))[1]);
        if (crash === 1) await until(() => app.script('return 1').then(() => false, () => !!app.pageGone()), 'the driver to lose the page');
      }
      assert.deepEqual(shown, [...Array(3).fill('mivo://app/index.html?restarted=1'), 'mivo://app/stopped']);
      assert.match(app.log(), /ended 4 times within a minute \(reason \d+\); showing the stopped page/);

      second = await attach(pid);
      // Answered once two frames of the page are painted.
      const stopped = await until(() => second.asyncScript(`const done = arguments[arguments.length - 1];
        const m = document.querySelector('[data-testid="page-stopped"]'); if (!m) return done(null);
        const box = (el) => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * devicePixelRatio)); };
        const link = document.getElementById('reload').getBoundingClientRect();
        requestAnimationFrame(() => requestAnimationFrame(() => done({ text: m.innerText, heading: box(m.querySelector('h1')), button: box(document.getElementById('reload')),
          fits: link.bottom <= innerHeight && link.right <= innerWidth && m.scrollHeight <= innerHeight + 1 && m.scrollWidth <= innerWidth + 1 })));`).catch(() => null), 'the stopped page', 60000);
      assert.match(stopped.text, /画布页面已停止/);
      assert.match(stopped.text, /未保存的修改仍在恢复副本中/);
      assert.match(stopped.text, /请点击“重新载入”或按 F5 键重新载入画布/);
      assert.equal(stopped.fits, true, 'the message and its button inside the window');
      // On screen too: the light button and the heading's light strokes on the dark page.
      const shot = join(profile.dir, `page-stopped-${scale}.png`);
      const grey = (area, measure) => Number(execFileSync('convert', [shot, '-crop', `${area[2]}x${area[3]}+${area[0]}+${area[1]}`, '-colorspace', 'Gray', '-format', measure, 'info:'], { encoding: 'utf8' }));
      // A busy machine may show the frame after the page has drawn it: look until it is there.
      let painted = {};
      await until(() => {
        execFileSync('import', ['-window', 'root', shot]);
        painted = { button: grey(stopped.button, '%[fx:mean]'), heading: grey(stopped.heading, '%[fx:maxima]') };
        return painted.button > 0.6 && painted.heading > 0.7;
      }, 'the stopped page on screen', 30000).catch(() => assert.fail(`the button and heading painted: ${JSON.stringify(painted)}`));
      if (process.env.MIVO_SHOTS) execFileSync('cp', [shot, process.env.MIVO_SHOTS]);
      // The recovery copy is untouched meanwhile.
      assert.equal(await second.script(`return Object.keys(localStorage).some((k) => (localStorage.getItem(k) ?? '').includes(arguments[0]))`, [`"content":"${typed}"`]), true);

      // The folder writable again; the reload (the button clicked for real, or F5) brings the edits back and saves them.
      execFileSync('mount', ['-o', 'remount,rw', workspace]);
      if (scale === '1') {
        const [x, y] = [stopped.button[0] + stopped.button[2] / 2, stopped.button[1] + stopped.button[3] / 2].map(Math.round);
        execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '1']);
      } else {
        execFileSync('xdotool', ['key', 'F5']);
      }
      await until(() => second.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"] [data-node-id="typing"]')`).catch(() => false), 'the app page again', 120000);
      assert.equal(await shownText(second), typed);
      await until(() => typedOnDisk(profile) === typed, 'the recovered keys on disk', 60000);
    } finally {
      await second?.end();
      await app?.close();
      execFileSync('umount', ['-l', workspace]);
      await profile.remove();
    }
  });
}
