import { describe, expect, it, vi } from 'vitest';
import { defaultSizers, nodeSizeDefaults, type CanvasNodeRecord } from '../graph/records';
import {
  applyEditedPicture,
  buildClipNode,
  buildDerivedImageNode,
  buildStillFrameNode,
  clipOutputPath,
  editedPictureFileName,
  joinProjectPath,
  stillFrameAssetName,
  trimSourceAssetName,
  type PlacementContext,
} from './derivedMedia';
import { ensureTrimSource, trimVideoClip, type TrimDeps } from './trimVideo';

const ctx = (nodes: CanvasNodeRecord[]): PlacementContext => ({
  nodes,
  sizes: nodeSizeDefaults(1),
  ...defaultSizers,
  constrain: (x, y) => ({ x, y }),
});

const video: CanvasNodeRecord = { id: 'v1', type: 'video', x: 0, y: 0, width: 320, height: 180, name: '海边', content: 'assets/videos/a.mp4' };

describe('asset names', () => {
  it.each([
    [stillFrameAssetName(1700000000000), /^video_still_1700000000000_[0-9a-z]{6}$/],
    [trimSourceAssetName(1700000000000), /^video_trim_source_1700000000000_[0-9a-z]{6}$/],
    [clipOutputPath(1700000000000), /^assets\/videos\/video_clip_1700000000000_[0-9a-z]{6}\.mp4$/],
  ])('%s', (name, pattern) => expect(name).toMatch(pattern));

  it.each([
    ['cat.final.png', 'cat.final-edited-5.png'],
    ['a/b', 'a_b-edited-5.png'],
    ['  x:y*z?  ', 'x_y_z_-edited-5.png'],
    [undefined, '图片节点-edited-5.png'],
    ['.png', '图片节点-edited-5.png'],
  ])('edited picture of %s is %s', (name, expected) => expect(editedPictureFileName(name, 5)).toBe(expected));
});

describe('joinProjectPath', () => {
  it.each([
    ['/p/proj/', 'assets/videos/a.mp4', '/p/proj/assets/videos/a.mp4'],
    ['/p/proj\\\\', '//assets/a.mp4', '/p/proj/assets/a.mp4'],
    ['C:/w/proj', 'assets/x..y.mp4', 'C:/w/proj/assets/x..y.mp4'],
  ])('%s + %s', (folder, rel, out) => expect(joinProjectPath(folder, rel)).toBe(out));

  it.each(['assets/../../etc/passwd', '../x.mp4', 'assets\\..\\x.mp4', 'assets/videos/..', ''])('refuses %s', (rel) =>
    expect(() => joinProjectPath('/p/proj', rel)).toThrow('素材路径无效'),
  );
});

describe('placement of derived nodes', () => {
  it('puts a still frame 32 right of the video, named after it, without moving the selection', () => {
    const node = buildStillFrameNode(video, { dataUrl: 'data:image/png;base64,AA', width: 1920, height: 1080 }, 'assets/images/s.png', ctx([video]));
    expect(node).toMatchObject({ type: 'image', name: '海边 静帧', width: 320, height: 180, y: 0, content: 'assets/images/s.png', mediaMimeType: 'image/png' });
    expect(node.x).toBe(0 + (320 + 320) / 2 + 32);
  });

  it('moves a still frame to the next free spot when the place is taken', () => {
    const blocker: CanvasNodeRecord = { id: 'b', type: 'image', x: 352, y: 0, width: 320, height: 180 };
    const node = buildStillFrameNode({ ...video, name: '' }, { dataUrl: 'x', width: 100, height: 100 }, 'x', ctx([video, blocker]));
    expect(node.name).toBe('视频 静帧');
    const overlaps = (a: CanvasNodeRecord) => Math.abs(a.x - node.x) < 320 && Math.abs(a.y - node.y) < 180;
    expect(overlaps(blocker) || overlaps(video)).toBe(false);
  });

  it('gives a clip the source size and its trim result', () => {
    const node = buildClipNode(video, { relativePath: 'assets/videos/video_clip_1_abcdef.mp4', sizeBytes: 42, strategy: 'accurate-transcode' }, ctx([video]));
    expect(node).toMatchObject({ type: 'video', x: 352, y: 0, width: 320, height: 180, name: '海边 片段', mediaMimeType: 'video/mp4', mediaSizeBytes: 42 });
  });

  it('keeps a clip clear of where the source\'s prompt bar opens when the view pushes it back beside the source', () => {
    // The view ends 40 right of the source and at its top: the places right of and above it are clamped back over it.
    const constrain = (x: number, y: number, width: number) => ({ x: Math.min(x, 200 - width / 2), y: Math.max(y, 0) });
    const bar = { x: 0, y: 90 + 6 + 120, width: 560, height: 240 };
    const node = buildClipNode(video, { relativePath: 'c.mp4', sizeBytes: 1, strategy: 's' }, { ...ctx([video]), constrain, barZone: () => bar });
    const meets = (b: { x: number; y: number; width?: number; height?: number }) => Math.abs(b.x - node.x) < ((b.width ?? 0) + 320) / 2 && Math.abs(b.y - node.y) < ((b.height ?? 0) + 180) / 2;
    expect(meets(bar)).toBe(false);
    expect(meets(video)).toBe(false);
    // Without the bar the first free spot is the one under the source.
    const plain = buildClipNode(video, { relativePath: 'c.mp4', sizeBytes: 1, strategy: 's' }, { ...ctx([video]), constrain });
    expect(Math.abs(plain.x - bar.x) < (bar.width + 320) / 2 && Math.abs(plain.y - bar.y) < (bar.height + 180) / 2).toBe(true);
    // Beside the source, level with it, the bar leaves the place free.
    const beside = buildStillFrameNode(video, { dataUrl: 'x', width: 320, height: 180 }, 'x', { ...ctx([video]), barZone: () => bar });
    expect([beside.x, beside.y]).toEqual([352, 0]);
  });

  it('derives pictures only from image and video nodes with content', () => {
    const image: CanvasNodeRecord = { id: 'i', type: 'image', x: 0, y: 0, width: 200, height: 200, groupId: 'g', mediaTask: {}, rating: 4, content: 'a' };
    const derived = buildDerivedImageNode(image, { content: 'data:image/png;base64,AA', name: 'i 焦点编辑' }, ctx([image]));
    expect(derived).toMatchObject({ type: 'image', x: 240, width: 200, rating: 4, generationStatus: 'success', name: 'i 焦点编辑' });
    expect(derived).not.toHaveProperty('groupId');
    expect(derived).not.toHaveProperty('mediaTask');
    expect(derived?.id).not.toBe('i');
    expect(buildDerivedImageNode({ ...image, type: 'doodle' }, { content: 'x' }, ctx([]))).toBeNull();
    expect(buildDerivedImageNode(image, { content: '   ' }, ctx([]))).toBeNull();
    expect(buildDerivedImageNode(undefined, { content: 'x' }, ctx([]))).toBeNull();
  });

  it('an edit in place drops layers and certification', () => {
    const next = applyEditedPicture({ id: 'i', type: 'image', x: 0, y: 0, doodleLayers: [1], mediaCertificationAssetId: 'c' }, { reference: 'browser-media://r', mimeType: 'image/png', sizeBytes: 3, aspectRatio: '1:1' });
    expect(next).toEqual({ id: 'i', type: 'image', x: 0, y: 0, content: 'browser-media://r', mediaMimeType: 'image/png', mediaSizeBytes: 3, aspectRatio: '1:1', previewStatus: 'ready', mediaCertificationStatus: 'unverified' });
  });
});

function trimDeps(over: Partial<TrimDeps> = {}): TrimDeps & { trimVideo: ReturnType<typeof vi.fn>; writeProjectAsset: ReturnType<typeof vi.fn> } {
  const base: TrimDeps = {
    isDesktop: () => true,
    waitForStorage: async () => undefined,
    projectFolder: (id) => `/data/workspace/${id}`,
    resolveMediaUrl: (_p, c) => (c.startsWith('browser-media://') ? '' : c),
    readMediaBytes: async () => new Uint8Array([1, 2, 3]),
    writeProjectAsset: vi.fn(async (_p: string, name: string) => `assets/videos/${name}.mp4`),
    trimVideo: vi.fn(async (a: { outputPath: string }) => ({ outputPath: a.outputPath, sizeBytes: 99, strategy: 'accurate-transcode' })),
    now: () => 1700000000000,
  };
  return { ...base, ...over } as never;
}

describe('trimVideoClip', () => {
  it.each<[string, Partial<TrimDeps>, string | undefined, number, number, string]>([
    ['browser build', { isDesktop: () => false }, 'assets/videos/a.mp4', 0, 1, '视频裁剪当前仅支持桌面客户端'],
    ['empty content', {}, '  ', 0, 1, '当前视频没有可裁剪内容'],
    ['too short', {}, 'assets/videos/a.mp4', 2, 2.05, '请至少保留 0.1 秒的视频片段'],
    ['not finite', {}, 'assets/videos/a.mp4', Number.NaN, 2, '请至少保留 0.1 秒的视频片段'],
    ['no project folder', { projectFolder: () => null }, 'assets/videos/a.mp4', 0, 1, '当前项目目录尚未准备好'],
    ['browser-only source', {}, 'browser-media://x', 0, 1, '无法读取源视频'],
    ['empty source', { readMediaBytes: async () => new Uint8Array() }, 'https://cdn/x.mp4', 0, 1, '源视频内容为空'],
    ['command refusal', { trimVideo: async () => Promise.reject('视频输出文件已存在，请重新生成') }, 'assets/videos/a.mp4', 0, 1, '视频输出文件已存在，请重新生成'],
  ])('%s', async (_name, over, content, start, end, message) => {
    await expect(trimVideoClip('p1', content, start, end, trimDeps(over))).rejects.toThrow(message);
  });

  it('trims a project video in place and answers the clip path', async () => {
    const deps = trimDeps();
    const result = await trimVideoClip('p1', 'assets/videos/a.mp4', 0.2, 0.3, deps);
    expect(result).toEqual({ relativePath: expect.stringMatching(/^assets\/videos\/video_clip_1700000000000_[0-9a-z]{6}\.mp4$/), sizeBytes: 99, strategy: 'accurate-transcode' });
    expect(deps.writeProjectAsset).not.toHaveBeenCalled();
    expect(deps.trimVideo).toHaveBeenCalledWith({
      projectDir: '/data/workspace/p1',
      inputPath: '/data/workspace/p1/assets/videos/a.mp4',
      outputPath: `/data/workspace/p1/${result.relativePath}`,
      startSeconds: 0.2,
      endSeconds: 0.3,
    });
  });

  it('copies a remote video into the project first', async () => {
    const deps = trimDeps();
    const path = await ensureTrimSource('p1', 'https://cdn/x.mp4', deps);
    expect(path).toMatch(/^assets\/videos\/video_trim_source_1700000000000_[0-9a-z]{6}\.mp4$/);
    expect(deps.writeProjectAsset).toHaveBeenCalledWith('p1', expect.any(String), new Uint8Array([1, 2, 3]), 'video/mp4');
  });

  it('refuses a stored source path that climbs out of the project', async () => {
    const deps = trimDeps();
    await expect(trimVideoClip('p1', 'assets/videos/../../../home/x.mp4', 0, 1, deps)).rejects.toThrow('素材路径无效');
    expect(deps.trimVideo).not.toHaveBeenCalled();
  });
});
