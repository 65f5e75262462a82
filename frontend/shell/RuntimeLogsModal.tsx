// The runtime log viewer: every stored app-log entry, newest first, with copy,
// diagnostics export and clear. Loaded lazily by the workspace.
import { X } from 'lucide-react';
import type { AppLogEntry } from './appLog';

export interface RuntimeLogsModalProps {
  isLight: boolean;
  appLogs: readonly AppLogEntry[];
  latestError: AppLogEntry | null;
  onClose: () => void;
  onCopyLogs: () => void;
  onExportDiagnostics: () => void;
  onClearLogs: () => void;
}

export function runtimeLogsSubtitle(logs: readonly AppLogEntry[], latestError: AppLogEntry | null): string {
  if (!logs.length) return '暂无日志记录';
  return `${logs.length} 条日志，最近错误：${latestError ? latestError.message : '无'}`;
}

export function levelColor(level: string): string {
  if (level === 'error') return '#f87171';
  if (level === 'warn') return '#facc15';
  return '#60a5fa';
}

const timeFormat = new Intl.DateTimeFormat('zh-CN', {
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
});

export const formatLogTime = (timestamp: number) => timeFormat.format(new Date(timestamp));

export default function RuntimeLogsModal(p: RuntimeLogsModalProps) {
  const light = p.isLight;
  const button = `rounded-lg px-3 py-1.5 text-[12px] font-medium transition-colors ${
    light ? 'bg-black/5 text-[#333] hover:bg-black/10' : 'bg-white/8 text-[#ddd] hover:bg-white/15'
  }`;
  return (
    <>
      <div
        data-testid="runtime-logs-backdrop"
        className="absolute inset-0 bg-black/55 backdrop-blur-sm"
        style={{ zIndex: 120 }}
        onClick={p.onClose}
      />
      <div className="pointer-events-none absolute inset-0 flex items-center justify-center" style={{ zIndex: 121 }}>
        <div
          role="dialog"
          aria-label="运行日志"
          data-testid="runtime-logs-modal"
          className={`pointer-events-auto flex flex-col overflow-hidden rounded-2xl border shadow-2xl ${
            light ? 'border-black/10 bg-white text-[#1a1a1a]' : 'border-white/10 bg-[#161616] text-[#e5e5e5]'
          }`}
          style={{ height: 'min(78vh, 760px)', width: 'min(1040px, 88vw)' }}
          onClick={(e) => e.stopPropagation()}
        >
          <div className={`flex shrink-0 items-start justify-between gap-4 border-b px-6 py-4 ${light ? 'border-black/8' : 'border-white/8'}`}>
            <div className="min-w-0">
              <h2 className="text-[16px] font-semibold">运行日志</h2>
              <p data-testid="runtime-logs-subtitle" className="mt-1 truncate text-[12px] opacity-60">
                {runtimeLogsSubtitle(p.appLogs, p.latestError)}
              </p>
            </div>
            <div className="flex shrink-0 items-center gap-2">
              <button type="button" className={button} onClick={p.onCopyLogs}>
                复制日志
              </button>
              <button type="button" className={button} onClick={p.onExportDiagnostics}>
                导出诊断
              </button>
              <button type="button" className={button} onClick={p.onClearLogs}>
                清空
              </button>
              <button
                type="button"
                aria-label="关闭"
                data-testid="runtime-logs-close"
                className={`flex h-8 w-8 items-center justify-center rounded-lg ${light ? 'hover:bg-black/5' : 'hover:bg-white/10'}`}
                onClick={p.onClose}
              >
                <X size={16} />
              </button>
            </div>
          </div>
          <div className="settings-scroll-area flex-1 overflow-y-auto px-6 py-4">
            {p.appLogs.length === 0 ? (
              <div className={`rounded-xl border border-dashed px-4 py-8 text-center text-[13px] opacity-60 ${light ? 'border-black/15' : 'border-white/15'}`}>
                运行时日志会显示在这里。
              </div>
            ) : (
              <div className="flex flex-col gap-3">
                {p.appLogs.map((entry) => (
                  <div
                    key={entry.id}
                    data-testid="runtime-log-entry"
                    className={`rounded-xl border px-4 py-3 ${light ? 'border-black/8 bg-black/[0.02]' : 'border-white/8 bg-white/[0.03]'}`}
                  >
                    <div className="flex items-start justify-between gap-3">
                      <div className="flex min-w-0 items-center gap-2">
                        <span
                          className="shrink-0 rounded-full px-2 py-0.5 text-[11px] font-medium"
                          style={{ color: levelColor(entry.level), backgroundColor: `${levelColor(entry.level)}1f` }}
                        >
                          {entry.category}
                        </span>
                        <span className="min-w-0 break-words text-[13px]">{entry.message}</span>
                      </div>
                      <span className="shrink-0 text-[11px] tabular-nums opacity-50">{formatLogTime(entry.timestamp)}</span>
                    </div>
                    <div className="mt-1 text-[10px] uppercase tracking-[0.2em] opacity-45">{entry.level}</div>
                    {entry.details !== undefined ? (
                      <pre className={`mt-2 whitespace-pre-wrap break-all rounded-lg px-3 py-2 font-mono text-[11px] ${light ? 'bg-black/5' : 'bg-black/30'}`}>
                        {entry.details}
                      </pre>
                    ) : null}
                  </div>
                ))}
              </div>
            )}
          </div>
        </div>
      </div>
    </>
  );
}

// The lazy loader takes the view by its name.
export { RuntimeLogsModal };
