import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  BROWSER_BUILD_ERROR,
  emit,
  invoke,
  isDesktop,
  listen,
  readExternalFile,
  trimVideo,
  type NativeBridge,
} from './ipc';

function fakeBridge(answer: (cmd: string, args: unknown) => unknown) {
  let sink: ((event: string, payload: unknown) => void) | undefined;
  const calls: Array<[string, unknown]> = [];
  const b: NativeBridge = {
    invoke: vi.fn(async (cmd: string, args?: unknown) => {
      calls.push([cmd, args]);
      return answer(cmd, args);
    }),
    onEvent: (s) => {
      sink = s;
    },
  };
  window.__MIVO_BRIDGE__ = b;
  return { calls, fire: (e: string, p: unknown) => sink?.(e, p) };
}

afterEach(() => {
  delete window.__MIVO_BRIDGE__;
});

describe('browser build', () => {
  it('is detected without a bridge, and every call rejects with the Chinese text', async () => {
    expect(isDesktop()).toBe(false);
    await expect(invoke('get_api_key')).rejects.toBe(BROWSER_BUILD_ERROR);
    await expect(trimVideo({ projectDir: 'p', inputPath: 'a', outputPath: 'b', startSeconds: 0, endSeconds: 1 }))
      .rejects.toBe(BROWSER_BUILD_ERROR);
    await expect(listen('x', () => undefined)).rejects.toBe(BROWSER_BUILD_ERROR);
  });
});

describe('invoke', () => {
  it.each([
    ['a plain string', 'Command nope not found'],
    ['an Error', new Error('Command nope not found')],
  ])('rejects with the plain string when the bridge rejects with %s', async (_, thrown) => {
    fakeBridge(() => {
      throw thrown;
    });
    expect(isDesktop()).toBe(true);
    const e = await invoke('nope').catch((x: unknown) => x);
    expect(e).toBe('Command nope not found');
  });

  it('passes camelCase args through and resolves with the result', async () => {
    const { calls } = fakeBridge(() => ({ outputPath: '/o.mp4', sizeBytes: 3, strategy: 'copy' }));
    const r = await trimVideo({ projectDir: '/p', inputPath: 'a', outputPath: 'b', startSeconds: 2, endSeconds: 4 });
    expect(r.sizeBytes).toBe(3);
    expect(calls).toEqual([
      ['trim_video', { projectDir: '/p', inputPath: 'a', outputPath: 'b', startSeconds: 2, endSeconds: 4 }],
    ]);
  });

  it.each([
    ['Uint8Array', new Uint8Array([1, 2, 255])],
    ['number[]', [1, 2, 255]],
  ])('readExternalFile accepts a %s answer', async (_, answer) => {
    fakeBridge(() => answer);
    const bytes = await readExternalFile('/x');
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect([...bytes]).toEqual([1, 2, 255]);
  });
});

describe('events', () => {
  it('delivers native events to listeners of that name until unlistened', async () => {
    const { calls, fire } = fakeBridge(() => null);
    const got: unknown[] = [];
    const stop = await listen<{ n: number }>('mivo://ping', (e) => got.push(e.payload));
    const listenCall = calls.find(([c]) => c === 'plugin:event|listen')!;
    const id = (listenCall[1] as { handler: number }).handler;
    fire('mivo://ping', { n: 1 });
    fire('other', { n: 2 });
    stop();
    fire('mivo://ping', { n: 3 });
    expect(got).toEqual([{ n: 1 }]);
    await Promise.resolve();
    expect(calls).toContainEqual(['plugin:event|unlisten', { event: 'mivo://ping', eventId: id }]);
    await emit('hello', { a: 1 });
    expect(calls).toContainEqual(['plugin:event|emit', { event: 'hello', payload: { a: 1 } }]);
  });
});
