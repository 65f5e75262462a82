// Music in the Suno-compatible task form: the request body, the track readers,
// and the submit/poll flows on the official channel and on relays.
import { accountRequest } from '../account/accountClient';
import { findCost, findProgress, findTaskId, readBilling, readMusicTaskStatus, type BillingInfo } from './answerReaders';
import {
  audioUrlKeys,
  emptyPromptError,
  isOfficialEndpoint,
  isSessionRefusal,
  MediaTaskStillProcessingError,
  musicPollIntervalMs,
  musicPollRequestTimeoutMs,
  musicSubmitTimeoutMs,
  musicWaitWindowMs,
  officialJsonHeaders,
  relayRequestHeaders,
  requireModel,
  sleep,
  throwIfMaybeSubmitted,
} from './requestBase';
import { joinApiPath, relayFetch, relayHttpError, requestTimeoutSignal, toNetworkError } from '../transport/transport';

export interface MusicRequestOptions {
  action?: string;
  version?: string;
  tags?: string;
  instrumental?: boolean;
  customMode?: boolean;
  sourceTaskId?: string;
  audioIndex?: number;
  title?: string;
  negativeTags?: string;
  vocalGender?: string;
  continueAt?: number;
  stemType?: string;
}

export interface MusicGenerationOptions extends MusicRequestOptions {
  operationId?: string;
  onTaskSubmitted?: (taskId: string) => void;
  onProgress?: (percent: number) => void;
}

export interface AudioTrack {
  audioIndex: number;
  url: string;
  audioId?: string;
  title?: string;
  stemType?: string;
  duration?: number;
  lyrics?: string;
  tags?: string;
  imageUrl?: string;
}

export interface AudioResult {
  url: string;
  requestedModel: string;
  actualModel?: string;
  actualCost?: number | string;
  billing?: BillingInfo;
  taskId?: string;
  status?: string;
  tracks?: AudioTrack[];
}

const defaultMusicVersion = 'chirp-fenix';
const defaultMusicTitle = 'MivoAI Studio';
const defaultMusicTags = 'pop, electronic';

const trimmed = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

export function buildMusicRequestBody(model: string, prompt: string, options: MusicRequestOptions = {}): Record<string, unknown> {
  const action = options.action || 'generate';
  const version = options.version || defaultMusicVersion;
  const customMode = Boolean(options.customMode);
  const instrumental = options.instrumental ?? true;
  const negativeTags = trimmed(options.negativeTags);
  if (action === 'generate') {
    const tags = options.tags ?? defaultMusicTags;
    return {
      model,
      prompt,
      mv: version,
      title: options.title || defaultMusicTitle,
      tags,
      style: tags,
      ...(negativeTags ? { negative_tags: negativeTags } : {}),
      make_instrumental: instrumental,
      instrumental,
      customMode,
      custom_mode: customMode,
    };
  }
  const extend = action === 'extend';
  const text = trimmed(prompt);
  const title = trimmed(options.title);
  const tags = trimmed(options.tags);
  const vocalGender = trimmed(options.vocalGender);
  return {
    model,
    action,
    source_task_id: options.sourceTaskId,
    task_id: options.sourceTaskId,
    audio_index: Math.max(1, Math.round(options.audioIndex || 1)),
    version,
    ...(extend ? { custom: customMode } : {}),
    ...(text && (!extend || customMode) ? { prompt: text } : {}),
    ...(text && extend && !customMode ? { gpt_description: text } : {}),
    ...(title ? { title } : {}),
    ...(tags ? { tags, style: tags } : {}),
    ...(negativeTags ? { negative_tags: negativeTags } : {}),
    ...(vocalGender ? { vocal_gender: vocalGender } : {}),
    ...(extend ? { continue_at: Math.max(1, Number(options.continueAt || 30)) } : {}),
    ...(action === 'stems' ? { stem_type: options.stemType || 'lead_vocal' } : {}),
  };
}

// ---- Track readers ----

export function isAudioUrl(value: unknown): boolean {
  return typeof value === 'string' && /^(https?:\/\/|data:audio\/|blob:)/i.test(value.trim());
}

export function normalizeStemWord(value: unknown): string {
  if (typeof value !== 'string') return '';
  return value.trim().toLowerCase().replace(/[\s-]+/g, '_');
}

const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  !!value && typeof value === 'object' && !Array.isArray(value);

const roleStemHints = ['vocal', 'instrumental', 'accompaniment', 'drum', 'bass', 'piano', 'guitar', 'stem'];

export function findStemType(track: unknown): string {
  if (!isPlainObject(track)) return '';
  for (const key of ['stem_type', 'stemType', 'stem']) {
    const word = normalizeStemWord(track[key]);
    if (word) return word;
  }
  for (const key of ['track_role', 'trackRole', 'role']) {
    const word = normalizeStemWord(track[key]);
    if (word && roleStemHints.some((hint) => word.includes(hint))) return word;
  }
  const label = ['title', 'name', 'label'].map((key) => track[key]).find((value) => typeof value === 'string' && value.trim());
  const word = normalizeStemWord(label);
  if (/without_.*lead_?vocal/.test(word) || /no_.*vocal/.test(word) || word.includes('instrumental') || word.includes('accompaniment')) {
    return 'accompaniment';
  }
  return word.includes('vocal') ? 'lead_vocal' : '';
}

const trackUrlKeys = audioUrlKeys.filter((key) => key !== 'video_url');

export function readAudioTrack(value: unknown, position: number): AudioTrack | undefined {
  if (!isPlainObject(value)) return undefined;
  const key = trackUrlKeys.find((k) => isAudioUrl(value[k]));
  if (!key) return undefined;
  const track: AudioTrack = { audioIndex: position, url: (value[key] as string).trim() };
  const audioId = trimmed(value.audio_id);
  if (audioId) track.audioId = audioId;
  const title = trimmed(value.title);
  if (title) track.title = title;
  const stemType = findStemType(value);
  if (stemType) track.stemType = stemType;
  const duration = typeof value.duration === 'number' || typeof value.duration === 'string' ? Number(value.duration) : NaN;
  if (Number.isFinite(duration) && duration > 0) track.duration = duration;
  if (typeof value.lyrics === 'string' && value.lyrics.trim()) track.lyrics = value.lyrics;
  const tags = trimmed(value.tags);
  if (tags) track.tags = tags;
  const imageUrl = trimmed(value.image_url) || trimmed(value.imageUrl);
  if (imageUrl) track.imageUrl = imageUrl;
  return track;
}

export function dedupeTracksByUrl(tracks: readonly AudioTrack[]): AudioTrack[] {
  const seen = new Set<string>();
  return tracks.filter((track) => (seen.has(track.url) ? false : (seen.add(track.url), true)));
}

function tracksOfArray(items: readonly unknown[]): AudioTrack[] {
  return items.map((item, index) => readAudioTrack(item, index + 1)).filter((t): t is AudioTrack => !!t);
}

export function collectAudioTracks(value: unknown, depth = 0): AudioTrack[] {
  if (depth > 7 || value == null) return [];
  if (typeof value === 'string') {
    const text = value.trim();
    if (isAudioUrl(text)) return [{ audioIndex: 1, url: text }];
    if (text.startsWith('{') || text.startsWith('[')) {
      try {
        return collectAudioTracks(JSON.parse(text), depth + 1);
      } catch {
        return [];
      }
    }
    return [];
  }
  if (Array.isArray(value)) {
    const direct = tracksOfArray(value);
    if (direct.length > 0) return dedupeTracksByUrl(direct);
    return dedupeTracksByUrl(value.flatMap((item) => collectAudioTracks(item, depth + 1)));
  }
  if (isPlainObject(value)) {
    for (const key of ['music', 'clips', 'sunoData', 'audioData']) {
      const list = value[key];
      if (Array.isArray(list)) {
        const found = tracksOfArray(list);
        if (found.length > 0) return dedupeTracksByUrl(found);
      }
    }
    for (const key of ['data', 'result', 'response', 'output']) {
      const found = collectAudioTracks(value[key], depth + 1);
      if (found.length > 0) return found;
    }
    const self = readAudioTrack(value, 1);
    return self ? [self] : [];
  }
  return [];
}

export function firstMusicTrackUrl(value: unknown): string {
  return collectAudioTracks(value)[0]?.url ?? '';
}

export function withAudioTracks(result: AudioResult, answer: unknown, options?: MusicRequestOptions): AudioResult {
  const stem = options?.action === 'stems' ? normalizeStemWord(options.stemType || 'lead_vocal') : '';
  const tracks = collectAudioTracks(answer).map((track) => (track.stemType || !stem ? track : { ...track, stemType: stem }));
  if (tracks.length === 0) return result;
  return { ...result, url: tracks[0].url, tracks };
}

// ---- Requests ----

export function isSunoModel(model: unknown): boolean {
  const id = typeof model === 'string' ? model.trim().toLowerCase() : '';
  return id === 'suno_music' || id.startsWith('suno-');
}

const musicDoneStates = new Set(['completed', 'done', 'succeeded', 'success']);
const musicFailedStates = new Set(['failed', 'failure', 'error', 'expired', 'canceled', 'cancelled']);

const transientMusicCodes = /(^|\D)(408|425|429|500|502|503|504)(\D|$)/;
// "load failed" is the desktop webview's word for the dropped connection that
// Chromium calls "failed to fetch".
const transientMusicWords = ['timeout', 'timed out', 'network', 'failed to fetch', 'load failed', 'ai_proxy_unreachable', '暂时不可用'];

export function isTransientMusicError(error: unknown): boolean {
  if (error && typeof error === 'object' && (error as { name?: unknown }).name === 'TimeoutError') return true;
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : String((error as { message?: unknown })?.message ?? '');
  const lower = message.toLowerCase();
  return transientMusicCodes.test(message) || transientMusicWords.some((word) => lower.includes(word));
}

/** A relay's Suno paths sit on the base without its /v1. */
function sunoRelayBase(apiBase: string): string {
  return apiBase.trim().replace(/\/+$/, '').replace(/\/v1$/, '');
}

export async function fetchMusicTask(apiBase: string, apiKey: string, taskId: string): Promise<unknown> {
  const path = `/suno/fetch/${encodeURIComponent(taskId)}`;
  if (isOfficialEndpoint(apiBase)) {
    // A hung query must not stall the wait past its window.
    return accountRequest(`/api/ai${path}`, { method: 'GET', signal: requestTimeoutSignal(musicPollRequestTimeoutMs) }, '查询音乐生成任务');
  }
  const response = await relayFetch(joinApiPath(sunoRelayBase(apiBase), path), {
    method: 'GET',
    headers: { Authorization: `Bearer ${apiKey}` },
    signal: requestTimeoutSignal(musicPollRequestTimeoutMs),
  });
  if (!response.ok) throw await relayHttpError(response, '查询音乐生成任务');
  return response.json();
}

function answerModel(answer: unknown): string | undefined {
  const model = isPlainObject(answer) ? answer.model : undefined;
  return typeof model === 'string' && model ? model : undefined;
}

function musicResult(fields: {
  url: string;
  taskId: string;
  status: string;
  requestedModel: string;
  answer: unknown;
  fallback?: unknown;
}): AudioResult {
  const actualModel = answerModel(fields.answer);
  const actualCost = findCost(fields.answer) ?? (fields.fallback === undefined ? undefined : findCost(fields.fallback));
  const billing = readBilling(fields.answer) ?? (fields.fallback === undefined ? undefined : readBilling(fields.fallback));
  return {
    url: fields.url,
    requestedModel: fields.requestedModel,
    ...(actualModel !== undefined ? { actualModel } : {}),
    ...(actualCost !== undefined ? { actualCost } : {}),
    ...(billing !== undefined ? { billing } : {}),
    taskId: fields.taskId,
    status: fields.status,
  };
}

async function submitMusic(apiBase: string, apiKey: string, body: string, operationId?: string): Promise<unknown> {
  if (isOfficialEndpoint(apiBase)) {
    return accountRequest(
      '/api/ai/suno/submit/music',
      { method: 'POST', headers: officialJsonHeaders(operationId), body, signal: requestTimeoutSignal(musicSubmitTimeoutMs) },
      '提交音乐生成任务',
    );
  }
  const response = await relayFetch(joinApiPath(sunoRelayBase(apiBase), '/suno/submit/music'), {
    method: 'POST',
    headers: relayRequestHeaders(apiKey, operationId),
    body,
    signal: requestTimeoutSignal(musicSubmitTimeoutMs),
  });
  if (!response.ok) throw await relayHttpError(response, '提交音乐生成任务');
  return response.json();
}

export async function generateMusic(
  apiBase: string,
  apiKey: string,
  model: string,
  prompt: string,
  options: MusicGenerationOptions = {},
): Promise<AudioResult> {
  requireModel('音乐生成', model);
  const action = options.action || 'generate';
  if (action === 'generate' && !prompt?.trim()) throw emptyPromptError('音乐生成');
  if (action !== 'generate' && !options.sourceTaskId?.trim()) throw new Error('音乐处理失败：当前音频缺少可追溯的 Suno 源任务 ID。');
  const body = JSON.stringify(buildMusicRequestBody(model, prompt ?? '', options));
  try {
    const submitted = await submitMusic(apiBase, apiKey, body, options.operationId);
    const taskId = findTaskId(submitted, 0);
    const firstUrl = firstMusicTrackUrl(submitted);
    if (firstUrl) {
      const status = readMusicTaskStatus(submitted) || 'completed';
      return withAudioTracks(musicResult({ url: firstUrl, taskId, status, requestedModel: model, answer: submitted }), submitted, options);
    }
    if (!taskId) throw new Error('音乐生成失败：接口没有返回任务 ID。');
    options.onTaskSubmitted?.(taskId);
    const deadline = Date.now() + musicWaitWindowMs;
    while (Date.now() < deadline) {
      await sleep(musicPollIntervalMs);
      let answer: unknown;
      try {
        answer = await fetchMusicTask(apiBase, apiKey, taskId);
      } catch (error) {
        // The submitted task is kept, to be queried again once signed in.
        if (isSessionRefusal(error)) break;
        if (isTransientMusicError(error)) continue;
        throw error;
      }
      const progress = findProgress(answer, 0);
      if (progress !== undefined) options.onProgress?.(progress);
      const status = readMusicTaskStatus(answer);
      const url = firstMusicTrackUrl(answer);
      if (musicDoneStates.has(status) && url) {
        return withAudioTracks(
          musicResult({ url, taskId, status, requestedModel: model, answer, fallback: submitted }),
          answer,
          options,
        );
      }
      if (musicFailedStates.has(status)) throw new Error(`音乐生成失败：任务状态为 ${status}`);
    }
    throw new MediaTaskStillProcessingError(`音乐仍在后台生成，已保存任务 ID：${taskId}。`, taskId);
  } catch (error) {
    if (isOfficialEndpoint(apiBase)) throwIfMaybeSubmitted(error, options.operationId, '音乐生成', musicSubmitTimeoutMs);
    throw toNetworkError(error, '音乐生成');
  }
}

export async function pollMusicTask(
  apiBase: string,
  apiKey: string,
  model: string,
  taskId: string,
  onProgress?: (percent: number) => void,
): Promise<AudioResult> {
  let lastState = '';
  let lastTransient = '';
  const deadline = Date.now() + musicWaitWindowMs;
  while (Date.now() < deadline) {
    let answer: unknown;
    try {
      answer = await fetchMusicTask(apiBase, apiKey, taskId);
    } catch (error) {
      if (isSessionRefusal(error)) break;
      if (!isTransientMusicError(error)) throw error;
      lastTransient = error instanceof Error ? error.message : String(error);
    }
    if (answer !== undefined) {
      const progress = findProgress(answer, 0);
      if (progress !== undefined) onProgress?.(progress);
      const status = readMusicTaskStatus(answer);
      if (status) lastState = status;
      const url = firstMusicTrackUrl(answer);
      if (url) {
        return withAudioTracks(
          musicResult({ url, taskId, status: status || 'completed', requestedModel: model, answer }),
          answer,
        );
      }
      if (musicFailedStates.has(status)) throw new Error(`音乐生成失败：任务状态为 ${status}`);
    }
    await sleep(musicPollIntervalMs);
  }
  const recent = lastTransient ? `，最近查询错误：${lastTransient}` : '';
  throw new MediaTaskStillProcessingError(`音乐生成仍在后台运行，任务 ID：${taskId}，状态：${lastState || 'unknown'}${recent}`, taskId);
}
