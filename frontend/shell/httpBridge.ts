// A fetch-shaped call over the shell's HTTP client bridge (plugin:http, see
// docs/platform-commands.md): the request body goes as bytes, the answer's body
// streams chunk by chunk, an abort cancels the native transfer.
import { invoke, toBytes } from './ipc';

export interface BridgeRequest {
  method?: string;
  headers?: HeadersInit;
  body?: BodyInit | null;
  signal?: AbortSignal | null;
}

interface BridgeHead {
  status: number;
  statusText?: string;
  url?: string;
  headers?: [string, string][] | Record<string, string>;
}

const refusedPattern = /^url not allowed on the configured scope: (.*)$/;
const schemePattern = /^scheme (\S+) not supported$/;
const cancelledText = 'Request cancelled';

function abortError(signal: AbortSignal | null | undefined): unknown {
  if (signal?.reason !== undefined) return signal.reason;
  try {
    return new DOMException('The operation was aborted.', 'AbortError');
  } catch {
    const error = new Error('The operation was aborted.');
    error.name = 'AbortError';
    return error;
  }
}

/** The bridge's English refusal becomes a sentence the user can act on; a
 * transfer failure becomes the fetch's own TypeError, as in the webview. */
export function bridgeFailure(text: string, requestUrl: string, signal?: AbortSignal | null): unknown {
  if (text === cancelledText || signal?.aborted) return abortError(signal);
  const refused = refusedPattern.exec(text);
  if (refused) {
    return new Error(
      `无法访问 ${refused[1] || requestUrl}：桌面应用只允许连接 https 地址（默认端口）和本机账户服务 http://localhost:8787，请检查 Base URL。`,
    );
  }
  const scheme = schemePattern.exec(text);
  if (scheme) return new Error(`无法访问 ${requestUrl}：不支持 ${scheme[1]} 协议，请使用 https 地址。`);
  if (text.startsWith('error sending request')) return new TypeError(`Load failed: ${text}`);
  return new Error(text);
}

async function requestBytes(init: BridgeRequest, headers: Headers): Promise<Uint8Array | null> {
  if (init.body === undefined || init.body === null) return null;
  if (typeof init.body === 'string') return new TextEncoder().encode(init.body);
  if (init.body instanceof Uint8Array) return init.body;
  if (init.body instanceof ArrayBuffer) return new Uint8Array(init.body);
  if (ArrayBuffer.isView(init.body)) return new Uint8Array(init.body.buffer, init.body.byteOffset, init.body.byteLength);
  // Blob, FormData, URLSearchParams: let the platform serialise it (and name its type).
  const request = new Request('http://localhost/', { method: 'POST', body: init.body });
  const type = request.headers.get('content-type');
  if (type && !headers.has('content-type')) headers.set('content-type', type);
  return new Uint8Array(await request.arrayBuffer());
}

function headerPairs(raw: BridgeHead['headers']): [string, string][] {
  if (!raw) return [];
  return Array.isArray(raw) ? raw : Object.entries(raw);
}

const nullBodyStatus = new Set([101, 103, 204, 205, 304]);

export async function httpBridgeFetch(url: string, init: BridgeRequest = {}): Promise<Response> {
  const { signal } = init;
  if (signal?.aborted) throw abortError(signal);
  const headers = new Headers(init.headers ?? undefined);
  const bytes = await requestBytes(init, headers);
  const clientConfig = { url, method: (init.method ?? 'GET').toUpperCase(), headers: [...headers.entries()] };

  let rid: number;
  try {
    rid = bytes
      ? await invoke<number>('plugin:http|fetch', bytes, { headers: { clientConfig: JSON.stringify(clientConfig) } })
      : await invoke<number>('plugin:http|fetch', { clientConfig });
  } catch (e) {
    throw bridgeFailure(String(e), url, signal);
  }

  let finished = false;
  const onAbort = () => {
    if (!finished) void invoke('plugin:http|fetch_cancel', { rid }).catch(() => undefined);
  };
  signal?.addEventListener('abort', onAbort, { once: true });
  const done = () => {
    finished = true;
    signal?.removeEventListener('abort', onAbort);
  };

  let head: BridgeHead;
  try {
    head = await invoke<BridgeHead>('plugin:http|fetch_send', { rid });
  } catch (e) {
    done();
    throw bridgeFailure(String(e), url, signal);
  }
  if (signal?.aborted) {
    done();
    throw abortError(signal);
  }

  let body: ReadableStream<Uint8Array> | null = null;
  if (nullBodyStatus.has(head.status)) {
    done();
    void invoke('plugin:http|fetch_cancel_body', { rid }).catch(() => undefined);
  } else {
    body = new ReadableStream<Uint8Array>({
      async pull(controller) {
        try {
          const chunk = toBytes(await invoke('plugin:http|fetch_read_body', { rid }));
          if (chunk.byteLength === 0) {
            done();
            controller.close();
          } else {
            controller.enqueue(chunk);
          }
        } catch (e) {
          done();
          controller.error(bridgeFailure(String(e), url, signal));
        }
      },
      cancel() {
        done();
        return invoke('plugin:http|fetch_cancel_body', { rid }).then(
          () => undefined,
          () => undefined,
        );
      },
    });
  }

  const response = new Response(body, {
    status: head.status,
    statusText: head.statusText ?? '',
    headers: headerPairs(head.headers),
  });
  Object.defineProperty(response, 'url', { value: head.url || url });
  return response;
}
