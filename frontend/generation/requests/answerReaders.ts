// Tolerant readers of generation answers of any shape (top level, under data, in
// lists, nested result/output, JSON text in strings), the billing record, and the
// merge of all failed attempts of one request into one message. Nothing here
// throws: a reader that finds nothing answers '', undefined or [].
import { errorSummary, isAuthErrorText, isPointsError } from './requestBase';
import { toFiniteNumber } from '../transport/transport';

export interface BillingInfo {
  pointsConsumed?: number | string;
  pointsBalance?: number | string;
  routeId?: string;
  requestId?: string;
  [member: string]: unknown;
}

export interface RouteAttempt {
  model: string;
  error: unknown;
}

type PlainObject = Record<string, unknown>;

export function asPlainObject(value: unknown): PlainObject | undefined {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as PlainObject) : undefined;
}

const nonBlank = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';

function parseJsonText(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// ---- A. merging failures -----------------------------------------------------------

export function mergeRouteFailures(label: string, attempts: readonly RouteAttempt[], options: { fixedCloudRoute?: boolean } = {}): Error {
  const texts = attempts.map((a) => errorSummary(a.error));
  const pointsIndex = attempts.findIndex((a) => isPointsError(a.error));
  if (pointsIndex >= 0) {
    const failure = attempts[pointsIndex].error;
    return failure instanceof Error ? failure : new Error(texts[pointsIndex]);
  }
  const details = attempts.map((a, i) => `${i + 1}. ${a.model}: ${texts[i]}`).join('；');
  const all = texts.join('\n').toLowerCase();
  if (options.fixedCloudRoute) {
    if (all.includes('451') || all.includes('unavailable for legal reasons')) {
      return new Error(`${label}失败：所选线路因内容或区域策略拒绝了本次请求（HTTP 451）。未自动切换其他中转，本次不扣点。技术详情：${details}`);
    }
    if (['401', '403', 'unauthorized', 'forbidden', 'api key', '密钥', '验证未通过', '授权'].some((w) => all.includes(w))) {
      return new Error(
        `${label}失败：所选线路当前无权执行本次请求（HTTP 401/403）。请检查该中转账号的模型权限、余额或内容策略；未自动切换其他中转，本次不扣点。技术详情：${details}`,
      );
    }
    return new Error(`${label}失败：所选线路请求失败。未自动切换其他中转，本次不扣点。技术详情：${details}`);
  }
  if (attempts.some((a) => isAuthErrorText(a.error))) {
    return new Error(`${label}失败：当前模型通道授权失败，已尝试备用通道仍不可用。请在后台检查中转 Key、余额或渠道分组。详情：${details}`);
  }
  return new Error(`${label}失败：同一产品模型的可用通道均失败。详情：${details}`);
}

// ---- B. result objects -----------------------------------------------------------------

const resultMembers = [
  'data', 'result', 'results', 'output', 'outputs', 'content', 'metadata', 'task', 'response', 'error', 'details',
  'video', 'videos', 'video_url', 'videoUrl', 'media', 'artifacts',
] as const;

/** Breadth first from the answer, to `depthLimit`, each object once. */
export function collectResultObjects(answer: unknown, depthLimit = 5): PlainObject[] {
  const out: PlainObject[] = [];
  const seen = new Set<object>();
  const queue: [unknown, number][] = [[answer, 0]];
  for (let i = 0; i < queue.length; i += 1) {
    const [value, depth] = queue[i];
    if (depth > depthLimit) continue;
    if (Array.isArray(value)) {
      for (const item of value) queue.push([item, depth + 1]);
      continue;
    }
    const object = asPlainObject(value);
    if (!object || seen.has(object)) continue;
    seen.add(object);
    out.push(object);
    for (const member of resultMembers) if (member in object) queue.push([object[member], depth + 1]);
  }
  return out;
}

// ---- C. readers over the result objects -----------------------------------------------

const presentOr = (object: PlainObject, ...names: string[]): unknown => {
  for (const name of names) {
    const v = object[name];
    if (v !== undefined && v !== null) return v;
  }
  return undefined;
};

export function findSubmittedTaskId(answer: unknown): string {
  for (const object of collectResultObjects(answer)) {
    const id = presentOr(object, 'task_id', 'taskId', 'id');
    if (nonBlank(id)) return id.trim();
  }
  return '';
}

const taskVideoMembers = [
  'video_url', 'videoUrl', 'url', 'output', 'output_url', 'outputUrl', 'result_url', 'resultUrl', 'download_url',
  'downloadUrl', 'content', 'result',
] as const;

export function findTaskVideoUrl(answer: unknown): string {
  for (const object of collectResultObjects(answer)) {
    const view: PlainObject = {};
    for (const member of taskVideoMembers) if (member in object) view[member] = object[member];
    if (asPlainObject(object.metadata)) view.metadata = object.metadata;
    const url = findVideoUrl(view, 0);
    if (url) return url;
  }
  return '';
}

const terminalStatuses = new Set(['completed', 'done', 'succeeded', 'success', 'failure', 'failed', 'error', 'expired', 'canceled', 'cancelled']);

function statusWord(value: unknown): string {
  if (value === undefined || value === null) return '';
  if (typeof value !== 'string' && typeof value !== 'number' && typeof value !== 'boolean') return '';
  return String(value).trim().toLowerCase();
}

export function findTaskStatus(answer: unknown): string {
  const words: string[] = [];
  for (const object of collectResultObjects(answer)) {
    const word = statusWord(presentOr(object, 'status') ?? object.state);
    if (word) words.push(word);
  }
  return words.find((w) => terminalStatuses.has(w)) ?? words[0] ?? '';
}

function firstTrimmed(answer: unknown, member: string): string | undefined {
  for (const object of collectResultObjects(answer)) {
    const v = object[member];
    if (nonBlank(v)) return v.trim();
  }
  return undefined;
}

export const findReportedResolution = (answer: unknown) => firstTrimmed(answer, 'resolution');
export const findActualModel = (answer: unknown) => firstTrimmed(answer, 'model');

export function findFailureReason(answer: unknown): string {
  for (const object of collectResultObjects(answer)) {
    let reason = '';
    for (const member of ['fail_reason', 'failure_reason', 'error_message', 'message', 'detail', 'error']) {
      const v = object[member];
      if (nonBlank(v)) {
        reason = v.trim().replace(/\s+/g, ' ');
        break;
      }
    }
    if (!reason) continue;
    const code = nonBlank(object.code) ? object.code.trim() : '';
    return code && !reason.toLowerCase().includes(code.toLowerCase()) ? `${reason}（${code}）` : reason;
  }
  return '';
}

// ---- D. recursive readers ------------------------------------------------------------------

const videoUrlOwn = [
  'video_url', 'videoUrl', 'url', 'output', 'output_url', 'outputUrl', 'result_url', 'resultUrl', 'download_url',
  'downloadUrl', 'file_url', 'fileUrl',
] as const;
const videoUrlNested = ['data', 'result', 'results', 'output', 'outputs', 'content', 'metadata', 'video', 'videos', 'media', 'artifacts'] as const;

export function findVideoUrl(value: unknown, depth = 0): string {
  if (depth > 5 || value === null || value === undefined) return '';
  if (typeof value === 'string') {
    const text = value.trim();
    if (/^(https?:\/\/|data:video\/|blob:)/i.test(text)) return text;
    if (text.startsWith('{') || text.startsWith('[')) {
      const parsed = parseJsonText(text);
      return parsed === undefined ? '' : findVideoUrl(parsed, depth + 1);
    }
    return '';
  }
  if (Array.isArray(value)) {
    for (const item of value) {
      const hit = findVideoUrl(item, depth + 1);
      if (hit) return hit;
    }
    return '';
  }
  const object = asPlainObject(value);
  if (!object) return '';
  for (const member of [...videoUrlOwn, ...videoUrlNested]) {
    if (!(member in object)) continue;
    const hit = findVideoUrl(object[member], depth + 1);
    if (hit) return hit;
  }
  return '';
}

const progressMembers = ['progress', 'percent', 'percentage', 'progress_percent', 'progressPercent'] as const;
const progressNested = ['data', 'result', 'output', 'task', 'response', 'metadata'] as const;

function progressNumber(value: unknown): number | undefined {
  if (value === undefined) return undefined;
  if (value === null || value === '') return 0;
  if (typeof value !== 'number' && typeof value !== 'string') return undefined;
  const n = Number(value);
  return Number.isFinite(n) && n >= 0 ? n : undefined;
}

export function findProgress(value: unknown, depth = 0): number | undefined {
  if (depth > 5 || value === null || value === undefined) return undefined;
  if (Array.isArray(value)) {
    for (const item of value) {
      const hit = findProgress(item, depth + 1);
      if (hit !== undefined) return hit;
    }
    return undefined;
  }
  const object = asPlainObject(value);
  if (!object) return undefined;
  for (const member of progressMembers) {
    if (!(member in object)) continue;
    const n = progressNumber(object[member]);
    if (n === undefined) continue;
    const percent = n > 0 && n <= 1 ? n * 100 : n;
    return Math.min(100, Math.max(0, percent));
  }
  for (const member of progressNested) {
    if (!(member in object)) continue;
    const hit = findProgress(object[member], depth + 1);
    if (hit !== undefined) return hit;
  }
  return undefined;
}

const strictTaskId = /^[A-Za-z0-9][A-Za-z0-9._:-]{7,}$/;

export function taskIdFromValue(value: unknown, loose = false): string {
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : '';
  if (typeof value !== 'string') return '';
  const text = value.trim();
  if (!text || /^(https?:\/\/|data:|blob:)/i.test(text)) return '';
  if (text.startsWith('{') || text.startsWith('[')) {
    const parsed = parseJsonText(text);
    return parsed === undefined ? '' : findTaskId(parsed, 0);
  }
  if (loose) return text;
  return strictTaskId.test(text) ? text : '';
}

export function findTaskId(value: unknown, depth = 0): string {
  if (depth > 6 || value === null || value === undefined) return '';
  if (typeof value === 'string' || typeof value === 'number') return taskIdFromValue(value, false);
  if (Array.isArray(value)) {
    for (const item of value) {
      const hit = findTaskId(item, depth + 1);
      if (hit) return hit;
    }
    return '';
  }
  const object = asPlainObject(value);
  if (!object) return '';
  for (const member of ['task_id', 'taskId', 'id']) {
    const hit = taskIdFromValue(object[member], true);
    if (hit) return hit;
  }
  for (const member of ['data', 'task', 'result', 'response', 'metadata']) {
    if (!(member in object)) continue;
    const hit = findTaskId(object[member], depth + 1);
    if (hit) return hit;
  }
  return '';
}

// ---- E. direct readers ----------------------------------------------------------------------

export function toImageUrl(value: string): string {
  return /^(https?:\/\/|data:)/.test(value) ? value : `data:image/png;base64,${value}`;
}

export function extractImageUrls(answer: unknown): string[] {
  const object = asPlainObject(answer);
  if (!object) return [];
  const candidates: unknown[] = [object.url, object.b64_json];
  if (Array.isArray(object.data)) {
    for (const item of object.data) {
      const entry = asPlainObject(item);
      if (entry) candidates.push(entry.url, entry.b64_json);
    }
  }
  return candidates.filter((v): v is string => typeof v === 'string' && v !== '').map(toImageUrl);
}

export function findImageTaskId(answer: unknown): string {
  const object = asPlainObject(answer);
  if (!object) return '';
  const data = asPlainObject(object.data);
  for (const v of [object.task_id, object.taskId, data?.task_id, data?.taskId]) {
    if (v === undefined || v === null) continue;
    return typeof v === 'string' ? v.trim() : '';
  }
  return '';
}

export function findAudioUrl(answer: unknown): string {
  const object = asPlainObject(answer);
  if (!object) return '';
  const item = Array.isArray(object.data) ? object.data[0] : object.data;
  if (typeof item === 'string') return item;
  const itemObject = asPlainObject(item);
  const b64 = nonBlank(object.b64_json) ? object.b64_json : nonBlank(itemObject?.b64_json) ? (itemObject?.b64_json as string) : '';
  if (b64) return `data:audio/mpeg;base64,${b64}`;
  for (const v of [object.url, object.audio_url, object.output, itemObject?.url, itemObject?.audio_url, itemObject?.output]) {
    if (typeof v === 'string' && v) return v;
  }
  return '';
}

export function readMusicTaskStatus(answer: unknown): string {
  const object = asPlainObject(answer);
  if (!object) return '';
  const own = statusWord(object.status);
  if (own) return own;
  return statusWord(asPlainObject(object.data)?.status);
}

export function findCost(answer: unknown): number | string | undefined {
  const object = asPlainObject(answer);
  if (!object) return undefined;
  let cost: unknown;
  for (const v of [object.cost, asPlainObject(object.data)?.cost, asPlainObject(object.usage)?.cost]) {
    if (v !== undefined && v !== null) {
      cost = v;
      break;
    }
  }
  if (typeof cost === 'number' && Number.isFinite(cost)) return cost;
  if (typeof cost === 'string' && cost.trim() !== '' && Number.isFinite(Number(cost))) return cost;
  const points = asPlainObject(object.mivoBilling)?.pointsConsumed;
  const n = typeof points === 'string' && points.trim() === '' ? undefined : toFiniteNumber(points);
  return n === undefined ? undefined : n / 100;
}

export function findCostNumber(answer: unknown): number | undefined {
  const cost = findCost(answer);
  if (cost === undefined) return undefined;
  const n = Number(cost);
  return Number.isFinite(n) ? n : undefined;
}

export function readBilling(answer: unknown): BillingInfo | undefined {
  const object = asPlainObject(answer);
  return object ? (asPlainObject(object.mivoBilling) as BillingInfo | undefined) : undefined;
}
