// Saving while typing, in the real window with real X key events (xdotool, through GTK's
// input path): a 30-key burst, then paced keys, into a 20-node project, 5,000 text nodes, a 200-board storyboard at 1920×1080
// (project.json about 11.8 MB) and a 60 MB project, each with a node to type into. Per key:
// key to character on screen, both ends as the X server sees them (xscreen.c): the key press
// at the server's time of it to the first change of the field's pixels to the picture the
// field settles on once the key is in; the page's answer
// to the next script once the key shows, and, for every fourth key, the time until the
// key's recovery copy holds it and until project.json holds it; per run: bytes the page wrote
// per key to web storage and to files (project.json apart: its rewrites are counted). Ratios are to the 20-node
// project of the same binary; with BENCH_BEFORE set to another build's binary that one runs first.
//   scripts/sandbox.sh bash scripts/with-account-service.sh node bench/typing/save.bench.mjs
//   BENCH_BEFORE=/path/to/old/build/mivo BENCH_KEYS=24 BENCH_SIZES=20,5000,storyboard,60mb
//   BENCH_JSON=<file> also appends each build's figures to the file as a JSON line (for rounds).
import { execFileSync } from 'node:child_process';
import { appendFileSync, existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');
const { makeProfile, sleep, until } = await import(join(root, 'tests/desktop/support/desktop.mjs'));
const { gridProject, openProject, projectFile, seedProject, storyboardProject } = await import(join(root, 'tests/desktop/support/pacedProject.mjs'));
const { burstToScreen, median, pacedKeys, quantile, rootRect, steadyCaret, watchScreen } = await import(join(root, 'bench/typing/xscreen.mjs'));

const keys = Number(process.env.BENCH_KEYS ?? 24);
const sizes = (process.env.BENCH_SIZES ?? '20,5000,storyboard,60mb').split(',');
const build = (await import(join(root, 'bench/typing/builds.mjs'))).beforeBuildFirst(import.meta.url);
const projects = {
  20: () => gridProject(20),
  5000: () => gridProject(5000),
  storyboard: () => storyboardProject(200, 59_000),
  '60mb': () => storyboardProject(200, 300_000),
};

const field = 'textarea[data-node-id="typing"]';
// What the page writes: web
// storage values and file writes through the bridge's bytes path (project.json goes the
// other path and is counted apart, from the file).
const probe = `
  const rec = { written: 0, records: 0, fileSent: 0, maxStall: 0 };
  // The longest the page's main thread kept a 10 ms timer waiting.
  let tick = performance.now();
  setInterval(() => { const now = performance.now(); rec.maxStall = Math.max(rec.maxStall, now - tick - 10); tick = now; }, 10);
  const setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function (k, v) { rec.written += String(k).length + String(v).length; return setItem.call(this, k, v); };
  const fetchOf = window.fetch;
  window.fetch = function (url, init) {
    if (String(url).includes('/__bridge/invoke') && init && init.body && init.body.byteLength) {
      // A large record of the recovery copy goes to a file of its own once.
      const headers = init.headers || {};
      // project.json in parts: what the page sends of it, counted apart.
      if (decodeURIComponent(headers['X-Mivo-Command'] || '') === 'write_project_file_atomic') rec.fileSent += init.body.byteLength;
      else if (decodeURIComponent(headers['X-Mivo-Args'] || '').includes('recovery/records/')) rec.records += init.body.byteLength;
      else rec.written += init.body.byteLength;
    }
    return fetchOf.call(this, url, init);
  };
  window.__saveBench = rec;
  return null;`;

const fileHolds = (profile, typed) => {
  try {
    return JSON.parse(readFileSync(projectFile(profile), 'utf8')).nodes.find((n) => n.id === 'typing')?.content === typed;
  } catch {
    return false;
  }
};
// The recovery files other than the large records (reading those each poll would cost more than the copy).
function recoveryHolds(profile, typed) {
  const dir = join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'recovery');
  const wanted = new RegExp(`"content":\\s*${JSON.stringify(typed)}`);
  const files = existsSync(dir) ? readdirSync(dir).filter((d) => d !== 'records' && statSync(join(dir, d)).isDirectory()).flatMap((d) => readdirSync(join(dir, d)).map((f) => join(dir, d, f))) : [];
  return files.some((f) => {
    try {
      return wanted.test(readFileSync(f, 'utf8'));
    } catch {
      return false;
    }
  });
}
const copyHolds = async (app, profile, typed) =>
  recoveryHolds(profile, typed) ||
  (await app.script(`try { const d = JSON.parse(localStorage.getItem(arguments[0]) || '{}').paced; return d?.nodes.find((n) => n.id === 'typing')?.content === arguments[1]; } catch { return false; }`, [`${app.prefix}_project_data`, typed]));

async function run(size) {
  const profile = await makeProfile();
  try {
    seedProject(profile, projects[size]());
    steadyCaret(profile);
    const app = await openProject(profile);
    const screen = await watchScreen(profile.dir);
    const box = await rootRect(app, field);
    const [x, y] = [box[0] + Math.round(box[2] / 2), box[1] + Math.round(box[3] / 2)];
    execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '--repeat', '2', '--delay', '90', '1']);
    await until(() => app.script(`const el = document.querySelector(arguments[0]); return !el.readOnly && document.activeElement === el`, [field]), 'edit mode');
    await app.script(probe);
    screen.watch(box);
    await sleep(1500);
    const file = projectFile(profile);
    let rewrites = 0;
    let lastMtime = existsSync(file) ? statSync(file).mtimeMs : 0;
    const watch = setInterval(() => {
      try {
        const m = statSync(file).mtimeMs;
        if (m !== lastMtime) {
          lastMtime = m;
          rewrites += 1;
        }
      } catch {
        /* being replaced */
      }
    }, 25);
    await app.script('Object.assign(window.__saveBench, { written: 0, records: 0, fileSent: 0, maxStall: 0 }); return null;');
    const out = { answer: [], copy: [], file: [] };
    const holds = (text, what) => until(async () => (await app.script(`return document.querySelector(arguments[0]).value`, [field])) === text, what, 120000);
    // A burst typed at a person's pace, then the paced keys.
    const burst = 'abcdefghij'.repeat(3);
    const burstRun = await burstToScreen(app, screen, burst, () => holds(burst, 'the burst in the field'), {
      async then() {
        const t1 = Date.now();
        await app.script('return 1');
        return Date.now() - t1;
      },
    });
    let typed = burst;
    const paced = Array.from({ length: keys }, (_, i) => 'klmnopqrst'[i % 10]);
    const toPaint = await pacedKeys(app, screen, paced, async (key) => {
      typed += key;
      execFileSync('xdotool', ['key', key]);
      await holds(typed, 'the key in the field');
    }, async (i) => {
      const t = Date.now();
      await app.script('return 1');
      out.answer.push(Date.now() - t);
      if (i % 4 === 3) {
        const c0 = Date.now();
        await until(() => copyHolds(app, profile, typed), 'the key in its recovery copy', 120000);
        out.copy.push(Date.now() - c0);
        await until(() => fileHolds(profile, typed), 'the key in project.json', 180000);
        out.file.push(Date.now() - c0);
      } else {
        await sleep(120);
      }
    });
    await sleep(3000);
    clearInterval(watch);
    screen.close();
    const { written, records, fileSent, maxStall } = await app.script('const r = window.__saveBench; return { written: r.written, records: r.records, fileSent: r.fileSent, maxStall: r.maxStall }');
    await app.close();
    return {
      keyToScreen: median(toPaint),
      keyToScreenP95: quantile(toPaint, 0.95),
      answer: median(out.answer),
      answerP95: quantile(out.answer, 0.95),
      copy: median(out.copy),
      file: median(out.file),
      bytesPerKey: written / (keys + burst.length),
      recordBytes: records,
      fileSentPerKey: fileSent / (keys + burst.length),
      maxStall,
      burstShown: burstRun.shown,
      burstAnswer: burstRun.answer,
      fileRewrites: rewrites,
    };
  } finally {
    await profile.remove();
  }
}

const rows = [
  ['30-key burst: last key to all on screen (ms)', 'burstShown'],
  ["30-key burst: the page's answer right after it (ms)", 'burstAnswer'],
  ['key to character on screen p50 (ms)', 'keyToScreen'],
  ['key to character on screen p95 (ms)', 'keyToScreenP95'],
  ["page's answer after a key p50 (ms)", 'answer'],
  ["page's answer after a key p95 (ms)", 'answerP95'],
  ['key to its recovery copy (ms)', 'copy'],
  ['key to project.json (ms)', 'file'],
  ['bytes written per key, project.json apart', 'bytesPerKey'],
  ['project.json bytes the page sent per key (in parts)', 'fileSentPerKey'],
  ["longest stall of the page's main thread in the run (ms)", 'maxStall'],
  ['large records written once to files of their own (bytes, whole run)', 'recordBytes'],
  ['project.json rewrites in the run', 'fileRewrites'],
];
{
  const [name, binary] = build;
  const results = {};
  for (const size of sizes) results[size] = await run(size);
  if (process.env.BENCH_JSON) appendFileSync(process.env.BENCH_JSON, `${JSON.stringify({ name, binary, results })}\n`);
  console.log(`\n${name} (${binary}): ${keys} X keys per project; ratio to the 20-node project`);
  console.log(`| figure | ${sizes.join(' | ')} |\n|---|${sizes.map(() => '---').join('|')}|`);
  for (const [label, k] of rows) {
    const base = results[sizes[0]][k];
    console.log(`| ${label} | ${sizes.map((s) => `${results[s][k].toFixed(k === 'fileRewrites' ? 0 : 1)}${s === sizes[0] || !base ? '' : ` (${(results[s][k] / base).toFixed(2)}x)`}`).join(' | ')} |`);
  }
}
