import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { registerInMap, useRuntimePreviewRegistry } from './runtimePreviews';

const imported = (over: Record<string, unknown> = {}) => ({
  relativePath: 'assets/images/import_1_abc.png',
  previewUrl: 'blob:one',
  resolvedUrl: 'asset://localhost/p1-a.png',
  renderProbe: 'preview' as const,
  type: 'image' as const,
  ...over,
});

describe('runtime preview registry', () => {
  it('keys by project and reference, ignores repeats, releases replaced object URLs', () => {
    const released: string[] = [];
    const empty = new Map();
    const once = registerInMap(empty, 'p1', imported(), (u) => released.push(u));
    expect([...once.keys()]).toEqual(['p1:assets/images/import_1_abc.png']);
    expect(registerInMap(once, 'p1', imported(), (u) => released.push(u))).toBe(once);
    const twice = registerInMap(once, 'p1', imported({ previewUrl: 'blob:two' }), (u) => released.push(u));
    expect(twice.get('p1:assets/images/import_1_abc.png')?.previewUrl).toBe('blob:two');
    expect(released).toEqual(['blob:one']);
    expect(registerInMap(empty, 'p1', imported({ previewUrl: null, resolvedUrl: '' }))).toBe(empty);
  });

  it('promotes images to the stored copy once it renders; videos keep their object URL', async () => {
    const revoke = vi.fn();
    URL.revokeObjectURL = revoke;
    const verify = vi.fn(async () => undefined);
    const { result } = renderHook(() => useRuntimePreviewRegistry(verify));
    act(() => {
      result.current.registerRuntimeMediaPreview('p1', imported());
      result.current.registerRuntimeMediaPreview('p1', imported({ relativePath: 'assets/videos/v.mp4', type: 'video', previewUrl: 'blob:v' }));
      result.current.registerRuntimeMediaPreview('p1', imported({ relativePath: 'browser-media://e', previewUrl: 'blob:e', resolvedUrl: 'blob:e' }));
    });
    await waitFor(() =>
      expect(result.current.getRuntimeMediaPreviewUrl('p1', 'assets/images/import_1_abc.png')).toBe('asset://localhost/p1-a.png'));
    expect(revoke).toHaveBeenCalledWith('blob:one');
    expect(result.current.getRuntimeMediaPreviewUrl('p1', 'assets/videos/v.mp4')).toBe('blob:v');
    expect(result.current.getRuntimeMediaPreviewUrl('p1', 'browser-media://e')).toBe('blob:e');
    expect(result.current.getRuntimeMediaPreviewUrl('p1', '')).toBeNull();
    expect(verify).toHaveBeenCalledTimes(1);
  });

  it('releases an entry whose media moved, revoking its object URL once no entry shows it', () => {
    const revoke = vi.fn();
    URL.revokeObjectURL = revoke;
    const { result } = renderHook(() => useRuntimePreviewRegistry(async () => new Promise(() => undefined)));
    act(() => {
      result.current.registerRuntimeMediaPreview('p1', imported({ relativePath: 'browser-media://a', previewUrl: 'blob:a', resolvedUrl: 'blob:a' }));
      result.current.registerRuntimeMediaPreview('p1', imported({ relativePath: 'browser-media://b', previewUrl: 'blob:b', resolvedUrl: 'blob:b' }));
      result.current.registerRuntimeMediaPreview('p1', imported({ relativePath: 'assets/images/b.png', previewUrl: 'blob:b' }));
    });
    act(() => {
      result.current.releaseRuntimeMediaPreview('p1', 'browser-media://a');
      result.current.releaseRuntimeMediaPreview('p1', 'browser-media://b');
    });
    expect(result.current.getRuntimeMediaPreviewUrl('p1', 'browser-media://a')).toBeNull();
    expect(result.current.getRuntimeMediaPreviewUrl('p1', 'assets/images/b.png')).toBe('blob:b');
    expect(revoke.mock.calls).toEqual([['blob:a']]);
  });

  it('keeps the object URL while the stored copy does not render', async () => {
    const verify = vi.fn(async () => {
      throw new Error('no');
    });
    const { result } = renderHook(() => useRuntimePreviewRegistry(verify));
    act(() => result.current.registerRuntimeMediaPreview('p1', imported()));
    await waitFor(() => expect(verify).toHaveBeenCalled());
    expect(result.current.getRuntimeMediaPreview('p1', 'assets/images/import_1_abc.png')?.probeResult).toBe('preview');
  });
});
