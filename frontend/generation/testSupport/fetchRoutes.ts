// In-process stand-in for the page's fetch in unit tests of the request flows:
// each request is recorded and answered by the test's handler.
import { vi } from 'vitest';

export interface StubCall {
  method: string;
  url: string;
  /** Path and query of the address. */
  path: string;
  /** Header names in lower case. */
  headers: Record<string, string>;
  body: unknown;
}

export interface StubAnswer {
  status?: number;
  json?: unknown;
  body?: BodyInit | null;
  headers?: Record<string, string>;
}

export type StubHandler = (call: StubCall) => StubAnswer | Response | Promise<StubAnswer | Response>;

function headerRecord(init: HeadersInit | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  new Headers(init ?? {}).forEach((value, key) => {
    out[key] = value;
  });
  return out;
}

async function toResponse(answer: StubAnswer | Response): Promise<Response> {
  if (answer instanceof Response) return answer;
  if (answer.body instanceof Blob) {
    // The test environment's Blob is not the one Response takes: hand over its bytes.
    const type = answer.body.type;
    const bytes = new Uint8Array(await answer.body.arrayBuffer());
    return new Response(bytes, { status: answer.status ?? 200, headers: { ...(type ? { 'Content-Type': type } : {}), ...(answer.headers ?? {}) } });
  }
  const status = answer.status ?? 200;
  if (answer.json !== undefined) {
    return new Response(JSON.stringify(answer.json), {
      status,
      headers: { 'Content-Type': 'application/json', ...(answer.headers ?? {}) },
    });
  }
  return new Response(answer.body ?? null, { status, headers: answer.headers ?? {} });
}

/** Replaces the global fetch; the handler may throw to fail the transport, or
 * never settle to hang until the request's signal fires. */
export function stubFetch(handler: StubHandler): { calls: StubCall[] } {
  const calls: StubCall[] = [];
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    const parsed = new URL(url, 'http://localhost');
    const call: StubCall = {
      method: (init.method ?? 'GET').toUpperCase(),
      url,
      path: parsed.pathname + parsed.search,
      headers: headerRecord(init.headers),
      body: init.body,
    };
    calls.push(call);
    const signal = init.signal;
    if (signal?.aborted) throw signal.reason;
    // Like a real fetch, a request that hangs fails when its signal fires.
    const aborted = new Promise<never>((_, reject) => signal?.addEventListener('abort', () => reject(signal.reason), { once: true }));
    aborted.catch(() => undefined);
    return await toResponse(await Promise.race([handler(call), aborted]));
  });
  return { calls };
}

/** The JSON body of a recorded request. */
export const jsonBody = (call: StubCall): Record<string, unknown> => JSON.parse(String(call.body));

/** The outcome of a call as a value, so fake timers can run before it is read;
 * only one of the two members is set. */
export interface Settled<T> {
  value: T;
  error: Error & { taskId?: string; status?: number; graceMs?: number };
}
export const settle = <T>(promise: Promise<T>): Promise<Settled<T>> =>
  promise.then(
    (value) => ({ value }) as Settled<T>,
    (error: unknown) => ({ error }) as Settled<T>,
  );
