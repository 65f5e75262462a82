import { describe, expect, it } from 'vitest';
import type { NodeRecordLike } from '../api/fields';
import { buildGenerationInput, excludedReasons, mediaAssetForRequest, promptTextFromSegments } from './generationInput';

const n = (id: string, type: string, extra: Record<string, unknown> = {}): NodeRecordLike => ({ id, type, ...extra });
const e = (source: string, target = 'T') => ({ source, target });

describe('promptTextFromSegments', () => {
  it.each([
    ['texts joined, the reference and anchors dropped', [{ type: 'text', text: 'a cat ' }, { type: 'reference', nodeId: 'x' }, { type: 'text', text: '\u200Bon a mat ' }], '', 'a cat on a mat'],
    ['the fallback without blanks and anchors', [], '  hello\u200B world ', 'hello world'],
    ['segments win over the fallback', [{ type: 'reference', nodeId: 'x' }], 'unused', ''],
  ] as const)('%s', (_, segments, fallback, expected) => {
    expect(promptTextFromSegments(segments as never, fallback)).toBe(expected);
  });
});

describe('mediaAssetForRequest', () => {
  const million = `data:image/jpeg;base64,${'A'.repeat(1_000_000 - 'data:image/jpeg;base64,'.length)}`;
  it.each([
    ['https', { content: ' HTTPS://x/a.png ', mediaMimeType: 'image/png' }, false, { kind: 'remote_url', value: 'HTTPS://x/a.png', mimeType: 'image/png' }],
    ['browser store', { content: 'browser-media://1' }, false, { kind: 'local_media', value: 'browser-media://1' }],
    ['project asset', { content: 'assets/images/a.png' }, false, { kind: 'local_asset', value: 'assets/images/a.png' }],
    ['blob', { content: 'blob:x' }, false, { kind: 'local_asset', value: 'blob:x' }],
    ['certified when preferred', { content: 'a.png', mediaCertificationStatus: 'ready', mediaCertificationAssetId: 'Asset://id9' }, true, { kind: 'remote_url', value: 'asset://id9' }],
    ['certified not preferred', { content: 'a.png', mediaCertificationStatus: 'ready', mediaCertificationAssetId: 'id9' }, false, { kind: 'local_asset', value: 'a.png' }],
    ['certified but pending', { content: 'a.png', mediaCertificationStatus: 'pending', mediaCertificationAssetId: 'id9' }, true, { kind: 'local_asset', value: 'a.png' }],
  ] as const)('%s', (_, node, prefer, expected) => {
    expect(mediaAssetForRequest(n('m', 'image', node), prefer)).toEqual(expected);
  });

  it('a million-character data URL becomes a marker with the plain count and its own type', () => {
    const asset = mediaAssetForRequest(n('m', 'image', { content: million, mediaMimeType: 'image/png' }));
    expect(asset).toEqual({ kind: 'inline_data', value: `[inline data omitted: ${(1_000_000).toLocaleString()} characters]`, characterCount: 1_000_000, mimeType: 'image/jpeg' });
    expect(mediaAssetForRequest(n('m', 'image', { content: 'data:,x', mediaMimeType: 'image/png' })).mimeType).toBe('image/png');
  });
});

describe('buildGenerationInput', () => {
  const nodes = [
    n('T', 'video', { promptText: 'own prompt', content: 'https://x/own.mp4' }),
    n('A', 'text', { content: ' A ', promptText: 'draft' }),
    n('B', 'text', { content: 'B', name: 'named text' }),
    n('blank', 'text', { content: '  ', promptText: 'p' }),
    n('I', 'image', { content: 'https://x/i.png', name: 'pic', promptText: 'edit prompt', mediaCertificationStatus: 'ready', mediaCertificationAssetId: 'cert1' }),
    n('D', 'doodle', { content: 'data:image/png;base64,QQ' }),
    n('Z', '3d', { content: 'x', name: 'z' }),
  ];
  const edges = [e('A'), e('gone'), e('B'), e('blank'), e('I'), e('D'), e('Z'), e('A', 'other')];
  const build = (over: Partial<Parameters<typeof buildGenerationInput>[0]> = {}) =>
    buildGenerationInput({ target: nodes[0], nodes, edges, model: 'seedance-2.0', mode: 'multi-reference', promptSegments: [{ type: 'text', text: ' C\u200B ' }], ...over });

  it('builds the record in member order with texts, media, gaps in order and exclusions', () => {
    const got = build({ parameters: { quality: undefined, count: 1, audio: false, size: '' } });
    expect(Object.keys(got)).toEqual(['schema', 'target', 'prompt', 'mediaInputs', 'parameters', 'excludedFields']);
    expect(got.schema).toBe('mivo.generation-input/v1');
    expect(got.target).toEqual({ nodeId: 'T', nodeType: 'video', model: 'seedance-2.0', mode: 'multi-reference' });
    expect(got.prompt).toEqual({
      editorText: 'C',
      textReferences: [{ sourceNodeId: 'A', order: 0, text: 'A' }, { sourceNodeId: 'B', order: 2, text: 'B' }],
      finalText: 'A\n\nB\n\nC',
    });
    expect(got.mediaInputs.map((m) => [m.sourceNodeId, m.sourceType, m.role, m.order, m.asset.kind, m.asset.value])).toEqual([
      ['I', 'image', 'reference', 4, 'remote_url', 'asset://cert1'],
      ['D', 'image', 'reference', 5, 'inline_data', '[inline data omitted: 24 characters]'],
    ]);
    expect(got.parameters).toEqual({ count: 1, audio: false, size: '' });
    expect(got.excludedFields).toEqual([
      { sourceNodeId: 'A', field: 'promptText', reason: excludedReasons.textPrompt },
      { sourceNodeId: 'blank', field: 'promptText', reason: excludedReasons.textPrompt },
      { sourceNodeId: 'I', field: 'promptText', reason: excludedReasons.mediaPrompt },
      { sourceNodeId: 'I', field: 'name', reason: excludedReasons.name },
    ]);
  });

  it('an image target sends the certified node by its content; an empty editor text ends after B', () => {
    const got = build({ target: n('T', 'image'), promptSegments: [], editorPromptText: '' });
    expect(got.mediaInputs[0].asset).toEqual({ kind: 'remote_url', value: 'https://x/i.png' });
    expect(got.prompt.finalText).toBe('A\n\nB');
    expect(build({ target: n('T', 'image', { promptText: ' from node ' }), promptSegments: [] }).prompt.editorText).toBe('from node');
    expect(buildGenerationInput({ target: n('lonely', 'image'), nodes: [], edges: [], model: 'm', mode: 'text' }).prompt.finalText).toBe('');
  });

  it('first-last-frame: one node named in both ids is only the first frame; edit puts the own media first', () => {
    const frames = build({ mode: 'first-last-frame', firstFrameNodeId: 'I', lastFrameNodeId: 'I' });
    expect(frames.mediaInputs.map((m) => m.role)).toEqual(['first_frame', 'reference']);
    expect(build({ mode: 'first-last-frame', firstFrameNodeId: 'I', lastFrameNodeId: 'D' }).mediaInputs.map((m) => m.role)).toEqual(['first_frame', 'last_frame']);
    const edit = build({ mode: 'edit', includeCurrentAsset: true });
    expect(edit.mediaInputs[0]).toEqual({ sourceNodeId: 'T', sourceType: 'video', role: 'edit_source', order: -1, asset: { kind: 'remote_url', value: 'https://x/own.mp4' } });
  });
});
