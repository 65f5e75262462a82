// Speech (text to speech) and the two steps of a cloned voice: the sample upload
// and the voice creation, both on the route that took the sample.
import { accountRequest } from '../account/accountClient';
import { findAudioUrl, findCost, readBilling, type BillingInfo } from './answerReaders';
import {
  emptyPromptError,
  isNetworkFailure,
  isOfficialEndpoint,
  MediaTaskStillProcessingError,
  officialJsonHeaders,
  relayRequestHeaders,
  requireModel,
  throwIfMaybeSubmitted,
} from './requestBase';
import { defaultRequestTimeoutMs, joinApiPath, relayFetch, relayHttpError, requestTimeoutSignal, toNetworkError } from '../transport/transport';
import type { AudioResult } from './music';
import { isStillRunningAnswer, settledMediaOperation, type MediaOperationRecord } from './recovery';
import { makeObjectUrl } from '../../store/media/objectUrls';

export interface SpeechRequestOptions {
  voice?: string;
  speed?: number;
  operationId?: string;
}

export function buildSpeechRequestBody(model: string, text: string, options: SpeechRequestOptions = {}): Record<string, unknown> {
  return {
    model,
    input: text,
    ...(options.voice ? { voice: options.voice } : {}),
    output_format: 'url',
    speed: options.speed ? options.speed : 1,
  };
}

export type SpeechResult = Omit<AudioResult, 'taskId' | 'status' | 'tracks'>;

function speechResultOf(answer: Record<string, unknown>, model: string, url: string): SpeechResult {
  const actualModel = typeof answer.model === 'string' ? answer.model : undefined;
  const actualCost = findCost(answer);
  const billing = readBilling(answer);
  return {
    url,
    requestedModel: model,
    ...(actualModel !== undefined ? { actualModel } : {}),
    ...(actualCost !== undefined ? { actualCost } : {}),
    ...(billing !== undefined ? { billing } : {}),
  };
}

const asObject = (value: unknown): Record<string, unknown> =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

export async function generateSpeech(
  apiBase: string,
  apiKey: string,
  model: string,
  text: string,
  options: SpeechRequestOptions = {},
): Promise<SpeechResult> {
  requireModel('语音生成', model);
  if (!text?.trim()) throw emptyPromptError('语音生成');
  const body = JSON.stringify(buildSpeechRequestBody(model, text, options));

  if (isOfficialEndpoint(apiBase)) {
    const headers = officialJsonHeaders(options.operationId);
    let answer: Record<string, unknown>;
    try {
      answer = asObject(
        await accountRequest(
          '/api/ai/audio/speech',
          { method: 'POST', headers, body, signal: requestTimeoutSignal(defaultRequestTimeoutMs) },
          '云端语音生成',
        ),
      );
    } catch (error) {
      throwIfMaybeSubmitted(error, options.operationId, '音频生成', defaultRequestTimeoutMs);
      throw toNetworkError(error, '云端语音生成');
    }
    const url = findAudioUrl(answer);
    // Past its long wait the service answers "processing" and keeps the charged request:
    // the node follows it by its operation id.
    if (!url && options.operationId && isStillRunningAnswer(answer)) {
      throw new MediaTaskStillProcessingError(`语音仍在服务器生成，已保存操作 ID：${options.operationId}。客户端将继续查询原请求，不会重新提交或重复扣点。`);
    }
    if (!url) throw new Error('语音生成失败：接口没有返回音频地址。');
    return speechResultOf(answer, model, url);
  }

  const response = await relayFetch(joinApiPath(apiBase, '/v1/audio/speech'), {
    method: 'POST',
    headers: relayRequestHeaders(apiKey, options.operationId),
    body,
    signal: requestTimeoutSignal(defaultRequestTimeoutMs),
  });
  if (!response.ok) throw await relayHttpError(response, '语音生成');
  if (!(response.headers.get('Content-Type') ?? '').toLowerCase().includes('application/json')) {
    // The relay answered with the audio itself; it lives as long as the page.
    return { url: makeObjectUrl(await response.blob()), requestedModel: model };
  }
  const answer = asObject(await response.json());
  const url = findAudioUrl(answer);
  if (!url) throw new Error('语音生成失败：接口没有返回音频地址。');
  return speechResultOf(answer, model, url);
}

// ---- Voice clone ----

export const voiceSampleMaxBytes = 20 * 1_048_576;
const voiceSampleEndings = ['.mp3', '.m4a', '.wav'];

export interface VoiceSampleUpload {
  fileId: string;
  routeId?: string;
  provider?: string;
  providerModel?: string;
}

export interface VoiceCloneOptions {
  voiceId: string;
  previewText?: string;
  noiseReduction?: boolean;
  volumeNormalization?: boolean;
  routeId?: string;
  operationId?: string;
}

export interface VoiceCloneResult {
  voiceId: string;
  previewUrl?: string;
  routeId?: string;
  billing?: BillingInfo;
}

export function isValidVoiceId(voiceId: string): boolean {
  return /^[A-Za-z][A-Za-z0-9_-]{6,254}[A-Za-z0-9]$/.test(voiceId);
}

function idText(value: unknown): string {
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : '';
  return typeof value === 'string' ? value.trim() : '';
}

export function findFileId(value: unknown, depth = 0): string {
  if (!value || typeof value !== 'object' || depth > 5) return '';
  if (Array.isArray(value)) {
    for (const item of value) {
      const found = findFileId(item, depth + 1);
      if (found) return found;
    }
    return '';
  }
  const record = value as Record<string, unknown>;
  for (const key of ['file_id', 'fileId', 'id']) {
    const text = idText(record[key]);
    if (text) return text;
  }
  for (const key of ['file', 'data', 'result']) {
    const found = findFileId(record[key], depth + 1);
    if (found) return found;
  }
  return '';
}

export function findVoicePreviewUrl(value: unknown): string {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return '';
  const record = value as Record<string, unknown>;
  const data = asObject(record.data);
  for (const candidate of [record.demo_audio, record.demoAudio, record.preview_url, record.previewUrl, data.demo_audio, data.preview_url]) {
    const text = candidate == null ? '' : String(candidate).trim();
    if (text) return text;
  }
  return '';
}

function checkVoiceSample(file: File | null | undefined): File {
  if (!file || file.size <= 0) throw new Error('音色克隆失败：请先选择声音样本。');
  if (file.size > voiceSampleMaxBytes) throw new Error('音色克隆失败：样本不能超过 20MB。');
  const name = (file.name ?? '').toLowerCase();
  if (!voiceSampleEndings.some((ending) => name.endsWith(ending))) throw new Error('音色克隆失败：仅支持 MP3、M4A 或 WAV 样本。');
  return file;
}

export async function uploadVoiceCloneSample(
  apiBase: string,
  apiKey: string,
  model: string,
  file: File | null | undefined,
): Promise<VoiceSampleUpload> {
  const sample = checkVoiceSample(file);
  let answer: unknown;
  if (isOfficialEndpoint(apiBase)) {
    answer = await accountRequest(
      `/api/ai/voice-clone/upload?model=${encodeURIComponent(model)}`,
      {
        method: 'POST',
        headers: {
          'Content-Type': sample.type || 'application/octet-stream',
          'X-Mivo-File-Name': encodeURIComponent(sample.name),
        },
        body: sample,
        signal: requestTimeoutSignal(defaultRequestTimeoutMs),
      },
      '上传音色克隆样本',
    );
  } else {
    const form = new FormData();
    form.append('purpose', 'voice_clone');
    form.append('file', sample, sample.name);
    const response = await relayFetch(joinApiPath(apiBase, '/v1/files/upload'), {
      method: 'POST',
      headers: { Authorization: `Bearer ${apiKey}` },
      body: form,
      signal: requestTimeoutSignal(defaultRequestTimeoutMs),
    });
    if (!response.ok) throw await relayHttpError(response, '上传音色克隆样本');
    answer = await response.json();
  }
  const fileId = findFileId(answer);
  if (!fileId) throw new Error('音色克隆失败：上传接口没有返回 file_id。');
  const route = asObject(asObject(answer).mivoRoute);
  const text = (value: unknown) => (typeof value === 'string' && value ? value : undefined);
  const routeId = text(route.routeId);
  const provider = text(route.provider);
  const providerModel = text(route.providerModel);
  return {
    fileId,
    ...(routeId !== undefined ? { routeId } : {}),
    ...(provider !== undefined ? { provider } : {}),
    ...(providerModel !== undefined ? { providerModel } : {}),
  };
}

export const voiceCloneFollowMs = 1_200_000;

/** The record's final answer in the shape of the creation answer, its billing included. */
function cloneAnswerOf(record: MediaOperationRecord): Record<string, unknown> {
  const status = typeof record.status === 'string' ? record.status.trim().toLowerCase() : '';
  if (status !== 'succeeded') {
    const reason = record.message?.trim() || record.errorCode?.trim() || `请求状态为 ${status || 'unknown'}`;
    throw new Error(`创建克隆音色失败：${reason}`);
  }
  const data = asObject(record.data);
  return record.mivoBilling ? { ...data, mivoBilling: record.mivoBilling } : data;
}

/** The creation on the account service. An answer lost on the way, or the service's
 * "processing" after its long wait, is followed by the operation id: the clone is
 * charged once and ready only when the service says it is. */
async function officialVoiceClone(body: string, headers: Record<string, string>, operationId: string | undefined): Promise<unknown> {
  let answer: Record<string, unknown>;
  try {
    answer = asObject(
      await accountRequest('/api/ai/voice-clone', { method: 'POST', headers, body, signal: requestTimeoutSignal(defaultRequestTimeoutMs) }, '创建 MiniMax 克隆音色'),
    );
  } catch (error) {
    if (!operationId || !isNetworkFailure(error)) throw error;
    // The creation may still be on its way: an unknown id is asked again for its own time-out.
    return cloneAnswerOf(await settledClone(operationId, Date.now() + defaultRequestTimeoutMs));
  }
  if (!operationId || !isStillRunningAnswer(answer)) return answer;
  return cloneAnswerOf(await settledClone(operationId, undefined));
}

async function settledClone(operationId: string, graceUntil: number | undefined): Promise<MediaOperationRecord> {
  const record = await settledMediaOperation(operationId, voiceCloneFollowMs, { until: graceUntil, label: '创建克隆音色' });
  if (!record) throw new MediaTaskStillProcessingError(`克隆音色仍在服务器创建，已保存操作 ID：${operationId}。请稍后再试，不会重复扣点。`);
  return record;
}

export async function createVoiceClone(
  apiBase: string,
  apiKey: string,
  model: string,
  fileId: string,
  options: VoiceCloneOptions,
): Promise<VoiceCloneResult> {
  const voiceId = (options.voiceId ?? '').trim();
  if (!isValidVoiceId(voiceId)) {
    throw new Error('音色 ID 需 8–256 位，以字母开头，只能包含字母、数字、- 和 _，且不能以 - 或 _ 结尾。');
  }
  const previewText = options.previewText?.trim() ?? '';
  const body = JSON.stringify({
    model,
    file_id: fileId,
    voice_id: voiceId,
    ...(previewText ? { text: previewText } : {}),
    need_noise_reduction: options.noiseReduction ?? true,
    need_volume_normalization: options.volumeNormalization ?? true,
  });
  let answer: unknown;
  if (isOfficialEndpoint(apiBase)) {
    const headers = officialJsonHeaders(options.operationId);
    if (options.routeId) {
      headers['X-Mivo-Route-Mode'] = 'pinned';
      headers['X-Mivo-Route-Id'] = options.routeId;
    }
    answer = await officialVoiceClone(body, headers, options.operationId);
  } else {
    const response = await relayFetch(joinApiPath(apiBase, '/v1/voice_clone'), {
      method: 'POST',
      headers: relayRequestHeaders(apiKey, options.operationId),
      body,
      signal: requestTimeoutSignal(defaultRequestTimeoutMs),
    });
    if (!response.ok) throw await relayHttpError(response, '创建 MiniMax 克隆音色');
    answer = await response.json();
  }
  const record = asObject(answer);
  const baseResp = asObject(record.base_resp);
  const camelResp = asObject(record.baseResp);
  const code = Number(baseResp.status_code ?? camelResp.statusCode ?? 0);
  if (Number.isFinite(code) && code !== 0) {
    const message = baseResp.status_msg ?? camelResp.statusMsg ?? code;
    throw new Error(`创建克隆音色失败：${String(message)}`);
  }
  const previewUrl = findVoicePreviewUrl(answer);
  const billing = readBilling(answer);
  const routeId = billing?.routeId || options.routeId;
  return {
    voiceId,
    ...(previewUrl ? { previewUrl } : {}),
    ...(routeId ? { routeId } : {}),
    ...(billing !== undefined ? { billing } : {}),
  };
}
