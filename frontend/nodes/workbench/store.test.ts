import { describe, expect, test } from 'vitest';
import { StateRecord } from './store';

describe('a workbench record', () => {
  test('tells its listeners only of a real change, once per set', () => {
    const r = new StateRecord({ a: 1, b: { x: 0 } });
    let heard = 0;
    const stop = r.subscribe(() => (heard += 1));
    const before = r.get();
    r.set({ a: 1, b: before.b });
    expect(heard).toBe(0);
    expect(r.get()).toBe(before);
    r.set((v) => ({ a: v.a + 1, b: { x: 0 } }));
    expect(heard).toBe(1);
    expect(r.get()).toEqual({ a: 2, b: { x: 0 } });
    expect(before).toEqual({ a: 1, b: { x: 0 } });
    stop();
    r.set({ a: 3 });
    expect(heard).toBe(1);
  });
});
