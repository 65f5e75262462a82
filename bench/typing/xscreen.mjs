// The typing benchmarks' clock: X keys sent at a person's pace, and both ends of a key's
// time as the X server sees them (xscreen.c, built here): the key's press at the server's
// time of it, and the first change of a field's pixels to the picture it settles on.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');
const { sleep } = await import(join(root, 'tests/desktop/support/desktop.mjs'));

export const quantile = (list, q) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN;
};
export const median = (list) => quantile(list, 0.5);

/** CLOCK_MONOTONIC in ms: the clock of the server's key times and of xscreen's frames. */
export const now = () => Number(process.hrtime.bigint()) / 1e6;

/** A steady caret in the profile's windows, so a field's picture once a key is in is one picture. */
export function steadyCaret(profile) {
  mkdirSync(join(profile.env.XDG_CONFIG_HOME, 'gtk-3.0'), { recursive: true });
  writeFileSync(join(profile.env.XDG_CONFIG_HOME, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-cursor-blink=false\n');
}

/** `text` as X keys `gapMs` apart (xdotool type waits half its delay after a press and half after the release). */
export const typeAtPace = (text, gapMs = 45) => execFileSync('xdotool', ['type', '--delay', String(2 * gapMs), text]);

/** An element's rectangle in root pixels (the page fills the window from the screen's corner). */
export const rootRect = (app, selector) =>
  app.script(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * devicePixelRatio))`, [selector]);

/** The X server's key presses and the changes of a screen rectangle's pixels, on one clock. */
export async function watchScreen(dir) {
  const bin = join(dir, 'xscreen');
  execFileSync('cc', ['-O2', '-o', bin, join(root, 'bench/typing/xscreen.c'), '-lX11', '-lXi', '-lXdamage', '-lXfixes']);
  const child = spawn(bin, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const screen = { keys: [], frames: [], snaps: [] };
  let ready;
  const started = new Promise((r) => { ready = r; });
  createInterface({ input: child.stdout }).on('line', (line) => {
    const [kind, at, hash] = line.split(' ');
    if (kind === 'ready') ready();
    else if (kind === 'key') screen.keys.push(Number(at));
    else if (kind === 'frame') screen.frames.push([Number(at), hash]);
    else if (kind === 'snap') screen.snaps.shift()?.(hash);
  });
  const send = (line) => child.stdin.write(`${line}\n`);
  await started;
  return Object.assign(screen, {
    watch: ([x, y, w, h]) => send(`rect ${x} ${y} ${w} ${h}`),
    snap: () => new Promise((r) => { screen.snaps.push(r); send('snap'); }),
    /** The picture the rectangle settles on: after two frames of the page, unchanged for 250 ms. */
    async settled(app) {
      await app.asyncScript('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));');
      for (let prev = await screen.snap(); ; ) {
        await sleep(250);
        const next = await screen.snap();
        if (next === prev) return next;
        prev = next;
      }
    },
    /** When the rectangle first showed `hash` at or after `from`. */
    shownAt: (hash, from) => screen.frames.find(([at, h]) => at >= from && h === hash)?.[0],
    /** The key presses since `mark` (a length of `keys`), checked to be `count`. */
    pressesSince(mark, count) {
      const pressed = screen.keys.slice(mark);
      if (pressed.length !== count) throw new Error(`the X server saw ${pressed.length} key presses of ${count}`);
      return pressed;
    },
    close: () => child.kill(),
  });
}

/**
 * Keys typed one at a time, each once the one before settled on screen: `send(key)` sends it
 * and waits until the field holds it, `after(i)` runs before its picture is taken. Answers each
 * key's press to the first picture of the field with it in (ms).
 */
export async function pacedKeys(app, screen, keys, send, after = async () => {}) {
  const mark = screen.keys.length;
  const pictures = [await screen.settled(app)];
  for (let i = 0; i < keys.length; i += 1) {
    await send(keys[i]);
    await after(i);
    pictures.push(await screen.settled(app));
  }
  const pressed = screen.pressesSince(mark, keys.length);
  if (new Set(pictures).size !== pictures.length) throw new Error('a key left the field looking as before');
  return pressed.map((at, i) => screen.shownAt(pictures[i + 1], at) - at);
}

/**
 * A burst of keys `gapMs` apart (45 unless given) into a field whose picture has settled: `before()` runs just before
 * the first key, `then()` as the last key is sent (its answer is kept), `typed()` waits until
 * the field holds them all. Answers the last key's press to all on screen (`shown`), the first
 * key's press to the last's (`sending`), in ms, and when the screen showed it all (`at`).
 */
export async function burstToScreen(app, screen, text, typed, { gapMs = 45, before = async () => {}, then = async () => null } = {}) {
  const mark = screen.keys.length;
  const empty = await screen.settled(app);
  await before();
  typeAtPace(text, gapMs);
  const answer = await then();
  await typed();
  const picture = await screen.settled(app);
  if (picture === empty) throw new Error('the burst left the field looking as before');
  const pressed = screen.pressesSince(mark, text.length);
  const at = screen.shownAt(picture, pressed.at(-1));
  return { shown: at - pressed.at(-1), sending: pressed.at(-1) - pressed[0], answer, at };
}
