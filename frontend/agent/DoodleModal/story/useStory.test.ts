import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { PartContext } from '../frame/scope';
import { readStoryFile } from './story';
import { storyFileUnreadableText, useStory } from './useStory';

// The story upload against the real file reader; each file's bytes arrive when the test says.
function setup() {
  const setStoryText = vi.fn();
  const notify = vi.fn();
  const part = { s: { setStoryText, storyFileInputRef: { current: null }, get: () => ({}) }, host: { notify } } as unknown as PartContext;
  const { result } = renderHook(() => useStory(part));
  const file = (name: string, text: string | Uint8Array) => {
    let deliver = () => undefined as void;
    const bytes = typeof text === 'string' ? new TextEncoder().encode(text) : text;
    const arrived = new Promise<ArrayBuffer>((resolve) => (deliver = () => resolve(bytes.slice().buffer)));
    return { file: { name, arrayBuffer: () => arrived } as unknown as File, deliver: () => act(async () => deliver()) };
  };
  const pick = (f: { file: File }) => act(() => result.current.handleStoryFile(f.file));
  // The same read the hook made, started after it: when it ends, the hook's read has ended.
  const readAfter = (f: { file: File }) => act(async () => void (await readStoryFile(f.file)));
  return { setStoryText, notify, file, pick, readAfter };
}

describe('story upload', () => {
  it('of two uploads, the one picked last wins even when the first finishes after it', async () => {
    const t = setup();
    const slow = t.file('old.txt', '旧剧情');
    const quick = t.file('new.txt', '新剧情');
    t.pick(slow);
    t.pick(quick);
    await quick.deliver();
    await slow.deliver();
    await t.readAfter(slow);
    expect(t.setStoryText.mock.calls).toEqual([['新剧情']]);
  });

  it.each([
    ['an old binary .doc', 'old.doc', new Uint8Array([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, 0, 0, 0, 0])],
    ['a broken .docx', 'broken.docx', new TextEncoder().encode('PK not really a zip')],
  ])('%s shows a Chinese message and leaves the story text', async (_, name, bytes) => {
    const t = setup();
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const f = t.file(name, bytes);
    t.pick(f);
    await f.deliver();
    await vi.waitFor(() => expect(t.notify).toHaveBeenCalledWith(storyFileUnreadableText), { timeout: 60_000 });
    expect(t.setStoryText).not.toHaveBeenCalled();
    expect(error).toHaveBeenCalledWith('Doodle story upload failed:', expect.anything());
    error.mockRestore();
  });
});
