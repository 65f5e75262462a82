// Waiting in tests: a sleep, and a poll until a check answers something truthy.
export const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

/** Polls `check` every 100 ms until it answers a truthy value; fails naming `what` after `ms`. */
export async function pollUntil(check, what, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}
