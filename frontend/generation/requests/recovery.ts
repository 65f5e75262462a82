// Recovery of official image and audio requests by their operation id: the
// service keeps each operation's state, so an interrupted request ends without
// a second submission or charge.
import { accountRequest } from '../account/accountClient';
import { extractImageUrls, findAudioUrl, findCost, findTaskId, readBilling, type BillingInfo } from './answerReaders';
import type { ImageResult } from './images';
import { firstMusicTrackUrl, isSunoModel, pollMusicTask, withAudioTracks, type AudioResult } from './music';
import {
  abandonedRequestCode,
  lookupStepAfter,
  MediaTaskStillProcessingError,
  RequestNotReceivedError,
  mediaPollIntervalMs,
  mediaPollRequestTimeoutMs,
  sleep,
} from './requestBase';
import { requestTimeoutSignal } from '../transport/transport';

export interface MediaOperationRecord {
  status?: string;
  data?: unknown;
  errorCode?: string;
  /** The service's own sentence for a request it refused. */
  message?: string;
  mivoBilling?: BillingInfo;
}

export const defaultRecoveryWaitMs = 30_000;

const waitingStates = new Set(['processing', 'pending', 'submitted']);

const imageErrorMessages: Record<string, string> = {
  image_task_not_started_timeout: '图像生成失败：上游超过 3 分钟仍未启动，本次未扣点，请重新生成。',
  image_task_success_without_media: '图像生成失败：上游已标记成功，但没有返回可用图片。本次未扣点，请重新生成。',
  image_task_processing_timeout: '图像生成失败：上游超过 30 分钟仍未完成，本次未扣点，请重新生成。',
};
const imageQueryFailureMessage = '图像生成失败：所选中转无法继续查询该任务。本次未扣点，请检查线路后重新生成。';

/** The message of an image operation that ended without a result; a code of its own reads
 * as the service's sentence when it sent one. */
export function imageOperationFailureMessage(errorCode: string | undefined, status: string, message?: string): string {
  const code = errorCode?.trim() ?? '';
  if (code && imageErrorMessages[code]) return imageErrorMessages[code];
  if (code.startsWith('image_task_query_')) return imageQueryFailureMessage;
  if (code === abandonedRequestCode) return new RequestNotReceivedError('图像生成').message;
  if (code && message?.trim()) return `图像生成失败：${message.trim()}`;
  if (code) return `图像生成失败：${code}。`;
  return `图像生成失败：请求状态为 ${status || 'unknown'}。`;
}

const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  !!value && typeof value === 'object' && !Array.isArray(value);

const statusWord = (record: MediaOperationRecord) => (typeof record?.status === 'string' ? record.status.trim().toLowerCase() : '');
const recordBilling = (record: MediaOperationRecord, data: Record<string, unknown>) =>
  readBilling(record) ?? readBilling(data);

export function fetchImageOperation(operationId: string): Promise<MediaOperationRecord> {
  return accountRequest<MediaOperationRecord>(
    `/api/ai/images/requests/${encodeURIComponent(operationId)}`,
    { method: 'GET', signal: requestTimeoutSignal(mediaPollRequestTimeoutMs) },
    '恢复云端图像请求',
  );
}

export function fetchMediaOperation(operationId: string): Promise<MediaOperationRecord> {
  return accountRequest<MediaOperationRecord>(
    `/api/ai/requests/${encodeURIComponent(operationId)}`,
    { method: 'GET', signal: requestTimeoutSignal(mediaPollRequestTimeoutMs) },
    '恢复云端媒体请求',
  );
}

const deadlineFor = (waitMs: number | undefined) => Date.now() + Math.max(mediaPollIntervalMs, waitMs ?? defaultRecoveryWaitMs);

/** How long an operation the service does not know is asked about again (the request may
 * still be on its way), and the label of its "never reached the service" ending. */
export interface UnknownGrace {
  until?: number;
  label: string;
}

/** The records of one operation until it leaves the waiting states or the wait ends. A query
 * that told nothing of the task (lost, busy, refused for the session's sake, or an unknown
 * operation within its grace) is asked again after a pause that grows; an unknown operation
 * after its grace ends the call as never received. */
async function* operationRecords(query: () => Promise<MediaOperationRecord>, waitMs: number, grace: UnknownGrace): AsyncGenerator<MediaOperationRecord> {
  const deadline = deadlineFor(waitMs);
  let failures = 0;
  while (Date.now() < deadline) {
    let record: MediaOperationRecord;
    try {
      record = await query();
      failures = 0;
    } catch (error) {
      failures += 1;
      const step = lookupStepAfter(error, failures, Date.now(), grace.until);
      if (step.next === 'session') return;
      if (step.next === 'not-received') throw new RequestNotReceivedError(grace.label);
      if (step.next === 'fail') throw error;
      await sleep(Math.min(step.waitMs, Math.max(0, deadline - Date.now())));
      continue;
    }
    if (record?.errorCode === abandonedRequestCode) throw new RequestNotReceivedError(grace.label);
    yield record;
    await sleep(mediaPollIntervalMs);
  }
}

/** The record of an operation once it left the waiting states (succeeded or ended without a
 * result); nothing when the wait ended first. */
export async function settledMediaOperation(operationId: string, waitMs: number, grace: UnknownGrace): Promise<MediaOperationRecord | undefined> {
  for await (const record of operationRecords(() => fetchMediaOperation(operationId), waitMs, grace)) {
    if (!waitingStates.has(statusWord(record))) return record;
  }
  return undefined;
}

/** A billed answer that says the service is still working on the request. */
export const isStillRunningAnswer = (answer: Record<string, unknown>) =>
  waitingStates.has(typeof answer.status === 'string' ? answer.status.trim().toLowerCase() : '');

/** `graceUntil`: until when the service's "unknown operation" is asked again; after it the
 * call fails as never received (the service refuses the request if it still arrives). */
export async function recoverImageRequest(model: string, operationId: string, waitMs: number = defaultRecoveryWaitMs, graceUntil?: number): Promise<ImageResult> {
  const id = operationId?.trim() ?? '';
  if (!id) throw new Error('恢复图像请求失败：缺少操作 ID。');
  for await (const record of operationRecords(() => fetchImageOperation(id), waitMs, { until: graceUntil, label: '图像生成' })) {
    const status = statusWord(record);
    if (status === 'succeeded') {
      const data = isPlainObject(record.data) ? record.data : {};
      const urls = extractImageUrls(data);
      if (urls.length === 0) throw new Error('图像生成失败：原请求已完成，但没有返回图片数据。');
      const actualCost = findCost(data);
      const billing = recordBilling(record, data);
      return {
        urls,
        requestedModel: model,
        actualModel: typeof data.model === 'string' && data.model ? data.model : model,
        ...(actualCost !== undefined ? { actualCost } : {}),
        executionMode: 'async',
        ...(billing !== undefined ? { billing } : {}),
      };
    }
    if (!waitingStates.has(status)) throw new Error(imageOperationFailureMessage(record?.errorCode, status, record?.message));
  }
  throw new MediaTaskStillProcessingError(`图像请求仍在服务器执行，已保存操作 ID：${id}。`);
}

export async function recoverAudioRequest(model: string, operationId: string, waitMs: number = defaultRecoveryWaitMs, graceUntil?: number): Promise<AudioResult> {
  const id = operationId?.trim() ?? '';
  if (!id) throw new Error('恢复音频请求失败：缺少操作 ID。');
  const label = isSunoModel(model) ? '音乐生成' : '音频生成';
  for await (const record of operationRecords(() => fetchMediaOperation(id), waitMs, { until: graceUntil, label })) {
    const status = statusWord(record);
    if (status === 'succeeded') {
      const data = isPlainObject(record.data) ? record.data : {};
      const url = firstMusicTrackUrl(data) || findAudioUrl(data);
      if (!url) {
        const taskId = isSunoModel(model) ? findTaskId(data, 0) : '';
        // A finished Suno request may hold only its task: poll it as after a submission.
        if (taskId) return pollMusicTask('', '', model, taskId);
        throw new Error('音频生成失败：原请求已完成，但没有返回音频数据或可恢复任务 ID。');
      }
      const actualCost = findCost(data);
      const billing = recordBilling(record, data);
      return withAudioTracks(
        {
          url,
          requestedModel: model,
          actualModel: typeof data.model === 'string' ? data.model : model,
          ...(actualCost !== undefined ? { actualCost } : {}),
          ...(billing !== undefined ? { billing } : {}),
        },
        data,
      );
    }
    if (!waitingStates.has(status)) {
      const code = record?.errorCode?.trim();
      const said = record?.message?.trim();
      throw new Error(code && said ? `音频生成失败：${said}` : `音频生成失败：${code || `请求状态为 ${status || 'unknown'}`}。`);
    }
  }
  throw new MediaTaskStillProcessingError(`音频请求仍在服务器执行，已保存操作 ID：${id}。`);
}
