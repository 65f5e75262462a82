import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  MediaTaskRouteMismatchError,
  assertSameRoute,
  createMediaTask,
  isTaskExpired,
  isTaskInFlight,
  markBillingReported,
  markTaskAttention,
  markTaskFailed,
  markTaskPolled,
  markTaskResumed,
  markTaskStillProcessing,
  unknownGraceUntil,
  markTaskSubmitted,
  markTaskSucceeded,
  mediaTaskProgress,
  newMediaOperationId,
  withTaskError,
  withTaskProgress,
  type MediaTask,
} from './mediaTask';
import type { RouteDescriptor } from '../models/relaySettings';

const relay: RouteDescriptor = {
  routeMode: 'custom', provider: 'zizi', endpointHost: 'api.zizi.example', relayProtocol: 'zizi-v8',
  providerRequestModel: 'seedance-relay', fallbackAllowed: false, pointsCharged: 0,
};
const official: RouteDescriptor = {
  routeMode: 'official', provider: 'unknown', endpointHost: '', relayProtocol: 'openai-v1', providerRequestModel: 'seedance-2.0', fallbackAllowed: true,
};
const relayTask = () => createMediaTask('video', 'seedance-2.0', 'zizi-v8', relay);

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('creation and ids', () => {
  it('copies the route, the relay protocol only as passed, and one creation time', () => {
    const task = relayTask();
    expect(task).toMatchObject({ ...relay, kind: 'video', phase: 'pending', requestModel: 'seedance-2.0', relayProtocol: 'zizi-v8' });
    expect(task.createdAt).toBe(task.updatedAt);
    expect(task.operationId).toMatch(/^mivo-media-[0-9a-f-]{36}$/);
    const onOfficial = createMediaTask('image', 'gpt-image-2', undefined, official);
    expect(onOfficial).not.toHaveProperty('relayProtocol');
    expect(onOfficial).not.toHaveProperty('pointsCharged');
    expect(createMediaTask('audio', 'x')).not.toHaveProperty('routeMode');
  });

  it('falls back to base-36 time and random digits without a UUID generator', () => {
    vi.stubGlobal('crypto', {});
    expect(newMediaOperationId()).toMatch(/^mivo-media-[0-9a-z]+-[0-9a-z]{1,10}$/);
  });
});

describe('route lock', () => {
  it.each([
    ['same route', {}, false],
    ['host case only', { endpointHost: 'API.ZIZI.example' }, false],
    ['points charged', { pointsCharged: 3 }, false],
    ['provider', { provider: 'wetoken' }, true],
    ['host', { endpointHost: 'other.example' }, true],
    ['protocol', { relayProtocol: 'openai-v1' }, true],
    ['request model', { providerRequestModel: 'other-model' }, true],
    ['fallback', { fallbackAllowed: true }, true],
    ['relay to official', official, true],
  ])('relay task against %s', (_label, change, raises) => {
    const current = { ...relay, ...change } as RouteDescriptor;
    const run = () => assertSameRoute(relayTask(), current);
    if (!raises) return expect(run).not.toThrow();
    expect(run).toThrow(MediaTaskRouteMismatchError);
    try {
      run();
    } catch (error) {
      const e = error as Error;
      expect(e.name).toBe('MediaTaskRouteMismatchError');
      expect(e.message).toBe(
        `原任务锁定为 zizi / seedance-relay，当前配置是 ${current.provider || current.endpointHost} / ${current.providerRequestModel}。为避免查询其他中转，本次已停止恢复；任务不会重新提交，也不会重复扣点。`,
      );
    }
  });

  it('never locks official or descriptor-less tasks', () => {
    const onOfficial = createMediaTask('video', 'seedance-2.0', undefined, official);
    expect(() => assertSameRoute(onOfficial, official)).not.toThrow();
    expect(() => assertSameRoute(onOfficial, relay)).not.toThrow();
    expect(() => assertSameRoute(createMediaTask('video', 'seedance-2.0'), relay)).not.toThrow();
  });

  it('names the host when the provider is empty', () => {
    const task = createMediaTask('video', 'm', 'openai-v1', { ...relay, provider: '', relayProtocol: 'openai-v1' });
    expect(() => assertSameRoute(task, { ...relay, relayProtocol: 'openai-v1' })).toThrow(/^原任务锁定为 api\.zizi\.example \/ seedance-relay，当前配置是 zizi \//);
  });
});

describe('transitions', () => {
  const frozen = (task: MediaTask) => Object.freeze({ ...task, creditReservationId: 'r1', error: 'old' });

  it('returns new records, carries unnamed fields over, never touches the input', () => {
    vi.useFakeTimers({ now: 1_000 });
    const base = frozen(relayTask());
    vi.setSystemTime(2_000);
    const submitted = markTaskSubmitted(base, 't-1');
    expect(submitted).toMatchObject({ phase: 'processing', taskId: 't-1', updatedAt: 2_000, createdAt: 1_000, creditReservationId: 'r1' });
    expect(submitted).not.toHaveProperty('error');
    expect(markTaskPolled(base)).toMatchObject({ phase: 'processing', lastPolledAt: 2_000, updatedAt: 2_000 });
    expect(markTaskPolled(base)).not.toHaveProperty('error');
    expect(markTaskFailed(base, 'boom')).toMatchObject({ phase: 'failed', error: 'boom', creditReservationId: 'r1' });
    expect(markTaskAttention(base, 'wait')).toMatchObject({ phase: 'attention', error: 'wait' });
    expect(withTaskError(base, 'mismatch')).toMatchObject({ phase: 'pending', error: 'mismatch', updatedAt: 2_000 });
    expect(markBillingReported(base)).toMatchObject({ billingReported: true, error: 'old' });
    expect(base.phase).toBe('pending');
    expect(base.error).toBe('old');
  });

  it('writes all four result fields on success, absent ones included', () => {
    const earlier = frozen({ ...relayTask(), resultUrl: 'old-url', providerModel: 'old-model' });
    const done = markTaskSucceeded(earlier, { resultUrl: 'https://r/1.mp4' });
    expect(done).toMatchObject({ phase: 'success', providerProgressPercent: 100, resultUrl: 'https://r/1.mp4' });
    expect(done.providerModel).toBeUndefined();
    expect('providerModel' in done && 'actualRouteId' in done && 'billingRequestId' in done).toBe(true);
    expect(done).not.toHaveProperty('error');
  });

  it('resumes to processing with a task id and to pending without', () => {
    const attention = frozen(markTaskAttention(relayTask(), 'stopped'));
    expect(markTaskResumed(attention)).toMatchObject({ phase: 'pending' });
    expect(markTaskResumed(attention)).not.toHaveProperty('error');
    expect(markTaskResumed(Object.freeze({ ...attention, taskId: 't' }))).toMatchObject({ phase: 'processing' });
  });

  it.each([
    [150, 99],
    [-5, 0],
    ['40', 40],
    [12.5, 12.5],
    [Infinity, 99],
  ])('progress %j gives %d', (value, percent) => {
    const submitted = Object.freeze(markTaskSubmitted(relayTask(), 't'));
    expect(withTaskProgress(submitted, value)).toMatchObject({ providerProgressPercent: percent, phase: 'processing' });
  });

  it('ignores progress that is not numeric and keeps a task without task id pending', () => {
    const task = Object.freeze(relayTask());
    expect(withTaskProgress(task, 'abc')).toBe(task);
    expect(withTaskProgress(task, undefined)).toBe(task);
    const progressed = withTaskProgress(task, 30);
    expect(progressed).toMatchObject({ phase: 'pending', providerProgressPercent: 30 });
    expect(progressed.lastPolledAt).toBe(progressed.updatedAt);
  });

  it('tells in-flight and expired tasks', () => {
    const task = { ...createMediaTask('image', 'm'), createdAt: 0 };
    expect(isTaskExpired(task, 599_999)).toBe(false);
    expect(isTaskExpired(task, 600_000)).toBe(true);
    expect(isTaskExpired({ ...task, kind: 'audio' }, 1_199_999)).toBe(false);
    expect(isTaskExpired({ ...task, kind: 'video' }, 2_700_000)).toBe(true);
    expect(isTaskInFlight(task)).toBe(true);
    expect(isTaskInFlight({ ...task, operationId: '' })).toBe(false);
    expect(isTaskInFlight(markTaskAttention(task, 'x'))).toBe(false);
    expect(isTaskInFlight(undefined)).toBe(false);
  });
});

describe('progress display', () => {
  it.each([
    [{ hasUpstreamTask: true, isCommittingResult: true, providerProgressPercent: 20 }, { percent: 100, stage: 'committing', isDeterminate: true }],
    [{ hasUpstreamTask: true, isCommittingResult: false, providerProgressPercent: 120 }, { percent: 99, stage: 'processing', isDeterminate: true }],
    [{ hasUpstreamTask: false, isCommittingResult: false, providerProgressPercent: '35' }, { percent: 35, stage: 'submitting', isDeterminate: true }],
    [{ hasUpstreamTask: false, isCommittingResult: false }, { percent: null, stage: 'submitting', isDeterminate: false }],
    [{ hasUpstreamTask: true, isCommittingResult: false, providerProgressPercent: -1 }, { percent: null, stage: 'processing', isDeterminate: false }],
  ])('%j', (input, view) => {
    expect(mediaTaskProgress(input)).toEqual(view);
  });
});

describe('a run that ended still processing', () => {
  it.each([
    ['a lost submit keeps until when it may still arrive', undefined, { graceMs: 30_000 }, [undefined, 1_030_000]],
    ['a task id from the answer: submitted, nothing unconfirmed', undefined, { taskId: 't-1', graceMs: 30_000 }, ['t-1', undefined]],
    ['already submitted: the lost poll changes nothing of the submit', 't-0', { graceMs: 30_000 }, ['t-0', undefined]],
    ['the service said "processing": it has the request', undefined, {}, [undefined, undefined]],
  ] as const)('%s', (_, taskId, still, [idAfter, until]) => {
    vi.spyOn(Date, 'now').mockReturnValue(1_000_000);
    const task = { ...createMediaTask('video', 'm'), ...(taskId ? { taskId } : {}) };
    const next = markTaskStillProcessing(task, still);
    expect([next.phase, next.taskId, next.unconfirmedUntil]).toEqual(['processing', idAfter, until]);
    vi.restoreAllMocks();
  });

  it('an unknown answer is asked again until the mark, else twice the kind\'s submit time-out from creation', () => {
    const task = { ...createMediaTask('image', 'm'), createdAt: 0 };
    expect([unknownGraceUntil(task), unknownGraceUntil({ ...task, kind: 'audio' }), unknownGraceUntil({ ...task, kind: 'video' }), unknownGraceUntil({ ...task, unconfirmedUntil: 5 })]).toEqual([600_000, 240_000, 60_000, 5]);
  });
});
