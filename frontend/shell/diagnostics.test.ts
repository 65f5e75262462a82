import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logError, logInfo, logWarn, readAppLogs, type AppLogEntry } from './appLog';
import { cacheModelApiKey, clearModelApiKeyCacheForTests } from '../store/modelApiKeys';
import { buildDiagnosticsReport, copyLogs, diagnosticsFileName, exportDiagnosticsFile, latestErrorOf } from './diagnostics';
import { runtimeLogsSubtitle } from './RuntimeLogsModal';

const state = { currentProjectId: 'project-1', saveMode: 'disk' as const, saveError: null };
const entry = (level: AppLogEntry['level'], message: string, timestamp: number, details?: string): AppLogEntry => ({
  id: `log_${timestamp}_abcdef`,
  timestamp,
  level,
  category: 'project-save',
  message,
  ...(details === undefined ? {} : { details }),
});

beforeEach(() => {
  localStorage.clear();
  clearModelApiKeyCacheForTests();
});
afterEach(() => vi.restoreAllMocks());

describe('diagnostics report', () => {
  it('has the members in order, with the save folder state', () => {
    const logs = [entry('error', 'b', 2), entry('info', 'a', 1)];
    const now = new Date(Date.UTC(2026, 7, 14, 4, 27, 8, 156));
    const report = buildDiagnosticsReport(state, logs, now, null, []);
    expect(Object.keys(report)).toEqual([
      'exportedAt',
      'currentProjectId',
      'saveMode',
      'savePath',
      'savePathPresent',
      'saveError',
      'storagePrefix',
      'legacyMigrationMarker',
      'logs',
    ]);
    expect(report).toMatchObject({
      exportedAt: '2026-08-14T04:27:08.156Z',
      currentProjectId: 'project-1',
      saveMode: 'disk',
      savePath: null,
      savePathPresent: false,
      saveError: null,
      storagePrefix: 'mivo_ai_studio',
      legacyMigrationMarker: 'mivo_ai_studio_legacy_migrated_v1',
      logs,
    });
    expect(buildDiagnosticsReport(state, [], now, '/home/u/Mivo', [])).toMatchObject({ savePath: '/home/u/Mivo', savePathPresent: true, logs: [] });
    localStorage.setItem('mivo_ai_studio_cloud_account_id', 'acc7');
    expect(buildDiagnosticsReport(state, [], now, null, []).storagePrefix).toBe('mivo_ai_studio_account_acc7');
  });

  it('carries no stored token or key, wherever it appears', () => {
    const token = 'tok_SESSION_123456';
    const apiKey = 'sk-GLOBAL-abcdef9876';
    localStorage.setItem('mivo_ai_studio_cloud_token', token);
    localStorage.setItem('globalApiKey', apiKey);
    localStorage.setItem('mivoai.desktop-model-relays.v1', JSON.stringify({ m1: { apiBase: 'https://relay.test', apiKey: 'relay-key-555555' } }));
    const logs = [
      entry('error', `request failed for ${token}`, 3, `{"headers": "Bearer abc.def.ghi", "key": "${apiKey}"}`),
      entry('warn', 'relay said relay-key-555555 is invalid', 2),
      entry('info', 'Project recovery snapshot saved', 1),
    ];
    // A relay key typed this session lives only in memory (and the keyring).
    cacheModelApiKey('glm-5', 'sk-SESSION-only-777');
    logs.push(entry('warn', 'relay refused sk-SESSION-only-777', 0));
    const report = buildDiagnosticsReport({ ...state, saveError: `写入失败：${token}` }, logs, new Date(0), null);
    const text = JSON.stringify(report, null, 2);
    for (const secret of [token, apiKey, 'relay-key-555555', 'abc.def.ghi', 'sk-SESSION-only-777']) expect(text).not.toContain(secret);
    expect(report.logs[0].message).toBe('request failed for [redacted]');
    expect(report.logs[2]).toEqual(logs[2]);
    expect(report.saveError).toBe('写入失败：[redacted]');
  });

  it('is exported as a JSON download named after the time', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1_755_000_000_000);
    const downloads: { name: string; blob: Blob }[] = [];
    const toast = vi.fn();
    exportDiagnosticsFile(state, [entry('info', 'a', 1)], { showToast: toast, download: (blob, name) => downloads.push({ blob, name }) });
    expect(toast).toHaveBeenCalledWith('诊断文件已导出');
    expect(downloads[0].name).toMatch(/^mivo-ai-studio-diagnostics-\d+\.json$/);
    expect(downloads[0].blob.type).toBe('application/json');
    const text = await downloads[0].blob.text();
    expect(text).toContain('\n  "exportedAt"');
    expect(JSON.parse(text).logs).toHaveLength(1);
    expect(diagnosticsFileName(1_755_000_000_000)).toBe('mivo-ai-studio-diagnostics-1755000000000.json');
  });

  it('a failing download toasts the failure', () => {
    const toast = vi.fn();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    exportDiagnosticsFile(state, [], {
      showToast: toast,
      download: () => {
        throw new Error('blocked');
      },
    });
    expect(toast).toHaveBeenCalledWith('导出诊断文件失败');
    expect(console.error).toHaveBeenCalledWith('Export diagnostics failed:', expect.any(Error));
  });
});

describe('copying the log', () => {
  it.each([
    ['localhost', '预览模式下请导出诊断文件', false],
    ['127.0.0.1', '预览模式下请导出诊断文件', false],
    ['mivo', '运行日志已复制', true],
  ])('on host %s toasts %s', async (hostname, toast, copied) => {
    const writeText = vi.fn(async () => undefined);
    const showToast = vi.fn();
    await copyLogs([], { hostname, writeText, showToast });
    expect(showToast).toHaveBeenCalledWith(toast);
    expect(writeText.mock.calls).toEqual(copied ? [['[]']] : []);
  });

  it('copies the entries newest first as indented JSON', async () => {
    const writeText = vi.fn(async () => undefined);
    const logs = [entry('warn', 'b', 2), entry('info', 'a', 1)];
    await copyLogs(logs, { hostname: 'mivo', writeText, showToast: vi.fn() });
    expect(writeText).toHaveBeenCalledWith(JSON.stringify(logs, null, 2));
  });

  it('a refused clipboard write toasts and leaves no clipboard-noise entry', async () => {
    const showToast = vi.fn();
    const error = new DOMException("Failed to execute 'writeText' on 'Clipboard': Document is not focused.", 'NotAllowedError');
    // The console capture mirrors console.error into the log as it does at start-up.
    vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => {
      logError('console', args.map(String).join(' '));
    });
    await copyLogs([], { hostname: 'mivo', writeText: () => Promise.reject(error), showToast });
    expect(showToast).toHaveBeenCalledWith('复制运行日志失败');
    expect(readAppLogs()).toEqual([]);
  });
});

describe('log viewer subtitle', () => {
  it('names the newest error, not the newest entry', () => {
    let now = 1000;
    vi.spyOn(Date, 'now').mockImplementation(() => (now += 5));
    logError('runtime', 'old error');
    logError('runtime', 'new error');
    logWarn('runtime', 'newest warning');
    logInfo('general', 'newest info');
    const logs = readAppLogs();
    expect(runtimeLogsSubtitle(logs, latestErrorOf(logs))).toBe('4 条日志，最近错误：new error');
    expect(runtimeLogsSubtitle([entry('info', 'x', 1)], null)).toBe('1 条日志，最近错误：无');
    expect(runtimeLogsSubtitle([], null)).toBe('暂无日志记录');
  });
});
