// Start-up of the built frontend against an empty Vite + React page built the
// same way: time from navigation to the first paint of #root, and the bytes the
// first load fetches (a first start, signed out). Prints ratios (app / baseline).
// Run after scripts/build.sh:
//   node bench/startup.bench.mjs [runs]
import { mkdtemp, mkdir, writeFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const root = resolve(fileURLToPath(new URL('.', import.meta.url)), '..');
const frontend = join(root, 'frontend');
const require = createRequire(join(frontend, 'package.json'));
const { build } = await import(require.resolve('vite'));
const react = (await import(require.resolve('@vitejs/plugin-react'))).default;
const { launchBrowser, serveDist } = await import(join(frontend, 'e2e/support/browser.mjs'));

const runs = Number(process.argv[2] ?? 7);

async function buildBaseline() {
  const src = await mkdtemp(join(tmpdir(), 'mivo-bench-src-'));
  await mkdir(join(src, 'src'));
  await writeFile(join(src, 'index.html'), '<!doctype html><html><head><meta charset="UTF-8"><title>b</title></head><body><div id="root"></div><script type="module" src="/src/main.jsx"></script></body></html>');
  await writeFile(join(src, 'src/main.jsx'), "import { createRoot } from 'react-dom/client';\ncreateRoot(document.getElementById('root')).render(<div>empty</div>);\n");
  const out = await mkdtemp(join(tmpdir(), 'mivo-bench-out-'));
  await build({ configFile: false, root: src, logLevel: 'error', plugins: [react()], resolve: { alias: { react: join(frontend, 'node_modules/react'), 'react-dom': join(frontend, 'node_modules/react-dom') } }, build: { outDir: out, emptyOutDir: true } });
  return { out, cleanup: () => Promise.all([rm(src, { recursive: true }), rm(out, { recursive: true })]) };
}

const firstPaintScript = `(() => {
  const t0 = performance.timeOrigin;
  new MutationObserver((_, obs) => {
    const el = document.getElementById('root');
    if (el && el.childElementCount > 0) {
      obs.disconnect();
      requestAnimationFrame(() => requestAnimationFrame(() => { window.__rootPaintMs = performance.now(); }));
    }
  }).observe(document, { childList: true, subtree: true });
})();`;

async function measure(browser, url) {
  const times = [];
  let bytes = 0;
  const scripts = new Set();
  for (let i = 0; i < runs; i += 1) {
    const context = await browser.newContext();
    await context.addInitScript(firstPaintScript);
    const page = await context.newPage();
    // Every response body of the load counts: each is awaited before the sum is read.
    const bodies = [];
    page.on('response', (r) => {
      bodies.push(r.body().then((b) => b.length, () => 0 /* redirects */));
      if (i === 0 && r.url().endsWith('.js')) scripts.add(new URL(r.url()).pathname);
    });
    await page.goto(url, { waitUntil: 'networkidle' });
    await page.waitForFunction(() => window.__rootPaintMs !== undefined);
    times.push(await page.evaluate(() => window.__rootPaintMs));
    if (i === 0) bytes = (await Promise.all(bodies)).reduce((a, b) => a + b, 0);
    await context.close();
  }
  times.sort((a, b) => a - b);
  return { medianMs: times[Math.floor(times.length / 2)], bytes, scripts: [...scripts] };
}

const baseline = await buildBaseline();
const appServer = await serveDist(join(root, 'dist'));
const baseServer = await serveDist(baseline.out);
// A first start: no stored session, so the first screen is the account gate's sign-in.
const browser = await launchBrowser({ signedIn: false });
try {
  await measure(browser, baseServer.url); // warm-up
  const base = await measure(browser, baseServer.url);
  const app = await measure(browser, appServer.url);
  const lazyNames = ['DoodleModal', 'AudioNodeWorkbench', 'ShortcutModal', 'ReviewStage', 'VideoTrimEditor', 'PresetManagerModal', 'AvatarAdjustModal', 'ImageCropOverlay', 'RuntimeLogsModal'];
  const lazyAtStart = app.scripts.filter((s) => lazyNames.some((n) => s.includes(n)));
  console.log(`first paint of #root: app ${app.medianMs.toFixed(1)} ms, baseline ${base.medianMs.toFixed(1)} ms, ratio ${(app.medianMs / base.medianMs).toFixed(2)}`);
  console.log(`bytes of the first load: app ${app.bytes}, baseline ${base.bytes}, ratio ${(app.bytes / base.bytes).toFixed(2)}`);
  console.log(`lazy views fetched at start: ${lazyAtStart.length ? lazyAtStart.join(', ') : 'none'}`);
  if (lazyAtStart.length) process.exitCode = 1;
} finally {
  await browser.close();
  await appServer.close();
  await baseServer.close();
  await baseline.cleanup();
}
