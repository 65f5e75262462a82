import { describe, expect, test } from 'vitest';
import { retryAddress } from '../media/useRetryingMedia';
import { workbenchTools, type WorkbenchControls } from './WorkbenchChrome';

describe('the video workbench download', () => {
  test.each([
    ['after a load retry: the resolved address, without the retry marker', 'https://cdn.test/v.mp4', 'https://cdn.test/v.mp4'],
    ['no resolved address yet: the node content', '', 'assets/videos/v.mp4'],
  ])('%s', (_, resolved, expected) => {
    const downloads: [string, string | undefined][] = [];
    const controls = {
      mode: 'video',
      node: { id: 'v', type: 'video', x: 0, y: 0, name: '镜头', content: 'assets/videos/v.mp4' },
      src: retryAddress(resolved || null, 2) ?? '',
      resolvedSrc: resolved,
      api: { onDownloadNode: (node: { type: string }, address?: string) => downloads.push([node.type, address]) },
    } as unknown as WorkbenchControls;
    workbenchTools(controls).find((t) => t.label === '下载')!.action();
    expect(downloads).toEqual([['video', expected]]);
  });
});
