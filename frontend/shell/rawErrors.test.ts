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
    ['The request timed out.', '请求超时，请稍后重试。'],
    ['保存生成的媒体失败：No space left on device (os error 28)', '保存生成的媒体失败：磁盘空间不足，请清理磁盘后重试'],
    ['写入 /root/.local/share/com.mivo.studio/workspace/1/assets/a.png 失败：Permission denied (os error 13)', '写入 「a.png」 失败：没有访问权限，请检查文件或文件夹的权限'],
    ['导出失败：Broken pipe (os error 32)', '导出失败：系统错误（错误码 32）'],
  ])('%s', (raw, sentence) => {
    expect(userFacingMessage(raw)).toBe(sentence);
    expect(readAppLogs().some((e) => e.details === raw || e.details?.includes(raw))).toBe(true);
  });

  it('keeps the app\'s own messages, Chinese or English, and web addresses', () => {
    expect(userFacingMessage('媒体导入失败')).toBe('媒体导入失败');
    expect(userFacingMessage('无法打开 https://cdn.example/a/b.png')).toBe('无法打开 https://cdn.example/a/b.png');
    expect(userFacingMessage('Media import failed')).toBe('Media import failed');
  });
});
