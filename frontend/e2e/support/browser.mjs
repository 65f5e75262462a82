// Shared end-to-end harness: serves dist/ on 127.0.0.1 (random port, SPA fallback)
// and launches Debian's headless Chromium through playwright-core.
//
// Every browser context starts signed in: a fresh account is registered on the
// test account service and its token and cached session are seeded before the
// page loads (again whenever the page finds no token, e.g. after ?test-reset=1).
// Pages get `mivoKey(name)`, the storage key of `name` under the current account's
// prefix; `context.mivoAccount` is the account ({token, user, account, password}).
// `launchBrowser({ signedIn: false })` leaves contexts signed out.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { accountService } from './accountService.mjs';
import { STORAGE_KEY_SCRIPT, accountPrefix, signInScript } from './session.mjs';
import { installStandinBridge } from './standin-bridge.mjs';

export { STORAGE_KEY_SCRIPT, accountPrefix, signInScript };

const here = fileURLToPath(new URL('.', import.meta.url));
export const DIST_DIR = process.env.MIVO_DIST_DIR ?? resolve(here, '../../../dist');

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg', '.webp': 'image/webp', '.gif': 'image/gif', '.json': 'application/json',
  '.woff2': 'font/woff2', '.woff': 'font/woff', '.mp4': 'video/mp4', '.webm': 'video/webm',
  '.mp3': 'audio/mpeg', '.wav': 'audio/wav', '.ico': 'image/x-icon', '.txt': 'text/plain',
};

/** Serves `root` on 127.0.0.1:0; unknown paths get index.html. */
export async function serveDist(root = DIST_DIR) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    let rel = decodeURIComponent(url.pathname);
    let file = normalize(join(root, rel));
    if (!file.startsWith(resolve(root) + sep) && file !== resolve(root)) file = join(root, 'index.html');
    try {
      if (!(await stat(file)).isFile()) throw new Error('dir');
    } catch {
      file = join(root, 'index.html');
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((ok) => server.close(ok)) };
}

export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1 , EXCLUDE localhost',
];

/** Registers a fresh account and signs the context in with it. */
export async function signInContext(context, account) {
  const acct = account ?? (await (await accountService()).register());
  context.mivoAccount = acct;
  await context.addInitScript(signInScript(acct));
  return acct;
}

export async function launchBrowser({ signedIn = true } = {}) {
  const browser = await chromium.launch({
    executablePath: process.env.MIVO_CHROMIUM ?? '/usr/lib/chromium/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    await context.addInitScript(STORAGE_KEY_SCRIPT);
    if (signedIn) await signInContext(context);
    return context;
  };
  return browser;
}

/** Starts server + browser + page; `done()` closes them all. `desktop` gives the page the
 * stand-in desktop bridge (`app.bridge`); `root` serves another build than dist/. */
export async function openApp({ path = '/', initScripts = [], signedIn = true, desktop = false, root } = {}) {
  const server = await serveDist(root);
  const browser = await launchBrowser({ signedIn });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const bridge = desktop ? await installStandinBridge(context) : null;
  for (const s of initScripts) await context.addInitScript(s);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(server.url + path);
  return {
    server, browser, context, page, errors, bridge, account: context.mivoAccount ?? null, prefix: accountPrefix(context.mivoAccount),
    async done() {
      await browser.close();
      await server.close();
    },
  };
}

/** For a page served under a name the account service does not admit (CORS):
 * answers its requests to the service from Node, with that page's origin allowed. */
export async function proxyAccountService(context, pageOrigin, serviceOrigin = 'http://localhost:8787') {
  const cors = {
    'access-control-allow-origin': pageOrigin,
    'access-control-allow-headers': '*, authorization',
    'access-control-allow-methods': 'GET, POST, PUT, OPTIONS',
    'access-control-expose-headers': 'x-mivo-retry-after-ms',
  };
  await context.route(`${serviceOrigin}/**`, async (route) => {
    const req = route.request();
    if (req.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
    const headers = { ...req.headers() };
    delete headers.origin;
    const res = await fetch(req.url(), { method: req.method(), headers, body: req.postDataBuffer() ?? undefined });
    const out = Object.fromEntries(res.headers.entries());
    delete out['content-encoding'];
    delete out['content-length'];
    return route.fulfill({ status: res.status, headers: { ...out, ...cors }, body: Buffer.from(await res.arrayBuffer()) });
  });
}
