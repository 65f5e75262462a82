import { describe, expect, it } from 'vitest';
import type { HistoryItem } from '../../core/records';
import { buildAgentCanvasSummary, contentPreview } from './summary';

describe('contentPreview', () => {
  const dataUrl = `data:image/png;base64,${'A'.repeat(400)}`;
  const long = `第一行\n\n${'字'.repeat(500)}`;
  it.each([
    [undefined, ''],
    ['  \n ', ''],
    [`  ${dataUrl}`, dataUrl.slice(0, 48)],
    [long, `第一行 ${'字'.repeat(156)}`],
    ['a\t b\r\nc', 'a b c'],
  ])('%j', (text, expected) => {
    expect(contentPreview(text)).toBe(expected);
  });
});

describe('buildAgentCanvasSummary', () => {
  it('lists every node and edge, and the five newest history entries and assets', () => {
    const history = Array.from({ length: 7 }, (_, i) => ({ id: String(i), type: 'image', content: `assets/images/${i}.png`, nodeName: `图${i}`, timestamp: i }) as HistoryItem);
    const assets = Array.from({ length: 6 }, (_, i) => ({ type: 'text', name: `素材${i}`, data: `文本 ${i}`, prompt: i ? undefined : '提示' }));
    const summary = buildAgentCanvasSummary(
      [
        { id: 'a', type: 'video', x: 10.5, y: -3.5, name: '片头', promptText: '海浪', videoDuration: 5, videoGenerateAudio: false, mediaTask: { taskId: 't-1' }, generationStatus: 'processing', audioTracks: [{}, {}] },
        { id: 'b', type: 'text', x: 0, y: 0 },
      ],
      [{ id: 'e', source: 'b', sourceHandle: 'right', target: 'a', targetHandle: 'left' }],
      history,
      assets,
    );
    expect(JSON.parse(JSON.stringify(summary))).toEqual({
      nodeCount: 2,
      edgeCount: 1,
      nodes: [
        {
          id: 'a', type: 'video', name: '片头', x: 11, y: -3, prompt: '海浪', contentPreview: '', model: '', aspectRatio: '', resolution: '', imageQuality: '',
          videoDuration: 5, videoResolution: '', videoGenerateAudio: false, audioTitle: '', audioStyle: '', audioSourceTaskId: '', audioTrackCount: 2,
          mediaTaskId: 't-1', generationStatus: 'processing',
        },
        {
          id: 'b', type: 'text', name: '', x: 0, y: 0, prompt: '', contentPreview: '', model: '', aspectRatio: '', resolution: '', imageQuality: '',
          videoResolution: '', audioTitle: '', audioStyle: '', audioSourceTaskId: '', audioTrackCount: 0, mediaTaskId: '',
        },
      ],
      edges: [{ source: 'b', target: 'a' }],
      recentHistory: history.slice(0, 5).map((h) => ({ type: 'image', nodeName: h.nodeName, contentPreview: h.content, prompt: '' })),
      recentAssets: assets.slice(0, 5).map((a, i) => ({ type: 'text', name: a.name, contentPreview: `文本 ${i}`, prompt: i ? '' : '提示' })),
    });
    // Members keep the documented order.
    expect(Object.keys(summary.nodes[0]).slice(0, 6)).toEqual(['id', 'type', 'name', 'x', 'y', 'prompt']);
  });
});
