// Real X keys (xdotool, through GTK's input path) into the text node "typing", each waited for
// on screen, and the check that a text came back after a restart.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { holdsStill, screenCentre, sleep, until } from './desktop.mjs';

// xdotool cannot type a character the keymap lacks (its own remapping races GTK's reading of
// the map): the characters are bound first, one spare key code each, through an XKB keymap.
const spareKeys = ['<I247>', '<I248>', '<I249>', '<I250>', '<I251>', '<I252>', '<I253>', '<I254>'];
/** Binds each of `chars` (up to eight) to a key of the test display's keymap; `dir`: a scratch folder. */
export function bindChars(chars, dir) {
  const file = join(dir, 'keymap.xkb');
  execFileSync('xkbcomp', ['-xkb', process.env.DISPLAY, file]);
  const map = readFileSync(file, 'utf8');
  const end = map.indexOf('\n};', map.indexOf('xkb_symbols'));
  const keys = [...chars].map((ch, i) => `    key ${spareKeys[i]} { [ ${keysymOf(ch)} ] };`).join('\n');
  writeFileSync(file, `${map.slice(0, end)}\n${keys}${map.slice(end)}`);
  execFileSync('xkbcomp', ['-w', '0', file, process.env.DISPLAY]);
}
const keysymOf = (ch) => (/^[a-z]$/.test(ch) ? ch : `U${ch.codePointAt(0).toString(16).toUpperCase()}`);

export const field = 'textarea[data-node-id="typing"]';
export const shownText = (app) => app.script(`return document.querySelector(arguments[0])?.value ?? null`, [field]);

// What the page made of the presses since `pressWatch` was installed: how many reached the
// typing field, whether one was a double press there, and the field's state.
const pressWatch = `const el = document.querySelector(arguments[0]);
  const seen = (window.__presses = { down: 0, onField: 0, double: false, at: [] });
  window.__pressOff?.();
  const down = (e) => { seen.down += 1; if (el.contains(e.target)) seen.onField += 1; else seen.at.push(e.target?.tagName + ':' + (e.target?.dataset?.testid ?? '')); };
  const double = (e) => { if (el.contains(e.target)) seen.double = true; };
  document.addEventListener('mousedown', down, true);
  document.addEventListener('dblclick', double, true);
  window.__pressOff = () => { document.removeEventListener('mousedown', down, true); document.removeEventListener('dblclick', double, true); };
  return null;`;
const pressesSeen = `const el = document.querySelector(arguments[0]);
  return { ...window.__presses, editing: !!el && !el.readOnly && document.activeElement === el };`;

/**
 * Puts the typing node into edit mode with a real double click and waits for its focus. The
 * field is pressed once it holds still (a view applied after the load moves it); two presses
 * the page took apart (a loaded machine can space them past the double-click time) or that
 * met something else are pressed again, never a double press the page has not handled yet
 * (one on a field already in edit mode would select its text).
 */
export async function editTyping(app) {
  let tries = 0;
  let last = null;
  await until(async () => {
    if (last === null || (last.down >= 2 && !last.double)) {
      tries += 1;
      await holdsStill(app, field, 'the typing field at rest');
      // X pixels: at GDK_SCALE 2 a CSS pixel is two of them.
      const [x, y] = await screenCentre(app, field);
      await app.script(pressWatch, [field]);
      execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '--repeat', '2', '--delay', '90', '1']);
    }
    last = await app.script(pressesSeen, [field]);
    return last.editing;
  }, 'the typing field in edit mode').catch((error) => {
    error.message += `; ${tries} double clicks, the page saw of the last ${JSON.stringify(last)}`;
    throw error;
  });
  await app.script('window.__pressOff?.(); return null');
}

/** Types one X key into the field that shows `before` and waits until it shows the key too; answers the text and when it showed. */
export async function typeKey(app, ch, before) {
  execFileSync('xdotool', ['key', keysymOf(ch)]);
  let text = null;
  let now = null;
  await until(async () => {
    now = await shownText(app);
    if (now?.length === before.length + 1 && keeps(now, before + ch)) text = now;
    return text !== null;
  }, `"${before}${ch}" on screen`, 60000).catch(async (error) => {
    const seen = await app
      .script(`const all = [...document.querySelectorAll(arguments[0])]; const el = document.activeElement; return { values: all.map((f) => f.value), focused: all.indexOf(el), active: el ? el.tagName + (el.readOnly ? ' read-only' : '') : null }`, [field])
      .catch(() => '?');
    error.message += `; the field showed "${now}"; the fields and focus: ${JSON.stringify(seen)}`;
    throw error;
  });
  return { text, at: Date.now() };
}

// Whether `text` holds every character of `part` (as many times). After a restart the caret
// of the field can come back at its start, so a key typed then may stand first: kept, not lost.
export function keeps(text, part) {
  const count = new Map();
  for (const ch of text) count.set(ch, (count.get(ch) ?? 0) + 1);
  for (const ch of part) {
    if (!count.get(ch)) return false;
    count.set(ch, count.get(ch) - 1);
  }
  return true;
}

/**
 * Keys ('abcdefghij' in turn) into the field that shows `start`, `gapMs()` apart, until
 * `stopped()` (a kill); after `typeForMs` it waits without typing. A key that meets the kill
 * counts as sent. Answers every text shown with its time, and all keys sent.
 */
export async function typeUntilStopped(app, start, stopped, { gapMs, typeForMs = Infinity, onKey = () => undefined }) {
  const shown = [];
  let text = start;
  const started = Date.now();
  while (!stopped()) {
    onKey(Date.now() - started);
    if (Date.now() - started > typeForMs) {
      await sleep(20);
      continue;
    }
    const ch = 'abcdefghij'[text.length % 10];
    try {
      const key = await typeKey(app, ch, text);
      shown.push(key);
      text = key.text;
    } catch (error) {
      if (!stopped()) throw error;
      text += ch;
    }
    await sleep(gapMs());
  }
  return { shown, sent: text };
}

/**
 * `typeUntilStopped` (`typing`: its pacing and options) until the kill that `arm(kill)` sets up
 * ends the app with SIGKILL; `arm` answers what takes it down again. Answers every text shown
 * with its time, all keys sent, and the kill's time.
 */
export async function typeUntilKilled(app, start, arm, typing) {
  const pid = app.pid();
  let killedAt = 0;
  const disarm = arm(() => {
    if (killedAt) return;
    process.kill(pid, 'SIGKILL');
    killedAt = Date.now();
  });
  try {
    const typed = await typeUntilStopped(app, start, () => killedAt, typing);
    return { ...typed, killedAt };
  } finally {
    disarm();
  }
}

const keyNames = { '/': 'slash', '.': 'period', '-': 'minus', ' ': 'space' };
/**
 * Types `text` as X keys 40 ms apart, ending as a fast typist does: the fourth-last, third-last
 * and second-last keys held down together, released in turn, then the last key. The releases
 * stand in WebKit's key queue before the last key.
 */
export function typeRolling(text) {
  execFileSync('xdotool', ['type', '--delay', '40', text.slice(0, -4)]);
  const [a, b, c, d] = [...text.slice(-4)].map((ch) => keyNames[ch] ?? ch);
  const step = (...args) => [...args, 'sleep', '0.02'];
  execFileSync('xdotool', [...step('keydown', a), ...step('keydown', b), ...step('keydown', c), ...step('keyup', a), ...step('keyup', b), ...step('keyup', c), 'key', d]);
}

/**
 * Has the page spend `ms` on the keydown of `text`'s character `fromEnd` from its end, once
 * the field at `selector` holds what comes before it (the field's `value`, else its text).
 */
export const busyOnKey = (app, selector, text, fromEnd, ms = 1500) =>
  app.script(`const [css, text, k, ms] = arguments;
    const before = () => { const f = document.querySelector(css); return f ? f.value ?? f.textContent : null; };
    const busy = (e) => { if (e.key !== text.at(-k) || before() !== text.slice(0, -k)) return;
      removeEventListener('keydown', busy, true); const t = performance.now(); while (performance.now() - t < ms); };
    addEventListener('keydown', busy, true); return null;`, [selector, text, fromEnd, ms]);
