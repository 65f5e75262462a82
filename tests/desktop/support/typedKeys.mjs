// Real X keys (xdotool, through GTK's input path) into the text node "typing", each waited for
// on screen, and the check that a text came back after a restart.
import { execFileSync } from 'node:child_process';
import { until } from './desktop.mjs';

export const field = 'textarea[data-node-id="typing"]';
export const shownText = (app) => app.script(`return document.querySelector(arguments[0])?.value ?? null`, [field]);

/** Puts the typing node into edit mode with a real double click and waits for its focus. */
export async function editTyping(app) {
  const [x, y] = await app.script(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`, [field]);
  execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '--repeat', '2', '--delay', '90', '1']);
  await until(() => app.script(`const el = document.querySelector(arguments[0]); return !el.readOnly && document.activeElement === el`, [field]), 'the typing field in edit mode');
}

/** Types one X key into the field that shows `before` and waits until it shows the key too; answers the text and when it showed. */
export async function typeKey(app, ch, before) {
  execFileSync('xdotool', ['key', ch]);
  let text = null;
  await until(async () => {
    const now = await shownText(app);
    if (now?.length === before.length + 1 && keeps(now, before + ch)) text = now;
    return text !== null;
  }, `"${before}${ch}" on screen`, 60000);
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
