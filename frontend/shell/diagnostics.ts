// Diagnostics: the live app-log list for the log viewer, copying it, and the
// diagnostics file that adds the save state and storage settings to it.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { readAppLogs, subscribeAppLogs, type AppLogEntry } from './appLog';
import { knownSecretValues, scrubSecrets } from './secrets';
import { currentStoragePrefix, fixedKeys, type SaveMode } from './storageKeys';

export interface DiagnosticsReport {
  exportedAt: string;
  currentProjectId: string;
  saveMode: SaveMode;
  savePath: string | null;
  savePathPresent: boolean;
  saveError: string | null;
  storagePrefix: string;
  legacyMigrationMarker: string;
  logs: AppLogEntry[];
}

export interface DiagnosticsState {
  currentProjectId: string;
  saveMode: SaveMode;
  saveError: string | null;
}

const previewHosts = new Set(['localhost', '127.0.0.1']);

export const diagnosticsFileName = (now: number) => `mivo-ai-studio-diagnostics-${now}.json`;
export const copiedLogText = (logs: readonly AppLogEntry[]) => JSON.stringify(logs, null, 2);
export const latestErrorOf = (logs: readonly AppLogEntry[]) => logs.find((e) => e.level === 'error') ?? null;

function scrubEntry(entry: AppLogEntry, secrets: readonly string[]): AppLogEntry {
  const out: AppLogEntry = { ...entry, message: scrubSecrets(entry.message, secrets) };
  if (typeof entry.details === 'string') out.details = scrubSecrets(entry.details, secrets);
  return out;
}

export function buildDiagnosticsReport(
  state: DiagnosticsState,
  logs: readonly AppLogEntry[],
  now: Date,
  savePath: string | null,
  secrets: readonly string[] = knownSecretValues(),
): DiagnosticsReport {
  const path = savePath ?? null;
  return {
    exportedAt: now.toISOString(),
    currentProjectId: state.currentProjectId,
    saveMode: state.saveMode,
    savePath: path,
    savePathPresent: typeof path === 'string' && path.length > 0,
    saveError: state.saveError == null ? null : scrubSecrets(state.saveError, secrets),
    storagePrefix: currentStoragePrefix(),
    legacyMigrationMarker: fixedKeys.legacyMigrated,
    logs: logs.map((e) => scrubEntry(e, secrets)),
  };
}

export interface CopyLogsDeps {
  hostname: string;
  writeText: ((text: string) => Promise<void>) | undefined;
  showToast: (text: string) => void;
}

export async function copyLogs(logs: readonly AppLogEntry[], deps: CopyLogsDeps): Promise<void> {
  const secrets = knownSecretValues();
  const text = copiedLogText(logs.map((e) => scrubEntry(e, secrets)));
  if (previewHosts.has(deps.hostname)) {
    deps.showToast('预览模式下请导出诊断文件');
    return;
  }
  try {
    if (!deps.writeText) throw new Error('Clipboard API is unavailable');
    await deps.writeText(text);
    deps.showToast('运行日志已复制');
  } catch (error) {
    console.error('Copy logs failed:', error);
    deps.showToast('复制运行日志失败');
  }
}

export interface ExportDiagnosticsDeps {
  showToast: (text: string) => void;
  /** Offers the file as a page download; the default uses a link to an object URL. */
  download?: (blob: Blob, fileName: string) => void;
  /** The project folder for the report; the shell does not read the storage settings. */
  readSavePath?: () => string | null;
}

function downloadBlob(blob: Blob, fileName: string): void {
  const url = URL.createObjectURL(blob);
  try {
    const link = document.createElement('a');
    link.href = url;
    link.download = fileName;
    link.click();
  } finally {
    URL.revokeObjectURL(url);
  }
}

export function exportDiagnosticsFile(state: DiagnosticsState, logs: readonly AppLogEntry[], deps: ExportDiagnosticsDeps): void {
  try {
    const now = new Date();
    const report = buildDiagnosticsReport(state, logs, now, deps.readSavePath?.() ?? null);
    const blob = new Blob([JSON.stringify(report, null, 2)], { type: 'application/json' });
    (deps.download ?? downloadBlob)(blob, diagnosticsFileName(now.getTime()));
    deps.showToast('诊断文件已导出');
  } catch (error) {
    console.error('Export diagnostics failed:', error);
    deps.showToast('导出诊断文件失败');
  }
}

export interface UseDiagnosticsArgs extends DiagnosticsState {
  showToast: (text: string) => void;
  readSavePath: () => string | null;
}

export function useDiagnostics(args: UseDiagnosticsArgs) {
  const [appLogs, setAppLogs] = useState<AppLogEntry[]>(() => readAppLogs());
  useEffect(() => {
    setAppLogs(readAppLogs());
    return subscribeAppLogs(() => setAppLogs(readAppLogs()));
  }, []);
  const latestAppError = useMemo(() => latestErrorOf(appLogs), [appLogs]);

  const latest = useRef({ args, appLogs });
  latest.current = { args, appLogs };

  const copyRecentLogs = useCallback(
    () =>
      copyLogs(latest.current.appLogs, {
        hostname: typeof location === 'undefined' ? '' : location.hostname,
        writeText: typeof navigator !== 'undefined' && navigator.clipboard ? (t) => navigator.clipboard.writeText(t) : undefined,
        showToast: latest.current.args.showToast,
      }),
    [],
  );
  const exportDiagnostics = useCallback(() => {
    const { args: a, appLogs: logs } = latest.current;
    exportDiagnosticsFile({ currentProjectId: a.currentProjectId, saveMode: a.saveMode, saveError: a.saveError }, logs, { showToast: a.showToast, readSavePath: a.readSavePath });
  }, []);

  return { appLogs, latestAppError, copyRecentLogs, exportDiagnostics };
}
