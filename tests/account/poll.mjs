// Waiting for an outcome in the service tests: `read` again every 100 ms until `done` holds,
// bounded by the test's own time-out, or by `ms` when given (then an error that names `what` and
// shows the last read).
export const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

export const poll = async (read, done, what, ms = Infinity) => {
  const until = Date.now() + ms;
  for (;;) {
    const r = await read();
    if (done(r)) return r;
    if (Date.now() > until) throw new Error(`${what}: ${JSON.stringify(r?.body ?? r)}`);
    await sleep(100);
  }
};
