import { renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { resolveStoryboardMedia, storyboardNeedsReading } from './resolveMedia';
import { useOpeningMedia } from './StoryboardPanel';

const stored = () => ({
  version: 3,
  storyText: 'assets/not-a-picture.png',
  boards: [
    { id: 'a', bitmapDataUrl: 'assets/a.png', imageSlots: [{ id: 's', dataUrl: 'browser-media://s' }, { id: 't', dataUrl: 'https://x/y.png' }] },
    { id: 'b', bitmapDataUrl: 'data:image/png;base64,B', imageSlots: [{ id: 'u', dataUrl: 'assets/a.png' }] },
  ],
  referenceLayers: [{ id: 'r', dataUrl: 'assets/gone.png' }],
});

describe('reading storyboard media before the board opens', () => {
  it('tells whether anything needs reading', () => {
    expect(storyboardNeedsReading(stored(), '')).toBe(true);
    expect(storyboardNeedsReading({ boards: [{ bitmapDataUrl: 'data:x' }] }, 'data:y')).toBe(false);
    expect(storyboardNeedsReading(undefined, 'assets/node.png')).toBe(true);
    expect(storyboardNeedsReading({ version: 2, bitmapDataUrl: 'assets/v2.png' }, '')).toBe(true);
  });

  it('inlines every readable picture once, keeps the unreadable ones and never changes the stored record', async () => {
    const reads: string[] = [];
    const read = async (ref: string) => {
      reads.push(ref);
      if (ref.includes('gone')) throw new Error('missing');
      return `data:image/png;base64,${ref.length}`;
    };
    const input = stored();
    const before = JSON.stringify(input);
    const r = await resolveStoryboardMedia(input, 'assets/node.png', read);
    const doc = r.doodleData as ReturnType<typeof stored>;
    expect(doc.boards[0].bitmapDataUrl).toBe('data:image/png;base64,12');
    expect(doc.boards[0].imageSlots.map((s) => s.dataUrl)).toEqual(['data:image/png;base64,17', 'https://x/y.png']);
    expect(doc.boards[1].imageSlots[0].dataUrl).toBe('data:image/png;base64,12');
    expect(doc.referenceLayers[0].dataUrl).toBe('assets/gone.png');
    expect(doc.storyText).toBe('assets/not-a-picture.png');
    expect(r.content).toBe('data:image/png;base64,15');
    expect(r.unreadable).toEqual(['assets/gone.png']);
    expect(reads.filter((x) => x === 'assets/a.png')).toHaveLength(1);
    expect(JSON.stringify(input)).toBe(before);
  });
});

describe('the opening media of the hosted board', () => {
  it('passes inline storyboards at once and holds the board back until references are read', async () => {
    const inline = { version: 3, boards: [{ id: 'a', bitmapDataUrl: 'data:a' }] };
    const direct = renderHook(() => useOpeningMedia(inline, 'data:n', async () => 'never'));
    expect(direct.result.current).toEqual({ doodleData: inline, content: 'data:n' });

    let release: (v: string) => void = () => undefined;
    const read = () => new Promise<string>((ok) => (release = ok));
    const held = renderHook(({ doc }) => useOpeningMedia(doc, '', read), { initialProps: { doc: { version: 3, boards: [{ id: 'a', bitmapDataUrl: 'assets/a.png' }] } as unknown } });
    expect(held.result.current).toBeNull();
    release('data:read');
    await waitFor(() => expect(held.result.current).not.toBeNull());
    expect((held.result.current?.doodleData as typeof inline).boards[0].bitmapDataUrl).toBe('data:read');
  });
});
