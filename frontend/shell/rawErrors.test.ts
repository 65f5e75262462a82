import { describe, expect, it } from 'vitest';
import { readAppLogs } from './appLog';
import { userFacingMessage } from './rawErrors';

describe('raw engine errors become Chinese sentences', () => {
  it.each([
    ['Load failed', '网络请求失败：无法连接到服务，请检查网络后重试。'],
    ['TypeError: Failed to fetch', '网络请求失败：无法连接到服务，请检查网络后重试。'],
    ['The operation was aborted.', '请求已中断，请重试。'],
    ["JSON.parse: unexpected character at line 1", '服务返回的内容无法识别，请稍后重试。'],
    ["undefined is not an object (evaluating 'a.b')", '操作未能完成，请重试；详情已写入运行日志。'],
  ])('%s', (raw, sentence) => {
    expect(userFacingMessage(raw)).toBe(sentence);
    expect(readAppLogs().some((e) => e.details === raw || e.details?.includes(raw))).toBe(true);
  });

  it('keeps the app\'s own messages, Chinese or English', () => {
    expect(userFacingMessage('媒体导入失败')).toBe('媒体导入失败');
    expect(userFacingMessage('Media import failed')).toBe('Media import failed');
  });
});
