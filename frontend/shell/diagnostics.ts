// Diagnostics: the live app-log list for the log viewer, copying it, and the
// diagnostics file that adds the save state and storage settings to it.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { readAppLogs, redactSecrets, subscribeAppLogs, type AppLogEntry } from './appLog';
import { currentStoragePrefix, fixedKeys, outsideKeys } from '../store/storageKeys';
import { getSavePath, type SaveMode } from '../store/storageLocation';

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

const redacted = '[redacted]';
const previewHosts = new Set(['localhost', '127.0.0.1']);

export const diagnosticsFileName = (now: number) => `mivo-ai-studio-diagnostics-${now}.json`;
export const copiedLogText = (logs: readonly AppLogEntry[]) => JSON.stringify(logs, null, 2);
export const latestErrorOf = (logs: readonly AppLogEntry[]) => logs.find((e) => e.level === 'error') ?? null;

function readRaw(key: string): string | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage.getItem(key);
  } catch {
    return null;
  }
}

const secretMember = /^(api_?key|token|authorization|password)$/i;

function collectSecretStrings(value: unknown, into: string[]): void {
  if (!value || typeof value !== 'object') return;
  for (const [key, v] of Object.entries(value as Record<string, unknown>)) {
    if (typeof v === 'string' && secretMember.test(key)) into.push(v);
    else collectSecretStrings(v, into);
  }
}

/** Secrets this app keeps in web storage: the account token, the global and relay API keys. */
export function storedSecretValues(): string[] {
  const found: string[] = [];
  for (const key of [fixedKeys.cloudToken, outsideKeys.globalApiKey]) {
    const v = readRaw(key);
    if (v) found.push(v);
  }
  try {
    collectSecretStrings(JSON.parse(readRaw(outsideKeys.modelRelays) ?? 'null'), found);
  } catch {
    /* unreadable relay settings hold nothing to hide */
  }
  // Very short values would mask ordinary words.
  return [...new Set(found.map((v) => v.trim()).filter((v) => v.length >= 6))].sort((a, b) => b.length - a.length);
}

/** Removes bearer tokens and every known stored secret from a text bound for the user's clipboard or disk. */
export function scrubSecrets(text: string, secrets: readonly string[]): string {
  let out = redactSecrets(text);
  for (const s of secrets) out = out.split(s).join(redacted);
  return out;
}

function scrubEntry(entry: AppLogEntry, secrets: readonly string[]): AppLogEntry {
  const out: AppLogEntry = { ...entry, message: scrubSecrets(entry.message, secrets) };
  if (typeof entry.details === 'string') out.details = scrubSecrets(entry.details, secrets);
  return out;
}

export function buildDiagnosticsReport(
  state: DiagnosticsState,
  logs: readonly AppLogEntry[],
  now: Date,
  savePath: string | null = getSavePath(),
  secrets: readonly string[] = storedSecretValues(),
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
  const secrets = storedSecretValues();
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
    const report = buildDiagnosticsReport(state, logs, now);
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
    exportDiagnosticsFile({ currentProjectId: a.currentProjectId, saveMode: a.saveMode, saveError: a.saveError }, logs, { showToast: a.showToast });
  }, []);

  return { appLogs, latestAppError, copyRecentLogs, exportDiagnostics };
}
