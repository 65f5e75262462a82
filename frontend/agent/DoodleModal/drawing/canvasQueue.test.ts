import { describe, expect, test } from 'vitest';
import { createCanvasQueue } from './canvasQueue';

const deferred = () => {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
};

const ticks = () => new Promise((r) => setTimeout(r, 0));

describe('canvas queue', () => {
  test('runs at once while idle, so a stroke paints within its pointer event', () => {
    const q = createCanvasQueue();
    const log: string[] = [];
    q.run(() => void log.push('dot'));
    q.run(() => void log.push('segment'));
    expect(log).toEqual(['dot', 'segment']);
    expect(q.busy).toBe(false);
  });

  test('work begun while a picture decodes waits for it, in order', async () => {
    const q = createCanvasQueue();
    const log: string[] = [];
    const load = deferred();
    q.run(() => load.promise.then(() => void log.push('restore drawn')));
    q.run(() => void log.push('dot'));
    const last = q.run(() => void log.push('segment'));
    expect(log).toEqual([]);
    expect(q.busy).toBe(true);
    load.resolve();
    await last;
    expect(log).toEqual(['restore drawn', 'dot', 'segment']);
    await ticks();
    expect(q.busy).toBe(false);
  });

  test('quick undos walk back one after another: each reads the canvas after the one before has drawn', async () => {
    const q = createCanvasQueue();
    const log: string[] = [];
    const loads = [deferred(), deferred()];
    const runs = loads.map((l, i) => q.run(() => (log.push(`read ${i}`), l.promise.then(() => void log.push(`drawn ${i}`)))));
    expect(log).toEqual(['read 0']);
    loads[0].resolve();
    await runs[0];
    await ticks();
    expect(log).toEqual(['read 0', 'drawn 0', 'read 1']);
    loads[1].resolve();
    await runs[1];
    expect(log).toEqual(['read 0', 'drawn 0', 'read 1', 'drawn 1']);
  });

  test('a failing task, thrown or rejected, does not stop the ones after it', async () => {
    const q = createCanvasQueue();
    const log: string[] = [];
    const load = deferred();
    q.run(() => load.promise);
    q.run(() => {
      throw new Error('no context');
    });
    const after = q.run(() => void log.push('after'));
    load.reject(new Error('undecodable'));
    await after;
    await ticks();
    expect(log).toEqual(['after']);
    q.run(() => {
      throw new Error('sync');
    });
    q.run(() => void log.push('still runs'));
    expect(log).toEqual(['after', 'still runs']);
  });
});
