import { renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { inlineLayerPictures, useLayerPictureUrls } from './layerPictures';

const stored = new Map([['browser-media://b1', new Blob([new Uint8Array([1, 2, 3])], { type: 'image/png' })]]);
vi.mock('../../store/media/browserMediaStore', async (actual) => ({
  ...(await actual<object>()),
  getBrowserMedia: async (ref: string) => stored.get(ref) ?? null,
  browserMediaObjectUrl: async (ref: string) => (stored.has(ref) ? `blob:${ref}` : null),
}));

describe('drawing layer pictures restored as project media', () => {
  it('shows inline pictures at once and browser media once read; a missing record shows nothing', async () => {
    const refs = ['data:image/png;base64,AAAA', 'browser-media://b1', 'browser-media://gone'];
    const { result } = renderHook(() => useLayerPictureUrls('p1', refs));
    expect(result.current).toEqual(['data:image/png;base64,AAAA', '', '']);
    await waitFor(() => expect(result.current[1]).toBe('blob:browser-media://b1'));
    expect(result.current[2]).toBe('');
  });

  it('reads restored pictures into data addresses for composing; a lost record fails with its message', async () => {
    const layers = [
      { id: 'a', dataUrl: 'data:image/png;base64,AAAA' },
      { id: 'b', dataUrl: 'browser-media://b1' },
      { id: 'c', dataUrl: '' },
    ];
    expect((await inlineLayerPictures('p1', layers)).map((l) => l.dataUrl)).toEqual(['data:image/png;base64,AAAA', 'data:image/png;base64,AQID', '']);
    await expect(inlineLayerPictures('p1', [{ id: 'd', dataUrl: 'browser-media://gone' }])).rejects.toThrow('本地素材已失效，请重新上传');
  });
});
