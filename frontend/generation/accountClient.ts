// STAND-IN: replaced by the account service client (same export names). Only what
// the workspace needs at mount: the token test, the development session and a
// plain request wrapper without the 401 recovery, request ids or points events.
import {
  accountAuthHeaders,
  accountServiceOrigin,
  fixedKeys,
  getAccountToken,
  setAccountId,
  setAccountToken,
} from '../store/storageKeys';

export class CloudApiError extends Error {
  readonly status: number;
  readonly code: string;
  readonly payload?: unknown;
  constructor(init: { message: string; status: number; code?: string; payload?: unknown }) {
    super(init.message);
    this.name = 'CloudApiError';
    this.status = init.status;
    this.code = init.code || 'cloud_api_error';
    if (init.payload !== undefined) this.payload = init.payload;
  }
}

export interface AccountSession {
  token?: string;
  user: { id: string; account?: string; phone?: string; [member: string]: unknown };
  starBalance?: number;
}

const env = (import.meta.env ?? {}) as Record<string, unknown>;

/** A development build: the Vite development server, or a build made with the
 * development flag. Only such a build may ask for a session without sign-in. */
export function isDevelopmentBuild(flags: Record<string, unknown> = env): boolean {
  return flags.DEV === true || flags.VITE_MIVO_DEV_BUILD === '1' || flags.VITE_MIVO_DEV_BUILD === 'true';
}

export function accountServiceUrl(path: string): string {
  const p = path.startsWith('/') ? path : `/${path}`;
  const origin = accountServiceOrigin();
  return origin ? `${origin}${p}` : p;
}

export interface AccountRequestOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: BodyInit | null;
  signal?: AbortSignal;
}

export async function accountRequest<T = unknown>(path: string, options: AccountRequestOptions = {}, label = '云端请求'): Promise<T> {
  const response = await fetch(accountServiceUrl(path), {
    method: options.method ?? 'GET',
    headers: { ...accountAuthHeaders(), ...(options.headers ?? {}) },
    body: options.body,
    signal: options.signal,
  });
  if (!response.ok) {
    const text = await response.text().catch(() => '');
    let payload: unknown;
    try {
      payload = JSON.parse(text);
    } catch {
      payload = undefined;
    }
    throw new CloudApiError({ message: `${label}失败：${response.status} ${response.statusText}.`, status: response.status, payload });
  }
  return (await response.json()) as T;
}

export function hasAccountToken(): boolean {
  return getAccountToken() !== '';
}

export function storeSession(session: AccountSession | null | undefined): void {
  if (!session || typeof session !== 'object') return;
  try {
    if (session.token) setAccountToken(session.token);
    const id = session.user?.id;
    if (id) {
      setAccountId(id);
      const cached = { ok: true, user: session.user, starBalance: Number(session.starBalance ?? 0) || 0 };
      localStorage.setItem(fixedKeys.cachedAccountSession, JSON.stringify(cached));
    }
  } catch {
    /* a refused write loses the cached session only */
  }
}

let currentUserRequest: Promise<AccountSession | null> | null = null;

/** The signed-in user (GET /api/auth/me), stored as the session; null without a
 * token. Concurrent callers share one request. */
export function fetchCurrentUser(): Promise<AccountSession | null> {
  if (!hasAccountToken()) return Promise.resolve(null);
  if (!currentUserRequest) {
    currentUserRequest = accountRequest<AccountSession>('/api/auth/me', {}, '读取用户信息')
      .then((session) => {
        storeSession(session);
        return session;
      })
      .finally(() => {
        currentUserRequest = null;
      });
  }
  return currentUserRequest;
}

/** Development builds only: a session of the local development service. The
 * production build resolves to nothing and sends no request. */
export async function createDevSession(flags: Record<string, unknown> = env): Promise<AccountSession | undefined> {
  if (!isDevelopmentBuild(flags)) return undefined;
  const session = await accountRequest<AccountSession>('/api/auth/dev-session', {}, '创建本地开发会话');
  storeSession(session);
  return session;
}
