// Waiting in tests: a sleep, and a poll until a check answers something truthy.
export const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

/**
 * Polls `check` until it answers a truthy value; fails naming `what` after `ms`. The first looks
 * come quickly (an outcome is often only a moment away), later ones every 100 ms.
 */
export async function pollUntil(check, what, ms) {
  const end = Date.now() + ms;
  for (let gap = 10; ; gap = Math.min(100, gap * 2)) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(gap);
  }
}
