// The app log: the newest 250 entries under the scoped key `app_logs`, and the
// console mirror. Storage failures never reach callers.
import { scopedStorageKey, scopedKeyNames } from './storageKeys';
import { redacted, redactSecrets, scrubSecrets } from './secrets';

export type AppLogLevel = 'info' | 'warn' | 'error';
export type AppLogCategory =
  | 'console'
  | 'runtime'
  | 'project-save'
  | 'asset-library'
  | 'general'
  | 'drag-import'
  | 'node-create'
  | 'node-delete';

export interface AppLogEntry {
  id: string;
  timestamp: number;
  level: AppLogLevel;
  category: AppLogCategory | string;
  message: string;
  details?: string;
}

export const appLogsKey = scopedKeyNames.appLogs;
export const maxAppLogEntries = 250;
export const appLogsUpdatedEvent = 'mivo-ai-studio:app-logs-updated';
/** Longest stored `details`, so the log cannot crowd out the recovery copies. */
export const maxLogDetailsChars = 16 * 1024;

const secretMembers = new Set(['authorization', 'apikey', 'api_key', 'token', 'password', 'passwordhash']);
export { redactSecrets };

function jsonText(value: unknown): string | undefined {
  const seen = new WeakSet<object>();
  return JSON.stringify(
    value,
    (key, v: unknown) => {
      if (key && secretMembers.has(key.toLowerCase()) && v !== undefined && v !== null && v !== '') return redacted;
      if (typeof v === 'object' && v !== null) {
        if (seen.has(v)) return '[Circular]';
        seen.add(v);
      }
      if (typeof v === 'bigint') return v.toString();
      return v;
    },
    2,
  );
}

/** Text form of a value for the log; undefined when it has none. */
export function formatLogValue(value: unknown): string | undefined {
  let text: string | undefined;
  if (value instanceof Error) {
    text = `${value.name}: ${value.message}${value.stack ? `\n${value.stack}` : ''}`;
  } else if (typeof value === 'string') {
    text = value;
  } else {
    try {
      text = jsonText(value);
    } catch {
      text = String(value);
    }
  }
  return text === undefined ? undefined : redactSecrets(text);
}

export function isClipboardNoise(message: string): boolean {
  return typeof message === 'string' && message.includes("Failed to execute 'writeText' on 'Clipboard'");
}

function isEntry(v: unknown): v is AppLogEntry {
  if (!v || typeof v !== 'object') return false;
  const e = v as Record<string, unknown>;
  return (
    typeof e.id === 'string' &&
    typeof e.timestamp === 'number' &&
    typeof e.level === 'string' &&
    typeof e.category === 'string' &&
    typeof e.message === 'string' &&
    !isClipboardNoise(e.message)
  );
}

function readStored(): AppLogEntry[] {
  try {
    const raw = localStorage.getItem(scopedStorageKey(appLogsKey));
    if (!raw) return [];
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed.filter(isEntry) : [];
  } catch {
    return [];
  }
}

function store(entries: AppLogEntry[]): void {
  try {
    localStorage.setItem(scopedStorageKey(appLogsKey), JSON.stringify(entries));
  } catch {
    return;
  }
  try {
    window.dispatchEvent(new CustomEvent(appLogsUpdatedEvent));
  } catch {
    /* no window */
  }
}

export function newLogId(now = Date.now()): string {
  return `log_${now}_${Math.random().toString(36).slice(2, 8)}`;
}

function capDetails(text: string): string {
  if (text.length <= maxLogDetailsChars) return text;
  return `${text.slice(0, maxLogDetailsChars)}\n…[truncated ${text.length - maxLogDetailsChars} chars]`;
}

export function appendAppLog(
  level: AppLogLevel,
  category: AppLogCategory | string,
  message: string,
  details?: unknown,
): AppLogEntry | undefined {
  if (isClipboardNoise(message)) return undefined;
  const id = newLogId();
  const entry: AppLogEntry = { id, timestamp: Date.now(), level, category, message: scrubSecrets(String(message)) };
  if (details !== undefined) {
    const text = formatLogValue(details);
    if (text !== undefined) entry.details = capDetails(scrubSecrets(text));
  }
  const entries = readStored();
  entries.push(entry);
  store(entries.slice(-maxAppLogEntries));
  return entry;
}

export const logInfo = (category: AppLogCategory | string, message: string, details?: unknown) =>
  appendAppLog('info', category, message, details);
export const logWarn = (category: AppLogCategory | string, message: string, details?: unknown) =>
  appendAppLog('warn', category, message, details);
export const logError = (category: AppLogCategory | string, message: string, details?: unknown) =>
  appendAppLog('error', category, message, details);

/** Stored entries, newest first (stable for equal timestamps). */
export function readAppLogs(): AppLogEntry[] {
  return readStored()
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => b.entry.timestamp - a.entry.timestamp || a.index - b.index)
    .map(({ entry }) => entry);
}

export function clearAppLogs(): void {
  store([]);
}

export function subscribeAppLogs(listener: () => void): () => void {
  const handler = () => listener();
  window.addEventListener(appLogsUpdatedEvent, handler);
  return () => window.removeEventListener(appLogsUpdatedEvent, handler);
}

let consoleCaptured = false;

export function captureConsole(): void {
  if (consoleCaptured || typeof window === 'undefined') return;
  consoleCaptured = true;
  const levels: [keyof Pick<Console, 'error' | 'warn' | 'info'>, AppLogLevel][] = [
    ['error', 'error'],
    ['warn', 'warn'],
    ['info', 'info'],
  ];
  for (const [method, level] of levels) {
    const original = console[method].bind(console);
    console[method] = (...args: unknown[]) => {
      try {
        appendAppLog(level, 'console', args.map((a) => formatLogValue(a) ?? '').join(' '));
      } catch {
        /* the log never breaks the console */
      }
      original(...args);
    };
  }
}
