// relayFetch inside the desktop shell, against a stub of the HTTP client bridge.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { relayFetch, toNetworkError } from '../generation/transport/transport';

type Calls = { cmd: string; args: unknown; headers?: Record<string, string> }[];
let calls: Calls;
let handlers: Record<string, (args: Record<string, unknown>, headers?: Record<string, string>) => unknown>;

beforeEach(() => {
  calls = [];
  handlers = {};
  Object.defineProperty(window, '__MIVO_BRIDGE__', {
    configurable: true,
    value: {
      invoke: async (cmd: string, args: unknown, options?: { headers?: Record<string, string> }) => {
        calls.push({ cmd, args, headers: options?.headers });
        const handler = handlers[cmd];
        if (!handler) throw `Command ${cmd} not found`;
        return handler(args as Record<string, unknown>, options?.headers);
      },
      onEvent() {},
    },
  });
});

afterEach(() => {
  delete (window as { __MIVO_BRIDGE__?: unknown }).__MIVO_BRIDGE__;
});

const enc = (s: string) => new TextEncoder().encode(s);

describe('relayFetch through the bridge', () => {
  it('sends the body as bytes with the config in the headers and streams the answer', async () => {
    const chunks = [enc('{"a":'), enc('1}'), new Uint8Array()];
    handlers['plugin:http|fetch'] = () => 5;
    handlers['plugin:http|fetch_send'] = () => ({ status: 201, statusText: 'Created', url: 'https://r.test/v1/x', headers: [['content-type', 'application/json']] });
    handlers['plugin:http|fetch_read_body'] = () => chunks.shift();
    const response = await relayFetch('https://r.test/v1/x', { method: 'post', headers: { Authorization: 'Bearer k', 'Idempotency-Key': 'op-1' }, body: '{"q":1}' });
    expect([response.status, response.statusText, response.url, response.headers.get('content-type')]).toEqual([201, 'Created', 'https://r.test/v1/x', 'application/json']);
    await expect(response.json()).resolves.toEqual({ a: 1 });
    const first = calls[0];
    expect(first.cmd).toBe('plugin:http|fetch');
    expect(new TextDecoder().decode(first.args as Uint8Array)).toBe('{"q":1}');
    expect(JSON.parse(first.headers!.clientConfig)).toEqual({
      url: 'https://r.test/v1/x',
      method: 'POST',
      headers: [['authorization', 'Bearer k'], ['idempotency-key', 'op-1']],
    });
    expect(calls.filter((c) => c.cmd === 'plugin:http|fetch_read_body')).toHaveLength(3);
  });

  it('an abort while the body streams cancels the transfer and rejects with the abort', async () => {
    let pendingRead: ((v: unknown) => void) | undefined;
    let failRead: ((e: unknown) => void) | undefined;
    handlers['plugin:http|fetch'] = () => 9;
    handlers['plugin:http|fetch_send'] = () => ({ status: 200, headers: [] });
    handlers['plugin:http|fetch_read_body'] = () =>
      new Promise((resolve, reject) => {
        pendingRead = resolve;
        failRead = reject;
      });
    handlers['plugin:http|fetch_cancel'] = () => {
      failRead?.('Request cancelled');
      return null;
    };
    const controller = new AbortController();
    const response = await relayFetch('https://r.test/x', { signal: controller.signal });
    const body = response.text();
    await new Promise((r) => setTimeout(r, 0));
    controller.abort();
    const error = await body.catch((e) => e);
    expect(toNetworkError(error, '图像生成').message).toBe('图像生成已取消。');
    expect(calls.map((c) => c.cmd)).toContain('plugin:http|fetch_cancel');
    expect(calls.find((c) => c.cmd === 'plugin:http|fetch_cancel')?.args).toEqual({ rid: 9 });
    void pendingRead;
  });

  it.each([
    [
      'url not allowed on the configured scope: http://localhost:9999/v1/models',
      '无法访问 http://localhost:9999/v1/models：桌面应用只允许连接 https 地址（默认端口）和本机账户服务 http://localhost:8787，请检查 Base URL。',
    ],
    ['scheme ftp not supported', '无法访问 http://localhost:9999/v1/models：不支持 ftp 协议，请使用 https 地址。'],
  ])('the refusal %s becomes a Chinese sentence', async (refusal, message) => {
    handlers['plugin:http|fetch'] = () => {
      throw refusal;
    };
    const error = (await relayFetch('http://localhost:9999/v1/models').catch((e) => e)) as Error;
    expect(error.message).toBe(message);
    expect(toNetworkError(error, '获取模型列表')).toBe(error);
  });

  it('a transfer failure reads as the engine transport error', async () => {
    handlers['plugin:http|fetch'] = () => 1;
    handlers['plugin:http|fetch_send'] = () => {
      throw 'error sending request for url (https://r.test/x): Connection refused';
    };
    const error = await relayFetch('https://r.test/x').catch((e) => e);
    expect(error).toBeInstanceOf(TypeError);
    expect(toNetworkError(error, '图像生成').message).toBe('图像生成失败：网络或中转连接中断，请检查 API 地址、网络状态或稍后重试。');
  });
});
