import { afterEach, describe, expect, it, vi } from 'vitest';
import type { NodeRecordLike } from '../api/fields';
import {
  chooseFrames,
  collectUpstreamInputs,
  frameCandidatesOf,
  frameWriteBackPatch,
  isImageEditMode,
  upstreamKindsOf,
  videoReferencesForMode,
  type CollectContext,
} from './upstreamInputs';
import { upstreamNodesOf } from '../prompt/segments';
import { registerBuiltinNodeKinds } from '../kinds';

// A text node's live text is its kind's.
registerBuiltinNodeKinds();

const n = (id: string, type: string, extra: Record<string, unknown> = {}): NodeRecordLike => ({ id, type, ...extra });
const e = (source: string, target = 'T') => ({ id: `${source}-${target}`, source, target });

// One graph: T collects from a text node (with a live editor), two unnamed images with a
// video between them, a drawing, a certified image, a browser-store image and a missing node.
const certified = { mediaCertificationStatus: 'ready', mediaCertificationModel: 'seedance-2.0-fast-260128', mediaCertificationRouteId: 'R', mediaCertificationAssetId: ' ASSET://abc ' };
const nodes = [
  n('T', 'video', { generationModelId: 'seedance-2.0-fast' }),
  n('a"b', 'text', { content: 'stored text' }),
  n('i1', 'image', { content: 'https://x/1.png', mediaMimeType: 'image/png' }),
  n('v1', 'video', { content: 'https://x/v.mp4' }),
  n('i2', 'image', { content: 'https://x/2.png' }),
  n('d1', 'doodle', { content: 'data:image/png;base64,AA' }),
  n('c1', 'image', { content: 'https://x/c.png', name: 'cert', ...certified }),
  n('b1', 'image', { content: 'browser-media://b1' }),
  n('e1', 'image', { content: '   ' }),
];
const edges = [e('a"b'), e('i1'), e('v1'), e('i2'), e('gone'), e('d1'), e('c1'), e('b1'), e('e1')];

function context(over: Partial<CollectContext> = {}): CollectContext & { revoked: string[] } {
  const revoked: string[] = [];
  return {
    node: nodes[0],
    nodes,
    edges,
    projectId: 'p1',
    selectedRouteId: 'R',
    getRuntimePreviewUrl: (ref) => (/^(https?:|data:)/.test(ref) ? ref : null),
    liveText: (id) => (id === 'a"b' ? '  typed but unsaved ' : null),
    objectUrlOf: async (ref) => `blob:${ref.slice(-2)}`,
    revokeObjectUrl: (url) => revoked.push(url),
    revoked,
    ...over,
  };
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('collectUpstreamInputs', () => {
  it('gathers texts and media of one fixture graph', async () => {
    const ctx = context();
    const got = await collectUpstreamInputs(ctx);
    expect(got.upstreamContents).toEqual(['typed but unsaved']);
    expect(got.upstreamMedia.map((m) => [m.type, m.name, m.url])).toEqual([
      ['image', 'image-1', 'https://x/1.png'],
      ['video', 'video-2', 'https://x/v.mp4'],
      ['image', 'image-3', 'https://x/2.png'],
      ['image', 'image-4', 'data:image/png;base64,AA'],
      ['image', 'cert', 'asset://abc'],
      ['image', 'image-6', 'blob:b1'],
    ]);
    expect(got.upstreamMedia[0]).toMatchObject({ sourceNodeId: 'i1', projectId: 'p1', mimeType: 'image/png', sourceContent: 'https://x/1.png' });
    expect(got.upstreamImages).toEqual(['https://x/1.png', 'https://x/2.png', 'data:image/png;base64,AA', 'https://x/c.png', 'browser-media://b1']);
    got.cleanupTemporaryReferenceUrls();
    got.cleanupTemporaryReferenceUrls();
    expect(ctx.revoked).toEqual(['blob:b1']);
  });

  it.each([
    ['another route', { selectedRouteId: 'S' }],
    ['no route answer', { selectedRouteId: undefined }],
    ['another model', { node: n('T', 'video', { generationModelId: 'seedance-2.0' }) }],
    ['an image target', { node: n('T', 'image', { generationModelId: 'seedance-2.0-fast' }) }],
  ])('a certified asset is sent by address on %s', async (_, over) => {
    const got = await collectUpstreamInputs(context(over));
    expect(got.upstreamMedia.find((m) => m.sourceNodeId === 'c1')?.url).toBe('https://x/c.png');
  });

  it('reads the text area of an id with a quote from the page, and the stored content without one', async () => {
    const area = document.createElement('textarea');
    area.dataset.nodeId = 'a"b';
    area.value = 'from the page';
    document.body.append(area);
    expect((await collectUpstreamInputs(context({ liveText: undefined }))).upstreamContents).toEqual(['from the page']);
    area.remove();
    expect((await collectUpstreamInputs(context({ liveText: undefined }))).upstreamContents).toEqual(['stored text']);
  });

  it('revokes the object URLs it made when the collection fails', async () => {
    const ctx = context({
      getRuntimePreviewUrl: (ref) => {
        if (ref.includes('c.png')) throw new Error('lookup failed');
        return /^(https?:|data:)/.test(ref) ? ref : null;
      },
      edges: [e('b1'), e('c1')],
    });
    await expect(collectUpstreamInputs(ctx)).rejects.toThrow('lookup failed');
    expect(ctx.revoked).toEqual(['blob:b1']);
  });

  it('skips a browser-store reference whose object URL cannot be made', async () => {
    const got = await collectUpstreamInputs(context({ edges: [e('b1')], objectUrlOf: vi.fn(async () => { throw new Error('gone'); }) }));
    expect(got.upstreamMedia).toEqual([]);
  });
});

describe('frames and kinds', () => {
  const frameNodes = [
    n('V', 'video', { videoGenerationMode: 'first-last-frame', videoFirstFrameNodeId: 'p', videoLastFrameNodeId: 'q' }),
    n('p', 'image', { promptText: 'prompt only' }),
    n('q', 'image', { content: 'https://x/q.png' }),
    n('r', 'doodle', { content: 'data:image/png;base64,BB' }),
    n('s', 'audio', { content: '' }),
  ];
  const up = (ids: string[]) => upstreamNodesOf('V', frameNodes, ids.map((id) => e(id, 'V')));

  it('counts empty media nodes among the upstream kinds, drawings as images', () => {
    expect(upstreamKindsOf(up(['p', 's', 'r']))).toEqual(['image', 'audio', 'image']);
  });

  it('keeps the stored frames while they are candidates and rewrites the choice when the last edge goes', () => {
    const v = frameNodes[0];
    const all = frameCandidatesOf(up(['p', 'q', 'r', 's'])).map((c) => c.id);
    expect(all).toEqual(['p', 'q', 'r']);
    expect(chooseFrames(v, all)).toEqual({ firstFrameNodeId: 'p', lastFrameNodeId: 'q' });
    expect(frameWriteBackPatch(v, chooseFrames(v, all))).toBeNull();
    const without = frameCandidatesOf(up(['p', 'r'])).map((c) => c.id);
    expect(frameWriteBackPatch(v, chooseFrames(v, without))).toEqual({ videoFirstFrameNodeId: 'p', videoLastFrameNodeId: 'r' });
    expect(frameWriteBackPatch(v, chooseFrames(v, []))).toEqual({ videoFirstFrameNodeId: undefined, videoLastFrameNodeId: undefined });
    expect(frameWriteBackPatch({ ...v, videoGenerationMode: 'auto' }, {})).toBeNull();
  });

  it('a prompt-only first frame falls back to the first image entry with media', () => {
    const media = [
      { type: 'video' as const, url: 'v', name: 'v', sourceNodeId: 'v', sourceContent: 'v', projectId: 'p' },
      { type: 'image' as const, url: 'q', name: 'q', sourceNodeId: 'q', sourceContent: 'q', projectId: 'p' },
      { type: 'image' as const, url: 'r', name: 'r', sourceNodeId: 'r', sourceContent: 'r', projectId: 'p' },
    ];
    expect(videoReferencesForMode(media, 'first-last-frame', { firstFrameNodeId: 'p', lastFrameNodeId: 'q' }).map((m) => [m.sourceNodeId, m.role])).toEqual([
      ['q', 'first_frame'],
      ['r', 'last_frame'],
    ]);
    expect(videoReferencesForMode(media, 'omni-reference', {}).map((m) => m.role)).toEqual(['reference', 'reference', 'reference']);
  });

  it('an image node edits with its own picture or an upstream picture', () => {
    expect(isImageEditMode(n('I', 'image'), [n('x', 'doodle', { content: ' ' }), n('t', 'text', { content: 'x' })])).toBe(false);
    expect(isImageEditMode(n('I', 'image'), [n('x', 'doodle', { content: 'data:' })])).toBe(true);
    expect(isImageEditMode(n('I', 'image', { content: 'a.png' }), [])).toBe(true);
  });
});
