// Keeps the working canvas's work in order. Decoding an image (a restore, a board picture, a
// resample) finishes later; whatever touches the canvas after it must wait until that picture
// is on the canvas, or it would paint under it. A task runs at once while nothing is pending,
// so strokes stay synchronous with their pointer events.

export type CanvasTask = () => void | Promise<unknown>;

export interface CanvasQueue {
  /** Runs the task now when idle, else after every task before it; settles when it has finished. */
  run(task: CanvasTask): Promise<void>;
  /** True while an asynchronous task has not finished. */
  readonly busy: boolean;
}

const done = () => undefined;

export function createCanvasQueue(): CanvasQueue {
  let tail: Promise<void> = Promise.resolve();
  let pending = 0;

  const runSafely = (task: CanvasTask): void | Promise<unknown> => {
    try {
      return task();
    } catch {
      // A failed canvas step leaves the canvas as it was; nothing is reported.
      return undefined;
    }
  };

  const track = (work: Promise<unknown>) => {
    pending += 1;
    tail = work.then(done, done).finally(() => {
      pending -= 1;
    });
    return tail;
  };

  return {
    run(task) {
      if (pending) return track(tail.then(() => runSafely(task)));
      const result = runSafely(task);
      return result instanceof Promise ? track(result) : Promise.resolve();
    },
    get busy() {
      return pending > 0;
    },
  };
}
