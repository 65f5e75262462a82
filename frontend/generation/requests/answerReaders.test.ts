import { describe, expect, it } from 'vitest';
import {
  collectResultObjects,
  extractImageUrls,
  findAudioUrl,
  findCost,
  findFailureReason,
  findImageTaskId,
  findProgress,
  findSubmittedTaskId,
  findTaskId,
  findTaskStatus,
  findTaskVideoUrl,
  findVideoUrl,
  mergeRouteFailures,
  readBilling,
} from './answerReaders';

describe('readers', () => {
  it.each([
    [{ progress: 0.5 }, 50],
    [{ progress: 1 }, 100],
    [{ progress: 1.5 }, 1.5],
    [{ percent: 150 }, 100],
    [{ progress: '42' }, 42],
    [{ progress: -3, percent: 7 }, 7],
    [{ progress: null }, 0],
    [{ progress: 'soon', data: { progress: 30 } }, 30],
    [[{}, { task: { percentage: 20 } }], 20],
    ['50', undefined],
  ])('findProgress(%j) = %j', (value, percent) => {
    expect(findProgress(value, 0)).toBe(percent);
  });

  it.each([
    ['abcdef', ''],
    ['task-12345', 'task-12345'],
    [{ id: 'abc' }, 'abc'],
    [{ id: 'https://x.test/t' }, ''],
    [{ data: { task_id: 123 } }, '123'],
    [{ data: '{"taskId":"tk-000001"}' }, 'tk-000001'],
    ['has space 1234', ''],
  ])('findTaskId(%j) = %j', (value, id) => {
    expect(findTaskId(value, 0)).toBe(id);
  });

  it('terminal status wins over a non-terminal one above it; a self-referencing answer terminates', () => {
    expect(findTaskStatus({ status: 'processing', data: { status: 'SUCCESS ' } })).toBe('success');
    expect(findTaskStatus({ state: 'queued' })).toBe('queued');
    const loop: Record<string, unknown> = { status: 'running' };
    loop.data = loop;
    loop.result = [loop, { output: loop }];
    expect(collectResultObjects(loop)).toHaveLength(2);
    expect(findTaskStatus(loop)).toBe('running');
    expect(findProgress(loop, 0)).toBeUndefined();
    expect(findVideoUrl(loop, 0)).toBe('');
  });

  it('submitted task ids skip numbers; video addresses come from the named members only', () => {
    expect(findSubmittedTaskId({ task_id: 5, data: { id: ' v-1 ' } })).toBe('v-1');
    expect(findTaskVideoUrl({ file_url: 'https://x/a.mp4', data: { output: { file_url: 'https://x/b.mp4' } } })).toBe('https://x/b.mp4');
    expect(findTaskVideoUrl({ metadata: '{"url":"https://x/c.mp4"}' })).toBe('');
    expect(findVideoUrl({ content: '{"video_url":"https://x/d.mp4"}' }, 0)).toBe('https://x/d.mp4');
  });

  it('image, audio, cost and billing readers', () => {
    expect(extractImageUrls({ data: [{ b64_json: 'QUJD' }, { url: 'https://x/i.png' }] })).toEqual(['data:image/png;base64,QUJD', 'https://x/i.png']);
    expect(findImageTaskId({ task_id: '', data: { task_id: 'later' } })).toBe('');
    expect(findAudioUrl({ data: [{ b64_json: 'TVAz' }] })).toBe('data:audio/mpeg;base64,TVAz');
    expect(findAudioUrl({ data: { audio_url: 'https://x/a.mp3' } })).toBe('https://x/a.mp3');
    expect(findCost({ cost: '0.3' })).toBe('0.3');
    expect(findCost({ mivoBilling: { pointsConsumed: 30 } })).toBe(0.3);
    expect(findCost({})).toBeUndefined();
    expect(readBilling({ mivoBilling: { routeId: 'r1' } })).toEqual({ routeId: 'r1' });
    expect(readBilling({ mivoBilling: [1] })).toBeUndefined();
  });

  it('failure reasons carry a code the reason does not already hold', () => {
    expect(findFailureReason({ data: { fail_reason: ' quota   exceeded ', code: 'E42' } })).toBe('quota exceeded（E42）');
    expect(findFailureReason({ fail_reason: 'quota exceeded', code: 'quota' })).toBe('quota exceeded');
    expect(findFailureReason({ error: { message: 'bad' } })).toBe('bad');
  });
});

describe('mergeRouteFailures', () => {
  const a = new Error('余额不足');
  it('a points failure reaches the user alone and unchanged', () => {
    expect(mergeRouteFailures('图像生成', [{ model: 'm1', error: a }, { model: 'm2', error: new Error('401 Unauthorized') }])).toBe(a);
  });

  it.each([
    [true, '451 Unavailable For Legal Reasons', '图像生成失败：所选线路因内容或区域策略拒绝了本次请求（HTTP 451）。未自动切换其他中转，本次不扣点。技术详情：1. m1: 451 Unavailable For Legal Reasons'],
    [true, 'HTTP 4510', '图像生成失败：所选线路因内容或区域策略拒绝了本次请求（HTTP 451）。未自动切换其他中转，本次不扣点。技术详情：1. m1: HTTP 4510'],
    [true, '403 Forbidden', '图像生成失败：所选线路当前无权执行本次请求（HTTP 401/403）。请检查该中转账号的模型权限、余额或内容策略；未自动切换其他中转，本次不扣点。技术详情：1. m1: 403 Forbidden'],
    [false, '403 Forbidden', '图像生成失败：同一产品模型的可用通道均失败。详情：1. m1: 403 Forbidden'],
    [false, 'bad api key', '图像生成失败：当前模型通道授权失败，已尝试备用通道仍不可用。请在后台检查中转 Key、余额或渠道分组。详情：1. m1: bad api key'],
  ])('fixed route %s, %s', (fixedCloudRoute, text, message) => {
    expect(mergeRouteFailures('图像生成', [{ model: 'm1', error: new Error(text) }], { fixedCloudRoute }).message).toBe(message);
  });

  it('numbers the attempts, joins them with a full-width semicolon and cuts each text to 180 characters', () => {
    const long = 'x'.repeat(300);
    const merged = mergeRouteFailures('图像编辑', [{ model: 'a', error: 'boom' }, { model: 'b', error: new Error(long) }]);
    expect(merged.message).toBe(`图像编辑失败：同一产品模型的可用通道均失败。详情：1. a: boom；2. b: ${'x'.repeat(180)}`);
  });
});
