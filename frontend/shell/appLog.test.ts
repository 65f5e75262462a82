import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  appendAppLog,
  appLogsUpdatedEvent,
  captureConsole,
  formatLogValue,
  logError,
  logInfo,
  maxLogDetailsChars,
  readAppLogs,
} from './appLog';
import { cacheModelApiKey, clearModelApiKeyCacheForTests } from '../store/modelApiKeys';

const key = 'mivo_ai_studio_app_logs';
const stored = () => JSON.parse(localStorage.getItem(key) ?? '[]') as { message: string; details?: string }[];

beforeEach(() => localStorage.clear());

describe('app log', () => {
  it('keeps the newest 250 entries with log_<ms>_<rand6> ids', () => {
    for (let i = 0; i < 251; i += 1) logInfo('general', `m${i}`);
    const entries = stored();
    expect(entries).toHaveLength(250);
    expect(entries[0].message).toBe('m1');
    expect(readAppLogs()[0].id).toMatch(/^log_\d+_[0-9a-z]{1,6}$/);
  });

  it('drops clipboard noise without an event and hides stored noise', () => {
    const listener = vi.fn();
    window.addEventListener(appLogsUpdatedEvent, listener);
    expect(logError('console', "x Failed to execute 'writeText' on 'Clipboard': denied")).toBeUndefined();
    expect(listener).not.toHaveBeenCalled();
    localStorage.setItem(key, JSON.stringify([{ id: 'a', timestamp: 1, level: 'error', category: 'c', message: "Failed to execute 'writeText' on 'Clipboard'" }, { id: 'b', timestamp: 2, level: 'info', message: 'no category' }]));
    expect(readAppLogs()).toEqual([]);
    window.removeEventListener(appLogsUpdatedEvent, listener);
  });

  it('returns the entry and stores nothing when storage is full', () => {
    logInfo('general', 'before');
    const listener = vi.fn();
    window.addEventListener(appLogsUpdatedEvent, listener);
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(logInfo('general', 'after')?.message).toBe('after');
    spy.mockRestore();
    expect(stored().map((e) => e.message)).toEqual(['before']);
    expect(listener).not.toHaveBeenCalled();
    window.removeEventListener(appLogsUpdatedEvent, listener);
  });

  it('reads a non-list value as an empty log', () => {
    localStorage.setItem(key, '{"a":1}');
    expect(readAppLogs()).toEqual([]);
  });

  it.each([
    ['an error', Object.assign(new TypeError('bad'), { stack: 'at x' }), 'TypeError: bad\nat x'],
    ['a string', 'plain', 'plain'],
    ['an object', { a: 1 }, '{\n  "a": 1\n}'],
    ['a function', () => 1, undefined],
    ['secret members', { apiKey: 'sk-1', nested: { Authorization: 'Bearer abc', password: 'p' } }, '{\n  "apiKey": "[redacted]",\n  "nested": {\n    "Authorization": "[redacted]",\n    "password": "[redacted]"\n  }\n}'],
    ['a bearer text', 'header Bearer abc.def-123 sent', 'header Bearer [redacted] sent'],
  ])('formats %s', (_label, value, expected) => expect(formatLogValue(value)).toBe(expected));

  it('writes no known secret: the stored token, relay keys, or a key typed this session', () => {
    localStorage.setItem('mivo_ai_studio_cloud_token', 'tok_SESSION_123456');
    localStorage.setItem('mivoai.desktop-model-relays.v1', JSON.stringify({ m1: { apiBase: 'https://relay.test', apiKey: 'relay-key-555555' } }));
    cacheModelApiKey('glm-5', 'sk-SESSION-only-777');
    logError('general', 'relay refused sk-SESSION-only-777 for tok_SESSION_123456', new Error('key relay-key-555555 is invalid'));
    const [entry] = stored();
    expect(entry.message).toBe('relay refused [redacted] for [redacted]');
    expect(entry.details).toMatch(/^Error: key \[redacted\] is invalid/);
    clearModelApiKeyCacheForTests();
  });

  it('caps long details', () => {
    const entry = appendAppLog('info', 'general', 'big', 'x'.repeat(maxLogDetailsChars * 3));
    expect(entry!.details!.length).toBeLessThan(maxLogDetailsChars + 100);
  });

  it('mirrors console error, warn and info only', () => {
    const quiet = ['error', 'warn', 'info', 'log'].map((m) => vi.spyOn(console, m as 'log').mockImplementation(() => undefined));
    captureConsole();
    const err = new Error('boom');
    err.stack = 'stack-line';
    console.error(err);
    console.info('hello', { a: 1 });
    console.log('not mirrored');
    const messages = stored().map((e) => e.message);
    expect(messages).toEqual(['Error: boom\nstack-line', 'hello {\n  "a": 1\n}']);
    quiet.forEach((s) => s.mockRestore());
  });
});
