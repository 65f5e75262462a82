import { describe, expect, test } from 'vitest';
import { lookupText, uiTextEn, uiTextZh } from '../../shell/i18n/uiText';
import { formatByteSize, imageFileName, imageKind, imageRatioLabel, imageSizeLabel, nodeDisplayName, nodeStatusLabel } from './mediaLabels';
import { registerBuiltinNodeKinds } from '../kinds';

registerBuiltinNodeKinds();

const t = (k: string) => lookupText(uiTextZh, k) as string;
const node = (extra: Record<string, unknown>) => ({ id: 'n', type: 'image', ...extra });
const ok = { imageLoadFailed: false, videoLoadFailed: false, audioLoadFailed: false, isGenerating: false };

describe('media labels', () => {
  test.each([
    [{ content: 'assets/images/cat%20photo.png' }, 'cat photo.png', 'PNG'],
    [{ content: 'assets/images/50%off.jpg?x=1#y' }, '50%off.jpg', 'JPG'],
    [{ content: 'data:image/svg+xml;base64,AAAA' }, '图片节点', 'SVG'],
    [{ content: 'https://x/y/photo.webp', mediaMimeType: 'image/jpeg' }, 'photo.webp', 'JPG'],
    [{ name: '我的图', content: 'a/b' }, '我的图', '未知格式'],
    [{}, '图片节点', '未知格式'],
  ])('%o → %s, %s', (fields, name, kind) => {
    const n = node(fields);
    expect(imageFileName(n, t)).toBe(name);
    expect(imageKind(n, imageFileName(n, t))).toBe(kind);
  });

  test.each([
    [2097152, '2.0 MB'],
    [1048576, '1024 KB'],
    [100, '1 KB'],
  ])('%i bytes read %s', (bytes, label) => expect(formatByteSize(bytes)).toBe(label));

  test('size label sources', () => {
    expect(imageSizeLabel(node({ mediaSizeBytes: 2097152 }))).toBe('2.0 MB');
    expect(imageSizeLabel(node({ content: `data:image/png;base64,${'A'.repeat(4096)}` }))).toBe('3 KB');
    expect(imageSizeLabel(node({ content: 'assets/images/a.png' }))).toBe('已导入，大小未知');
    expect(imageSizeLabel(node({ content: 'https://x/a.png', mediaSizeBytes: 'big' }))).toBe('未知');
  });

  test('ratio label', () => {
    expect(imageRatioLabel(node({}), { width: 1920, height: 1080 }, t)).toBe('16:9');
    expect(imageRatioLabel(node({ width: 300, height: 200 }), null, t)).toBe('3:2');
    expect(imageRatioLabel(node({ width: 0, aspectRatio: '4:3' }), null, t)).toBe('4:3');
    expect(imageRatioLabel(node({ width: 0 }), null, t)).toBe('自适应');
  });

  test('status label, first that applies', () => {
    expect(nodeStatusLabel(node({ generationStatus: 'failed', generationError: '' }), ok, t)).toBe('生成失败');
    expect(nodeStatusLabel(node({ generationStatus: 'failed', generationError: '超时' }), ok, t)).toBe('生成失败: 超时');
    expect(nodeStatusLabel({ id: 'v', type: 'video', generationStatus: 'success', content: 'x' }, { ...ok, videoLoadFailed: true }, t)).toBe('生成完成');
    expect(nodeStatusLabel(node({}), { ...ok, imageLoadFailed: true }, t)).toBe('预览不可用');
    expect(nodeStatusLabel(node({ previewStatus: 'degraded' }), ok, t)).toBe('素材已导入，但预览元数据读取失败');
    expect(nodeStatusLabel(node({ generationStatus: 'pending' }), ok, t)).toBe('生成中');
    expect(nodeStatusLabel(node({}), ok, t)).toBeNull();
  });

  test('the English interface reads a run in progress in English', () => {
    const en = (k: string) => lookupText(uiTextEn, k) as string;
    expect([nodeStatusLabel(node({ generationStatus: 'pending' }), ok, en), nodeStatusLabel(node({}), { ...ok, isGenerating: true }, en)]).toEqual(['Generating', 'Generating']);
  });

  test('display name: a drawing default name reads as its type; no name shows the file name', () => {
    expect(nodeDisplayName(node({ name: 'Image' }), true, 'Image')).toBe('涂鸦节点');
    expect(nodeDisplayName(node({}), false, 'cat photo.png')).toBe('cat photo.png');
    expect(nodeDisplayName({ id: 'a', type: '3d' }, false, '')).toBe('3D 节点');
  });
});
