// The one road to the account and generation service: the request wrapper (auth
// headers, request ids, the one 401 recovery, error sentences, refunds and balance
// refreshes), the session operations with the cached session, and the points
// events the account gate listens to. No token, password or key is ever logged.
import {
  accountAuthHeaders,
  clearAccountSession,
  fixedKeys,
  getAccountToken,
  setAccountId,
  setAccountToken,
} from '../../shell/storageKeys';
import { accountServiceUrl } from '../../shell/accountService';
import { logWarn } from '../../shell/appLog';
import { abortReasonOr, authRequestTimeoutMs, requestTimeoutSignal, summarizeText, toFiniteNumber, toNetworkError } from '../transport/transport';

export interface CloudApiErrorInit {
  message: string;
  status: number;
  code?: string;
  retryAfterMs?: number;
  payload?: unknown;
}

export class CloudApiError extends Error {
  readonly status: number;
  readonly code: string;
  readonly retryAfterMs?: number;
  readonly payload?: unknown;
  constructor(init: CloudApiErrorInit) {
    super(init.message);
    this.name = 'CloudApiError';
    this.status = init.status;
    this.code = init.code || 'cloud_api_error';
    if (typeof init.retryAfterMs === 'number' && Number.isFinite(init.retryAfterMs)) this.retryAfterMs = init.retryAfterMs;
    if (init.payload !== undefined) this.payload = init.payload;
  }
}

export interface AccountUser {
  id: string;
  account?: string;
  phone?: string;
  [member: string]: unknown;
}

export interface AccountSession {
  ok?: boolean;
  token?: string;
  user: AccountUser;
  starBalance?: number;
}

export interface StarTransaction {
  id: string;
  type: string;
  createdAt: string;
  balanceAfter: number;
  stars: number;
  [member: string]: unknown;
}

export interface StarEventDetail {
  requestId?: string;
  points: number;
  balanceAfter?: number;
}

export type SessionProbeResult = 'valid' | 'invalid' | 'unknown';

export const accountEvents = {
  starCharge: 'mivo:star-charge',
  starRefund: 'mivo:star-refund',
  refreshStarBalance: 'mivo:refresh-star-balance',
  saveCurrentProjectNow: 'mivo:save-current-project-now',
  cloudSessionExpired: 'mivo:cloud-session-expired',
  logoutAccount: 'mivo:logout-account',
  openAccountPanel: 'mivo:open-account-panel',
} as const;

const requestIdHeader = 'X-Mivo-Request-Id';

// ---- build kind ---------------------------------------------------------------

function buildFlags(): Record<string, unknown> {
  return (import.meta.env ?? {}) as Record<string, unknown>;
}

/** A development build: the Vite development server, or a build made with the
 * development flag. Only such a build may ask for a session without sign-in. */
export function isDevelopmentBuild(flags: Record<string, unknown> = buildFlags()): boolean {
  return flags.DEV === true || flags.VITE_MIVO_DEV_BUILD === '1' || flags.VITE_MIVO_DEV_BUILD === 'true';
}

// ---- addresses, ids, headers ---------------------------------------------------------


const billableExact = new Set([
  '/api/ai/chat/completions',
  '/api/ai/images/generations',
  '/api/ai/images/edits',
  '/api/ai/audio/speech',
  '/api/ai/voice-clone',
  '/api/ai/suno/submit/music',
]);

export function isBillablePath(path: string): boolean {
  return billableExact.has(path) || path.startsWith('/api/ai/suno/fetch/') || path.startsWith('/api/ai/videos/');
}

export function newAccountRequestId(): string {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  if (c && typeof c.randomUUID === 'function') return `mivo-${c.randomUUID()}`;
  return `mivo-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 12)}`;
}

export function headersToRecord(headers: HeadersInit | null | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  if (!headers) return out;
  if (typeof Headers !== 'undefined' && headers instanceof Headers) {
    headers.forEach((value, name) => {
      out[name] = value;
    });
  } else if (Array.isArray(headers)) {
    for (const [name, value] of headers) out[name] = value;
  } else {
    for (const [name, value] of Object.entries(headers)) if (value !== undefined) out[name] = String(value);
  }
  return out;
}

export function hasHeaderNamed(headers: Record<string, string>, name: string): boolean {
  const wanted = name.toLowerCase();
  return Object.keys(headers).some((key) => key.toLowerCase() === wanted);
}

export interface AccountRequestOptions extends Omit<RequestInit, 'headers'> {
  headers?: HeadersInit;
}

/** Built anew for every attempt: a retry carries a token stored meanwhile, and a
 * request id of the client's own is fresh (the caller's stays as given). */
export function accountRequestHeaders(path: string, options: AccountRequestOptions = {}): Record<string, string> {
  const headers = { ...accountAuthHeaders(), ...headersToRecord(options.headers) };
  const method = (options.method ?? 'GET').toUpperCase();
  if (method !== 'GET' && isBillablePath(path) && !hasHeaderNamed(headers, requestIdHeader)) {
    headers[requestIdHeader] = newAccountRequestId();
  }
  return headers;
}

// ---- window events -------------------------------------------------------------

function dispatch(name: string, detail?: unknown): void {
  if (typeof window === 'undefined') return;
  window.dispatchEvent(detail === undefined ? new Event(name) : new CustomEvent(name, { detail }));
}

export function hasAccountToken(): boolean {
  return getAccountToken() !== '';
}

export function signalSessionExpired(): void {
  if (!hasAccountToken()) return;
  dispatch(accountEvents.saveCurrentProjectNow);
  dispatch(accountEvents.cloudSessionExpired);
}

export function requestBalanceRefresh(): void {
  dispatch(accountEvents.refreshStarBalance);
}

function starDetail(input: { requestId?: unknown; points?: unknown; balanceAfter?: unknown }): StarEventDetail | null {
  const read = toFiniteNumber(input?.points);
  const points = Math.max(0, Math.round(read ?? 0));
  if (points === 0) return null;
  const detail: StarEventDetail = { points };
  if (typeof input.requestId === 'string') detail.requestId = input.requestId;
  const balance = typeof input.balanceAfter === 'number' && Number.isFinite(input.balanceAfter) ? input.balanceAfter : undefined;
  if (balance !== undefined) detail.balanceAfter = balance;
  return detail;
}

export function emitStarCharge(input: { requestId?: string; points?: unknown; balanceAfter?: unknown }): void {
  const detail = starDetail(input);
  if (detail) dispatch(accountEvents.starCharge, detail);
}

export function emitStarRefund(input: { requestId?: string; points?: unknown; balanceAfter?: unknown }): void {
  const detail = starDetail(input);
  if (detail) dispatch(accountEvents.starRefund, detail);
}

const isRecord = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

export function applyResponseRefund(body: unknown): void {
  if (!isRecord(body) || !isRecord(body.mivoRefund)) return;
  const refund = body.mivoRefund;
  emitStarRefund({ points: refund.points, balanceAfter: toFiniteNumber(refund.balanceAfter) });
}

// ---- errors ---------------------------------------------------------------------

function readNumber(value: unknown): number | undefined {
  if (typeof value === 'string' && value.trim() === '') return undefined;
  return toFiniteNumber(value);
}

export async function cloudApiErrorFrom(response: Response, label: string): Promise<CloudApiError> {
  let text: string;
  try {
    text = await response.text();
  } catch {
    text = '';
  }
  let payload: unknown;
  let parsed: boolean;
  try {
    payload = JSON.parse(text);
    parsed = true;
  } catch {
    parsed = false;
  }
  let serverMessage = '';
  let serverCode = '';
  let retryAfterMs: number | undefined;
  let pointsBalance: number | undefined;
  if (parsed) {
    const body = isRecord(payload) ? payload : {};
    const error = body.error;
    const nested = isRecord(error) ? error : {};
    if (typeof nested.message === 'string' && nested.message) serverMessage = nested.message;
    else if (typeof body.message === 'string' && body.message) serverMessage = body.message;
    else if (typeof error === 'string') serverMessage = error;
    if (typeof error === 'string' && error) serverCode = error;
    else if (typeof nested.code === 'string' && nested.code) serverCode = nested.code;
    else if (typeof body.errorCode === 'string') serverCode = body.errorCode;
    retryAfterMs = readNumber(body.retryAfterMs);
    if (retryAfterMs === undefined) retryAfterMs = readNumber(response.headers.get('x-mivo-retry-after-ms') ?? undefined);
    pointsBalance = readNumber(body.pointsBalance);
  } else if (text.trim()) {
    // A proxy's HTML page or a stack trace goes to the log, not into the sentence.
    logWarn('network', `${label}: an answer that is not JSON`, `${response.status} ${response.statusText} ${summarizeText(text).trim()}`);
  }
  const common = { status: response.status, retryAfterMs, payload: parsed ? payload : undefined };
  if (response.status === 402) {
    const balance = pointsBalance === undefined ? '' : ` 当前剩余 ${pointsBalance} 点。`;
    return new CloudApiError({
      ...common,
      message: `${label}失败：星辰点不足，请联系管理员补充点数，到账后刷新重试。${balance}`,
      code: serverCode || 'insufficient_star_balance',
    });
  }
  if (response.status === 401) {
    return new CloudApiError({
      ...common,
      message: '登录已失效，请重新登录后继续。此次任务未提交到模型，也不会扣点。',
      code: serverCode || 'unauthorized',
    });
  }
  // The status in Chinese; the engine's English status text goes to the log only.
  const head = `${label}失败：${response.status} ${statusWord(response.status)}。`;
  if (response.statusText) logWarn('network', `${label} failed`, `${response.status} ${response.statusText}${serverCode ? ` ${serverCode}` : ''}`);
  return new CloudApiError({ ...common, message: serverMessage ? `${head}${serverMessage}` : head, code: serverCode });
}

const statusWords: Readonly<Record<number, string>> = {
  400: '请求无效',
  403: '没有权限',
  404: '服务没有找到请求的内容',
  408: '请求超时，请稍后重试',
  409: '请求冲突',
  413: '请求内容太大',
  415: '请求格式不受支持',
  421: '请求地址不正确',
  429: '请求过于频繁，请稍后再试',
  500: '服务内部出错，请稍后重试',
  502: '服务暂时无法连接上游，请稍后重试',
  503: '服务暂时不可用，请稍后重试',
  504: '服务等待上游超时，请稍后重试',
};

const statusWord = (status: number) => statusWords[status] ?? (status >= 500 ? '服务出错，请稍后重试' : '请求未被接受');

// ---- session probe and development session ------------------------------------

let runningProbe: Promise<SessionProbeResult> | null = null;

async function probeOnce(): Promise<SessionProbeResult> {
  const signal = requestTimeoutSignal(authRequestTimeoutMs);
  try {
    const response = await fetch(accountServiceUrl('/api/auth/me'), { headers: accountAuthHeaders(), cache: 'no-store', signal });
    if (response.status === 401) return 'invalid';
    if (!response.ok) return 'unknown';
    const body = (await response.json()) as { token?: unknown; user?: { id?: unknown } } | null;
    const id = body?.user?.id;
    if (id === undefined || id === null || String(id).trim() === '') return 'unknown';
    if (typeof body?.token === 'string' && body.token) setAccountToken(body.token);
    setAccountId(id);
    return 'valid';
  } catch {
    return 'unknown';
  }
}

export function probeSession(): Promise<SessionProbeResult> {
  if (!hasAccountToken()) return Promise.resolve('invalid');
  runningProbe ??= probeOnce().finally(() => {
    runningProbe = null;
  });
  return runningProbe;
}

export async function tryDevSession(flags: Record<string, unknown> = buildFlags()): Promise<boolean> {
  if (!isDevelopmentBuild(flags)) return false;
  try {
    const response = await fetch(accountServiceUrl('/api/auth/dev-session'), { signal: requestTimeoutSignal(authRequestTimeoutMs) });
    if (!response.ok) return false;
    const body = (await response.json()) as { token?: unknown; user?: { id?: unknown } } | null;
    if (typeof body?.token !== 'string' || !body.token) return false;
    setAccountToken(body.token);
    if (body.user?.id !== undefined && body.user.id !== null) setAccountId(body.user.id);
    return true;
  } catch {
    return false;
  }
}

// ---- the request wrapper -----------------------------------------------------------

function discardBody(response: Response): void {
  try {
    void response.body?.cancel().catch(() => undefined);
  } catch {
    /* already used */
  }
}

/** The parsed JSON answer of an official request. Fails with CloudApiError, or
 * with the platform's network or abort error unchanged (callers map those). */
export async function accountRequest<T = unknown>(path: string, options: AccountRequestOptions = {}, label = '云端请求'): Promise<T> {
  const url = accountServiceUrl(path);
  const send = async () => {
    try {
      return await fetch(url, { ...options, headers: accountRequestHeaders(path, options) });
    } catch (error) {
      throw abortReasonOr(error, options.signal);
    }
  };

  let response = await send();
  let sessionConfirmed = false;
  if (response.status === 401 && !path.startsWith('/api/auth/')) {
    if (isDevelopmentBuild() && (await tryDevSession())) {
      discardBody(response);
      response = await send();
    }
    if (response.status === 401) {
      const probe = await probeSession();
      if (probe === 'valid') {
        sessionConfirmed = true;
        discardBody(response);
        response = await send();
      } else if (probe === 'invalid') {
        signalSessionExpired();
      } else {
        discardBody(response);
        throw new CloudApiError({
          status: 503,
          code: 'session_validation_unavailable',
          message: `${label}暂时无法确认登录状态，请检查网络后重试。账号不会被退出，此次任务未提交，也不会扣点。`,
        });
      }
    }
  }

  if (!response.ok) {
    if (response.status === 401 && sessionConfirmed) {
      discardBody(response);
      throw new CloudApiError({
        status: 401,
        code: 'request_unauthorized',
        message: `${label}暂时未获授权，请重试。账号登录仍然有效，此次任务未提交，也不会扣点。`,
      });
    }
    if (response.status === 402 && isBillablePath(path)) requestBalanceRefresh();
    const failure = await cloudApiErrorFrom(response, label);
    // A failed task is refunded in the failure answer itself.
    applyResponseRefund(failure.payload);
    throw failure;
  }

  // A body that breaks off rejects here with the engine's own transport error,
  // left unwrapped so an official submit can end maybe-submitted.
  let body: T;
  try {
    body = (await response.json()) as T;
  } catch (error) {
    throw abortReasonOr(error, options.signal);
  }
  applyResponseRefund(body);
  if (isBillablePath(path)) requestBalanceRefresh();
  return body;
}

/** Auth calls: their own 60 s time-out, failures as one sentence with the label. */
async function authRequest<T>(path: string, options: AccountRequestOptions, label: string): Promise<T> {
  try {
    return await accountRequest<T>(path, { ...options, signal: options.signal ?? requestTimeoutSignal(authRequestTimeoutMs) }, label);
  } catch (error) {
    throw toNetworkError(error, label);
  }
}

const jsonPost = (body: unknown): AccountRequestOptions => ({
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify(body),
});

// ---- session storage ------------------------------------------------------------

export function storeSession(session: Partial<AccountSession> | null | undefined): void {
  if (!session || typeof session !== 'object') return;
  try {
    if (typeof session.token === 'string' && session.token) setAccountToken(session.token);
    const id = session.user?.id;
    if (id !== undefined && id !== null && String(id).trim() !== '') {
      setAccountId(id);
      const cached = { ok: true, user: session.user, starBalance: Number(session.starBalance ?? 0) || 0 };
      localStorage.setItem(fixedKeys.cachedAccountSession, JSON.stringify(cached));
    }
  } catch {
    /* a refused write loses the cached session only */
  }
}

export function readCachedSession(): AccountSession | null {
  if (!hasAccountToken()) return null;
  try {
    const text = localStorage.getItem(fixedKeys.cachedAccountSession);
    if (!text) return null;
    const parsed = JSON.parse(text) as { user?: AccountUser; starBalance?: unknown } | null;
    const user = parsed?.user;
    if (!isRecord(user) || typeof user.id !== 'string' || !user.id || typeof user.account !== 'string' || !user.account) return null;
    return { ok: true, user, starBalance: Number(parsed?.starBalance ?? 0) || 0 };
  } catch {
    return null;
  }
}

let currentUserRequest: Promise<AccountSession | null> | null = null;

/** The signed-in user (GET /api/auth/me), stored as the session; null without a
 * token. Concurrent callers share one request. */
export function fetchCurrentUser(): Promise<AccountSession | null> {
  if (!hasAccountToken()) return Promise.resolve(null);
  currentUserRequest ??= authRequest<AccountSession>('/api/auth/me', {}, '读取用户信息')
    .then((session) => {
      storeSession(session);
      return session;
    })
    .finally(() => {
      currentUserRequest = null;
    });
  return currentUserRequest;
}

/** Development builds only: a session of the local development service. The
 * production build resolves to nothing and sends no request. */
export async function createDevSession(flags: Record<string, unknown> = buildFlags()): Promise<AccountSession | undefined> {
  if (!isDevelopmentBuild(flags)) return undefined;
  const session = await accountRequest<AccountSession>('/api/auth/dev-session', {}, '创建本地开发会话');
  storeSession(session);
  return session;
}

export async function login(account: string, password: string): Promise<AccountSession> {
  const session = await authRequest<AccountSession>('/api/auth/login', jsonPost({ account, password }), '登录');
  storeSession(session);
  return session;
}

export async function register(account: string, password: string): Promise<AccountSession> {
  const session = await authRequest<AccountSession>('/api/auth/register', jsonPost({ account, password }), '注册');
  storeSession(session);
  return session;
}

export async function requestPasswordReset(account: string): Promise<void> {
  await authRequest('/api/auth/password/reset/request', jsonPost({ account }), '提交密码找回申请');
}

export async function completePasswordReset(account: string, code: string, newPassword: string): Promise<void> {
  await authRequest('/api/auth/password/reset/complete', jsonPost({ account, code, newPassword }), '重置密码');
  clearAccountSession();
}

/** Changes the password. The stored session is NOT cleared here: the gate saves
 * and unmounts the workspace first, then clears it, so no write of the leaving
 * workspace lands under the unscoped prefix. */
export async function changePassword(currentPassword: string, newPassword: string): Promise<void> {
  await authRequest('/api/auth/password/change', jsonPost({ currentPassword, newPassword }), '修改密码');
}

export async function fetchStarBalance(): Promise<number> {
  const answer = await accountRequest<{ starBalance?: unknown }>('/api/stars/balance', {}, '刷新星辰点数');
  return Number(answer?.starBalance ?? 0) || 0;
}

export function transactionLimit(limit: unknown): number {
  const n = typeof limit === 'number' && Number.isFinite(limit) ? Math.trunc(limit) : 100;
  return Math.min(200, Math.max(1, n));
}

export async function fetchStarTransactions(limit = 100): Promise<StarTransaction[]> {
  const answer = await accountRequest<{ items?: unknown }>(`/api/stars/transactions?limit=${transactionLimit(limit)}`, {}, '读取点数记录');
  return Array.isArray(answer?.items) ? (answer.items as StarTransaction[]) : [];
}

export function uploadCloudAsset(projectId: string, file: Blob, fileName: string, signal?: AbortSignal): Promise<{ url?: string }> {
  return accountRequest<{ url?: string }>(
    '/api/beta/assets',
    {
      method: 'POST',
      headers: {
        'Content-Type': file.type || 'application/octet-stream',
        'X-Mivo-Project-Id': projectId,
        'X-Mivo-File-Name': encodeURIComponent(fileName),
      },
      body: file,
      signal,
    },
    '上传云端素材',
  );
}
