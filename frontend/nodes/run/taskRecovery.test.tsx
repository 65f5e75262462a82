import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CloudApiError } from '../../generation/account/accountClient';
import { createMediaTask, markTaskSubmitted, type MediaTask } from '../../generation/requests/mediaTask';
import { modelCatalog } from '../../generation/models/modelCatalog';
import { describeRoute, type RelayResolution } from '../../generation/models/relaySettings';
import { MediaTaskStillProcessingError, RequestNotReceivedError } from '../../generation/requests/requestBase';
import { leaseTask, textRunLeaseId } from '../../generation/requests/taskLeases';
import { mergeNodePatch, type NodeRecordLike } from '../api/fields';
import { continueMediaTask, legacyTaskCandidate, lookupVideoTask, recoveryTexts, sunoTrackListTaskId, type RecoveryHost, type RecoveryRequests } from './taskRecovery';
import { interruptedTextRunText, resumeAttentionTask, useTaskRecovery } from './useTaskRecovery';
import { registerBuiltinNodeKinds } from '../kinds';

registerBuiltinNodeKinds();

const official: RelayResolution = { apiBase: '', apiKey: '', usesCustomRelay: false, relayProtocol: 'openai-v1', requestModelId: 'gpt-image-2' };
const relay: RelayResolution = { apiBase: 'https://relay-a.example', apiKey: 'k', usesCustomRelay: true, relayProtocol: 'openai-v1', requestModelId: 'relay-video' };
const describeOf = (r: RelayResolution) => describeRoute(r);

function makeHost(start: NodeRecordLike, requests: Partial<RecoveryRequests>, route: RelayResolution = official) {
  let current = start;
  const updates: Record<string, unknown>[] = [];
  const charges: unknown[] = [];
  const history: { nodeName: string }[] = [];
  const host: RecoveryHost = {
    node: () => current,
    models: modelCatalog,
    update: (patch) => {
      updates.push(patch);
      current = mergeNodePatch(current, patch);
    },
    setContent: (text) => (current = { ...current, content: text }),
    addHistory: (e) => history.push(e as never),
    requests: { getGlobalApiKey: async () => '', resolveRelay: () => route, emitStarCharge: (c) => void charges.push(c), sleep: (ms) => new Promise((r) => setTimeout(r, ms)), ...requests },
  };
  return { host, updates, charges, history, node: () => current, set: (n: NodeRecordLike) => (current = n) };
}

const start = { cancelled: () => false };

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('video lookup by operation id', () => {
  it('six misses 5 s apart fail the node with the not-found text and submit nothing', async () => {
    const find = vi.fn(async () => Promise.reject(new Error('恢复视频任务失败：服务端没有返回任务 ID。')));
    const task = createMediaTask('video', 'doubao-seedance-2-0-260128');
    const r = makeHost({ id: 'v', type: 'video', mediaTask: task }, { findVideoTaskByOperation: find });
    const done = lookupVideoTask(r.host, task, start);
    await vi.advanceTimersByTimeAsync(5 * 5_000);
    expect(find).toHaveBeenCalledTimes(6);
    expect(r.updates).toEqual([]);
    await vi.advanceTimersByTimeAsync(5_000);
    await done;
    expect(r.node()).toMatchObject({ generationStatus: 'failed', generationError: recoveryTexts.videoNotFound, mediaTask: { phase: 'failed', error: '恢复视频任务失败：服务端没有返回任务 ID。' } });
  });

  it('a found task becomes processing with its id, billing request and provider model', async () => {
    const find = vi.fn().mockRejectedValueOnce(new Error('miss')).mockResolvedValueOnce({ taskId: 'vt-5', status: 'running', actualModel: 'seedance-x', billing: { requestId: 'rq-5' } });
    const task = createMediaTask('video', 'doubao-seedance-2-0-260128');
    const r = makeHost({ id: 'v', type: 'video', mediaTask: task }, { findVideoTaskByOperation: find });
    const done = lookupVideoTask(r.host, task, start);
    await vi.advanceTimersByTimeAsync(5_000);
    await done;
    expect(r.node()).toMatchObject({ generationStatus: 'processing', mediaTask: { phase: 'processing', taskId: 'vt-5', billingRequestId: 'rq-5', providerModel: 'seedance-x' } });
  });

  const expired = new CloudApiError({ status: 401, code: 'unauthorized', message: '登录已失效' });
  const unconfirmed = new CloudApiError({ status: 503, code: 'session_validation_unavailable', message: '暂时无法确认登录状态' });
  it.each([
    ['sign-in expired', expired, 0],
    ['sign-in not confirmable', unconfirmed, 0],
    ['sign-in expired after two misses', expired, 2],
  ])('a lookup refused for the session (%s) keeps the task pending and re-arms; it is not a miss', async (_name, refusal, misses) => {
    const find = vi.fn();
    for (let i = 0; i < misses; i += 1) find.mockRejectedValueOnce(new Error('miss'));
    find.mockRejectedValue(refusal);
    const task = createMediaTask('video', 'doubao-seedance-2-0-260128');
    const r = makeHost({ id: 'v', type: 'video', generationStatus: 'pending', mediaTask: task }, { findVideoTaskByOperation: find });
    const done = lookupVideoTask(r.host, task, start);
    await vi.advanceTimersByTimeAsync(misses * 5_000);
    expect(await done).toBe('rearm');
    expect(find).toHaveBeenCalledTimes(misses + 1);
    expect(r.node()).toMatchObject({ generationStatus: 'pending', mediaTask: { phase: 'pending', operationId: task.operationId } });
    expect((r.node().mediaTask as MediaTask).taskId).toBeUndefined();
  });

  it.each([
    // [case, how long its submit may still arrive, lookups until the end, node status, error text]
    ['unknown past six lookups while the submit may still arrive, then the not-found text', 60_000, 12, 'failed', recoveryTexts.videoNotFound],
    ['unknown with the grace already over: six lookups', 0, 6, 'failed', recoveryTexts.videoNotFound],
  ])('%s', async (_, grace, lookups, status, text) => {
    const unknown = new CloudApiError({ status: 404, code: 'operation_not_found', message: '查找已提交的视频任务失败：404 Not Found.' });
    const find = vi.fn().mockRejectedValue(unknown);
    const task = { ...createMediaTask('video', 'doubao-seedance-2-0-260128'), unconfirmedUntil: Date.now() + grace };
    const r = makeHost({ id: 'v', type: 'video', mediaTask: task }, { findVideoTaskByOperation: find });
    const done = lookupVideoTask(r.host, task, start);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(await done).toBe('done');
    expect(find).toHaveBeenCalledTimes(lookups);
    expect(r.node()).toMatchObject({ generationStatus: status, generationError: text });
  });

  it('a request the service holds before its task exists is followed; one refused as too late fails without a charge', async () => {
    const task = createMediaTask('video', 'doubao-seedance-2-0-260128');
    const held = makeHost({ id: 'v', type: 'video', mediaTask: task }, { findVideoTaskByOperation: vi.fn().mockRejectedValue(new MediaTaskStillProcessingError('已到达')) });
    expect(await lookupVideoTask(held.host, task, start)).toBe('rearm');
    expect(held.node()).toMatchObject({ generationStatus: 'processing', mediaTask: { phase: 'processing' } });
    const late = makeHost({ id: 'v', type: 'video', mediaTask: task }, { findVideoTaskByOperation: vi.fn().mockRejectedValue(new RequestNotReceivedError('视频生成')) });
    expect(await lookupVideoTask(late.host, task, start)).toBe('done');
    expect(late.node()).toMatchObject({ generationStatus: 'failed', generationError: '视频生成请求没有送达服务，本次没有扣点，可以重新生成。' });
  });

  it('a refused lookup past the video window waits in attention instead', async () => {
    const task = { ...createMediaTask('video', 'doubao-seedance-2-0-260128'), createdAt: Date.now() - 2_700_000 };
    const r = makeHost({ id: 'v', type: 'video', mediaTask: task }, { findVideoTaskByOperation: vi.fn().mockRejectedValue(expired) });
    expect(await lookupVideoTask(r.host, task, start)).toBe('done');
    expect(r.node()).toMatchObject({ generationStatus: 'attention', generationError: recoveryTexts.attention.video, mediaTask: { phase: 'attention' } });
  });
});

describe('continuing a task', () => {
  it('a changed relay keeps the phase and shows the mismatch text; the restored route succeeds with one charge', async () => {
    const task = markTaskSubmitted(createMediaTask('video', 'doubao-seedance-2-0-260128', 'openai-v1', describeOf(relay)), 'vt-1');
    const resume = vi.fn(async () => ({ url: 'https://x/v.mp4', taskId: 'vt-1', status: 'succeeded', requestedModel: 'doubao-seedance-2-0-260128' }));
    const other = { ...relay, apiBase: 'https://relay-b.example' };
    const changed = makeHost({ id: 'v', type: 'video', mediaTask: task }, { resumeVideoTask: resume, resolveRelay: () => other });
    await continueMediaTask(changed.host, task, start);
    expect(resume).not.toHaveBeenCalled();
    expect(changed.node().generationStatus).toBe('failed');
    expect(String(changed.node().generationError)).toMatch(/^原任务锁定为 .+ \/ relay-video，当前配置是 .+ \/ relay-video。为避免查询其他中转/);
    expect((changed.node().mediaTask as MediaTask).phase).toBe('processing');

    const restored = makeHost(changed.node(), { resumeVideoTask: resume }, relay);
    await continueMediaTask(restored.host, changed.node().mediaTask as MediaTask, start);
    expect(resume).toHaveBeenCalledTimes(1);
    expect(restored.node()).toMatchObject({ generationStatus: 'success', content: 'https://x/v.mp4', generationActualPoints: 0 });
    expect(restored.charges).toEqual([]);
  });

  it('an official image task past its expiry goes to attention when the window ends; before it, processing and re-arm', async () => {
    const task = { ...createMediaTask('image', 'gpt-image-2'), createdAt: Date.now() - 600_000 };
    const recover = vi.fn(async () => Promise.reject(new MediaTaskStillProcessingError('仍在执行')));
    const late = makeHost({ id: 'i', type: 'image', mediaTask: task }, { recoverImageRequest: recover });
    expect(await continueMediaTask(late.host, task, start)).toBe('done');
    expect(late.node()).toMatchObject({ generationStatus: 'attention', generationError: recoveryTexts.attention.image, mediaTask: { phase: 'attention' } });

    const fresh = { ...task, createdAt: Date.now() };
    const early = makeHost({ id: 'i', type: 'image', mediaTask: fresh }, { recoverImageRequest: recover });
    expect(await continueMediaTask(early.host, fresh, start)).toBe('rearm');
    expect(early.node()).toMatchObject({ generationStatus: 'processing', mediaTask: { phase: 'processing' } });
  });

  it('a billingReported task sends no second charge; an unreported one charges the estimate when nothing is billed', async () => {
    const result = { urls: ['https://x/1.png'], requestedModel: 'gpt-image-2', executionMode: 'async' as const };
    const reported = { ...createMediaTask('image', 'gpt-image-2'), billingReported: true };
    const a = makeHost({ id: 'i', type: 'image', mediaTask: reported, generationEstimatedPoints: 8 }, { recoverImageRequest: vi.fn(async () => result) });
    await continueMediaTask(a.host, reported, start);
    expect(a.charges).toEqual([]);
    expect(a.node()).toMatchObject({ generationStatus: 'success', content: 'https://x/1.png' });

    const fresh = createMediaTask('image', 'gpt-image-2');
    const b = makeHost({ id: 'i', type: 'image', mediaTask: fresh, generationEstimatedPoints: 8 }, { recoverImageRequest: vi.fn(async () => result) });
    await continueMediaTask(b.host, fresh, start);
    expect(b.charges).toEqual([{ requestId: undefined, points: 8, balanceAfter: undefined }]);
    expect(b.node().mediaTask).toMatchObject({ billingReported: true, phase: 'success' });
  });

  it('a relay audio task without task id fails with its text', async () => {
    const task = createMediaTask('audio', 'suno_music', 'openai-v1', describeOf({ ...relay, requestModelId: 'suno_music' }));
    const r = makeHost({ id: 'a', type: 'audio', mediaTask: task }, {}, { ...relay, requestModelId: 'suno_music' });
    await continueMediaTask(r.host, task, start);
    expect(r.node()).toMatchObject({ generationStatus: 'failed', generationError: recoveryTexts.relayAudioWithoutId, mediaTask: { phase: 'failed' } });
  });
});

describe('transient and final answers while continuing', () => {
  const dropped = new TypeError('Load failed');
  const timedOut = Object.assign(new Error('The request timed out.'), { name: 'TimeoutError' });
  const busy = new CloudApiError({ status: 503, code: 'ai_proxy_unreachable', message: '恢复云端媒体请求失败：503' });
  const limited = new CloudApiError({ status: 429, code: 'rate_limited', message: '请求过于频繁' });
  const relayDown = Object.assign(new Error('查询图像生成任务失败：502 Bad Gateway。'), { status: 502 });
  const unknown = new CloudApiError({ status: 404, code: 'request_not_found', message: '恢复云端图像请求失败：任务不存在' });
  const failed = new Error('图像生成失败：upstream_failed。');
  const relayImage = { ...relay, requestModelId: 'gpt-image-2' };
  const kinds = [
    ['official image', () => createMediaTask('image', 'gpt-image-2'), 'recoverImageRequest', official],
    ['relay image', () => markTaskSubmitted(createMediaTask('image', 'gpt-image-2', 'openai-v1', describeOf(relayImage)), 'it-1'), 'resumeImageTask', relayImage],
    ['official audio', () => createMediaTask('audio', 'speech-2.8-hd'), 'recoverAudioRequest', official],
    ['relay video', () => markTaskSubmitted(createMediaTask('video', 'doubao-seedance-2-0-260128', 'openai-v1', describeOf(relay)), 'vt-1'), 'resumeVideoTask', relay],
  ] as const;
  const cases = kinds.flatMap(([kind, make, request, route]) => [
    ...[dropped, timedOut, busy, limited, relayDown].map((error) => [kind, error.message, make, request, route, error, 'rearm'] as const),
    ...[unknown, failed].map((error) => [kind, error.message, make, request, route, error, 'failed'] as const),
  ]);
  it.each(cases)('%s after "%s"', async (_kind, _label, make, request, route, error, expected) => {
    const task = { ...make(), creditReservationId: 'res-1' };
    const refunds: string[] = [];
    const r = makeHost({ id: 'n', type: task.kind, mediaTask: task }, { [request]: vi.fn(async () => Promise.reject(error)) }, route);
    r.host.credits = { refundCredits: (id: string) => void refunds.push(id), settleCredits: () => undefined } as never;
    const end = await continueMediaTask(r.host, task, start);
    if (expected === 'rearm') {
      expect(end).toBe('rearm');
      expect(r.node()).toMatchObject({ generationStatus: 'processing', mediaTask: { phase: 'processing', operationId: task.operationId } });
      expect(refunds).toEqual([]);
    } else {
      expect(end).toBe('done');
      expect(r.node()).toMatchObject({ generationStatus: 'failed', mediaTask: { phase: 'failed' } });
      expect(refunds).toEqual(['res-1']);
    }
  });

  it('six lost video lookups keep the task in flight; six unknown-operation answers end it', async () => {
    const task = createMediaTask('video', 'doubao-seedance-2-0-260128');
    const lost = makeHost({ id: 'v', type: 'video', generationStatus: 'pending', mediaTask: task }, { findVideoTaskByOperation: vi.fn().mockRejectedValue(dropped) });
    const a = lookupVideoTask(lost.host, task, start);
    await vi.advanceTimersByTimeAsync(6 * 5_000);
    expect(await a).toBe('rearm');
    expect(lost.node()).toMatchObject({ generationStatus: 'pending', mediaTask: { phase: 'pending' } });

    const gone = makeHost({ id: 'v', type: 'video', mediaTask: task }, { findVideoTaskByOperation: vi.fn().mockRejectedValue(new CloudApiError({ status: 404, code: 'request_not_found', message: 'x' })) });
    const b = lookupVideoTask(gone.host, task, start);
    await vi.advanceTimersByTimeAsync(6 * 5_000);
    await b;
    expect(gone.node()).toMatchObject({ generationStatus: 'failed', generationError: recoveryTexts.videoNotFound });
  });
});

describe('a placeholder left by an interrupted run', () => {
  const placeholder = '[正在生成中... 模型: Suno 5.5]';
  const gone = new CloudApiError({ status: 404, code: 'request_not_found', message: '任务不存在' });
  it.each([
    ['audio recovery fails', () => createMediaTask('audio', 'suno_music'), { recoverAudioRequest: vi.fn().mockRejectedValue(gone) }, 'failed'],
    ['audio recovery still waits', () => createMediaTask('audio', 'suno_music'), { recoverAudioRequest: vi.fn().mockRejectedValue(new MediaTaskStillProcessingError('仍在执行')) }, 'processing'],
    ['video lookup finds nothing', () => createMediaTask('video', 'doubao-seedance-2-0-260128'), { findVideoTaskByOperation: vi.fn().mockRejectedValue(gone) }, 'failed'],
  ] as const)('gives way to what the node held when %s', async (_, make, requests, status) => {
    const task = { ...make(), contentBefore: 'https://x/old.mp3' };
    const r = makeHost({ id: 'n', type: task.kind, content: placeholder, mediaTask: task }, requests);
    const end = task.kind === 'video' ? lookupVideoTask(r.host, task, start) : continueMediaTask(r.host, task, start);
    await vi.advanceTimersByTimeAsync(6 * 5_000);
    await end;
    expect(r.node()).toMatchObject({ content: 'https://x/old.mp3', generationStatus: status });
  });

  it('without a stored content the placeholder is cleared; a real content is never touched', async () => {
    const task = createMediaTask('audio', 'suno_music');
    const reject = { recoverAudioRequest: vi.fn().mockRejectedValue(new Error('音频生成失败：tts_failed。')) };
    const bare = makeHost({ id: 'n', type: 'audio', content: '[Generating... Model: Suno 5.5]', mediaTask: task }, reject);
    await continueMediaTask(bare.host, task, start);
    expect(bare.node().content).toBe('');
    const own = makeHost({ id: 'n', type: 'audio', content: 'https://x/uploaded.mp3', mediaTask: { ...task, contentBefore: 'https://x/old.mp3' } }, reject);
    await continueMediaTask(own.host, own.node().mediaTask as MediaTask, start);
    expect(own.node().content).toBe('https://x/uploaded.mp3');
  });
});

describe('earlier versions', () => {
  it.each([
    [{ generationError: '视频生成失败（任务 ID：xyz12345）' }, 'xyz12345'],
    [{ generationError: '任务ID: short1' }, ''],
    [{ generationStatus: 'processing', generationRequestId: 'cgt-2026-abc' }, 'cgt-2026-abc'],
    [{ generationStatus: 'processing', generationRequestId: 'mivo-media-1234-5678' }, ''],
  ])('candidate of %o', (fields, expected) => {
    expect(legacyTaskCandidate({ id: 'n', type: 'video', ...fields })).toBe(expected);
  });

  it('the track list falls back to the source task only without an incoming audio edge', () => {
    const node = { id: 'a', type: 'audio', generationModelId: 'suno_music', audioSourceTaskId: 'src-1' };
    expect(sunoTrackListTaskId(node, null, false)).toBe('src-1');
    expect(sunoTrackListTaskId(node, null, true)).toBe('');
    expect(sunoTrackListTaskId({ ...node, mediaTask: { taskId: 'own-1' } }, null, true)).toBe('own-1');
  });
});

describe('watchers of a node view', () => {
  function Probe({ node, host, isGenerating = false }: { node: NodeRecordLike; host: RecoveryHost; isGenerating?: boolean }) {
    useTaskRecovery({ node, isGenerating, hasIncomingAudio: false, host });
    return null;
  }

  it('one window per take-up; attention, then "继续查询原任务" grants exactly one more window', async () => {
    const task = { ...createMediaTask('image', 'gpt-image-2'), createdAt: Date.now() - 590_000 };
    const recover = vi.fn(async () => {
      await new Promise((r) => setTimeout(r, 30_000));
      throw new MediaTaskStillProcessingError('仍在执行');
    });
    const r = makeHost({ id: 'img-1', type: 'image', mediaTask: task }, { recoverImageRequest: recover });
    const view = render(<Probe node={r.node()} host={r.host} />);
    const rerender = () => view.rerender(<Probe node={r.node()} host={r.host} />);
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    rerender();
    expect(recover).toHaveBeenCalledTimes(1);
    expect(r.node().generationStatus).toBe('attention');
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    rerender();
    expect(recover).toHaveBeenCalledTimes(1);

    act(() => resumeAttentionTask('img-1'));
    rerender();
    expect(r.node()).toMatchObject({ generationStatus: 'pending', mediaTask: { phase: 'pending', createdAt: task.createdAt } });
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    rerender();
    expect(recover).toHaveBeenCalledTimes(2);
    expect(r.node().generationStatus).toBe('attention');
    view.unmount();
  });

  it('a leased task is not touched until released, and a run in progress keeps the watchers off', async () => {
    const task = createMediaTask('image', 'gpt-image-2');
    const recover = vi.fn(async () => ({ urls: ['https://x/1.png'], requestedModel: 'gpt-image-2', executionMode: 'async' as const }));
    const r = makeHost({ id: 'img-2', type: 'image', mediaTask: task }, { recoverImageRequest: recover });
    const release = leaseTask(task.operationId);
    const view = render(<Probe node={r.node()} host={r.host} isGenerating />);
    view.rerender(<Probe node={r.node()} host={r.host} />);
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(recover).not.toHaveBeenCalled();
    act(() => release());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(recover).toHaveBeenCalledTimes(1);
    expect(r.node().generationStatus).toBe('success');
    view.unmount();
  });

  it('a video lookup refused for the session is asked again 10 s later and, once signed in, finds the task', async () => {
    const refusal = new CloudApiError({ status: 401, code: 'unauthorized', message: '登录已失效' });
    const find = vi.fn().mockRejectedValueOnce(refusal).mockRejectedValueOnce(refusal).mockResolvedValue({ taskId: 'vt-9', status: 'running' });
    const resume = vi.fn(() => new Promise(() => undefined));
    const task = createMediaTask('video', 'doubao-seedance-2-0-260128');
    const r = makeHost({ id: 'vid-2', type: 'video', generationStatus: 'pending', mediaTask: task }, { findVideoTaskByOperation: find, resumeVideoTask: resume as never });
    const view = render(<Probe node={r.node()} host={r.host} />);
    const rerender = () => view.rerender(<Probe node={r.node()} host={r.host} />);
    await act(() => vi.advanceTimersByTimeAsync(9_000));
    rerender();
    expect(find).toHaveBeenCalledTimes(1);
    expect(r.node()).toMatchObject({ generationStatus: 'pending', mediaTask: { phase: 'pending' } });
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(find).toHaveBeenCalledTimes(2);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    rerender();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(find).toHaveBeenCalledTimes(3);
    expect(r.node()).toMatchObject({ generationStatus: 'processing', mediaTask: { phase: 'processing', taskId: 'vt-9' } });
    expect(resume).toHaveBeenCalledTimes(1);
    view.unmount();
  });

  it('a refused video lookup left in attention is looked up again by "继续查询原任务"', async () => {
    const refusal = new CloudApiError({ status: 503, code: 'session_validation_unavailable', message: '暂时无法确认登录状态' });
    const find = vi.fn().mockRejectedValueOnce(refusal).mockResolvedValue({ taskId: 'vt-10', status: 'running' });
    const task = { ...createMediaTask('video', 'doubao-seedance-2-0-260128'), createdAt: Date.now() - 2_700_000 };
    const r = makeHost({ id: 'vid-3', type: 'video', mediaTask: task }, { findVideoTaskByOperation: find, resumeVideoTask: vi.fn(() => new Promise(() => undefined)) as never });
    const view = render(<Probe node={r.node()} host={r.host} />);
    const rerender = () => view.rerender(<Probe node={r.node()} host={r.host} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    rerender();
    expect(r.node()).toMatchObject({ generationStatus: 'attention', mediaTask: { phase: 'attention' } });
    act(() => resumeAttentionTask('vid-3'));
    rerender();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(find).toHaveBeenCalledTimes(2);
    expect(r.node()).toMatchObject({ generationStatus: 'processing', mediaTask: { phase: 'processing', taskId: 'vt-10' } });
    view.unmount();
  });

  it('a relay video task without task id fails with the new text instead of waiting for good', async () => {
    const task = createMediaTask('video', 'doubao-seedance-2-0-260128', 'openai-v1', describeOf(relay));
    const resume = vi.fn();
    const find = vi.fn();
    const r = makeHost({ id: 'vid-1', type: 'video', mediaTask: task }, { resumeVideoTask: resume, findVideoTaskByOperation: find }, relay);
    const view = render(<Probe node={r.node()} host={r.host} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(r.node()).toMatchObject({ generationStatus: 'failed', generationError: recoveryTexts.relayVideoWithoutId, mediaTask: { phase: 'failed' } });
    expect(resume).not.toHaveBeenCalled();
    expect(find).not.toHaveBeenCalled();
    view.unmount();
  });

  it.each([
    ['saved mid-run and opened again fails with a text to run again', 'pending', false, { generationStatus: 'failed', generationError: interruptedTextRunText }],
    ['scrolled back into view while its answer is out is left alone', 'pending', true, { generationStatus: 'pending' }],
    ['that finished is left alone', 'success', false, { generationStatus: 'success' }],
  ])('a text node %s', (_name, status, live, expected) => {
    const r = makeHost({ id: 'txt-1', type: 'text', generationStatus: status }, {});
    const release = live ? leaseTask(textRunLeaseId('txt-1')) : () => undefined;
    const view = render(<Probe node={r.node()} host={r.host} />);
    expect(r.node()).toMatchObject(expected);
    release();
    view.unmount();
  });

  it('adopts a task id from an old error text, and turns a bare Suno task id into its track', async () => {
    const legacy = makeHost({ id: 'old-1', type: 'video', generationStatus: 'failed', generationError: '视频生成失败（任务 ID：xyz12345）', generationModelId: 'seedance-2.0' }, { resumeVideoTask: vi.fn(() => new Promise(() => undefined)) as never });
    const a = render(<Probe node={legacy.node()} host={legacy.host} />);
    expect(legacy.node()).toMatchObject({ generationStatus: 'processing', mediaTask: { phase: 'processing', taskId: 'xyz12345', kind: 'video' } });
    expect(String(legacy.node().generationRequestId)).toMatch(/^mivo-media-/);
    a.unmount();

    const poll = vi.fn(async () => ({ url: 'https://x/song.mp3', requestedModel: 'suno_music', actualModel: 'chirp-x' }));
    const suno = makeHost({ id: 'old-2', type: 'audio', content: ' abcd1234-ef ', generationModelId: 'suno_music' }, { pollMusicTask: poll });
    const b = render(<Probe node={suno.node()} host={suno.host} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect((poll.mock.calls[0] as unknown[])[3]).toBe('abcd1234-ef');
    expect(suno.node()).toMatchObject({ content: 'https://x/song.mp3', generationStatus: 'success', generationActualModelId: 'chirp-x' });
    b.unmount();
  });
});
