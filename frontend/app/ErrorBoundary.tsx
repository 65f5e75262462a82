import { Component, type ErrorInfo, type ReactNode } from 'react';
import { logError } from '../shell/appLog';
import { readCurrentProjectId, readProjectList } from '../store/projectList';

/** Another stored project to start with when the current one cannot be shown. */
function otherProjectId(): string | null {
  const current = readCurrentProjectId();
  return readProjectList().find((p) => p.id !== current)?.id ?? null;
}

// A project that fails to render would fail again on every restart: start with another.
async function openOtherProject(): Promise<void> {
  const id = otherProjectId();
  if (!id) return;
  try {
    const { startWithProject } = await import('../store/projectFiles');
    await startWithProject(id, readProjectList());
  } catch (error) {
    logError('runtime', 'Failed to switch project from the error screen', error);
  }
  window.location.reload();
}

interface Props {
  children?: ReactNode;
}

interface State {
  hasError: boolean;
  message: string;
  runtimeNotice: string;
}

const domRaceMessages = ["Failed to execute 'removeChild' on 'Node'", 'The node to be removed is not a child of this node'];

export function stringifyRuntimeError(value: unknown): string {
  if (value instanceof Error) return value.message || value.name;
  if (typeof value === 'string') return value;
  try {
    const text = JSON.stringify(value);
    return text === undefined ? 'Unknown runtime error' : text;
  } catch {
    return 'Unknown runtime error';
  }
}

export function shouldIgnoreRuntimeNotice(text: string): boolean {
  const trimmed = (text ?? '').trim();
  if (trimmed === 'Script error.') return true;
  if (domRaceMessages.some((m) => text.includes(m))) return true;
  return /^the resource id \d+ is invalid\.?$/i.test(trimmed);
}

const font = 'system-ui, -apple-system, "Segoe UI", "PingFang SC", "Microsoft YaHei", sans-serif';

export class ErrorBoundary extends Component<Props, State> {
  state: State = { hasError: false, message: '', runtimeNotice: '' };

  onWindowError = (event: ErrorEvent) => {
    const value = event.error ?? event.message;
    const text = stringifyRuntimeError(value);
    const where = { filename: event.filename, lineno: event.lineno, colno: event.colno };
    logError('runtime', 'Unhandled window error', { message: text, ...where });
    console.error('Unhandled window error:', value, where);
    this.showNotice(text);
  };

  onUnhandledRejection = (event: PromiseRejectionEvent) => {
    const text = stringifyRuntimeError(event.reason);
    logError('runtime', 'Unhandled promise rejection', { message: text, reason: text });
    console.error('Unhandled promise rejection:', event.reason);
    this.showNotice(text);
  };

  shouldIgnoreRuntimeNotice(text: string): boolean {
    return shouldIgnoreRuntimeNotice(text);
  }

  static getDerivedStateFromError(error: unknown): Partial<State> | null {
    const message = (error as { message?: unknown } | null)?.message;
    const text = typeof message === 'string' && message ? message : 'Unknown error';
    if (domRaceMessages.some((m) => text.includes(m))) return null;
    return { hasError: true, message: text };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    const message = (error as { message?: unknown } | null)?.message;
    if (!shouldIgnoreRuntimeNotice(typeof message === 'string' ? message : '')) {
      console.error('Root render failed:', error, info);
    }
  }

  componentDidMount() {
    window.addEventListener('error', this.onWindowError);
    window.addEventListener('unhandledrejection', this.onUnhandledRejection);
  }

  componentWillUnmount() {
    window.removeEventListener('error', this.onWindowError);
    window.removeEventListener('unhandledrejection', this.onUnhandledRejection);
  }

  stringifyRuntimeError(value: unknown): string {
    return stringifyRuntimeError(value);
  }

  private showNotice(text: string) {
    if (this.shouldIgnoreRuntimeNotice(text)) return;
    this.setState((s) => (s.hasError ? null : { runtimeNotice: text }));
  }

  render() {
    if (this.state.hasError) {
      return (
        <div
          role="alert"
          data-testid="fatal-error"
          style={{ minHeight: '100vh', display: 'flex', alignItems: 'center', justifyContent: 'center', background: '#0f0f10', color: '#f4f4f5', fontFamily: font, padding: 24, boxSizing: 'border-box' }}
        >
          <div style={{ maxWidth: 560, width: '100%', border: '1px solid #27272a', borderRadius: 12, padding: 24, background: '#18181b' }}>
            <h1 style={{ fontSize: 20, margin: '0 0 12px' }}>应用遇到运行错误</h1>
            <p style={{ margin: '0 0 12px', color: '#a1a1aa', lineHeight: 1.6 }}>界面没有继续渲染。你可以先刷新或重启应用，错误信息已经输出到控制台。</p>
            <pre style={{ whiteSpace: 'pre-wrap', wordBreak: 'break-word', color: '#fda4af', background: '#0f0f10', padding: 12, borderRadius: 8, margin: '0 0 16px' }}>{this.state.message}</pre>
            <div style={{ textAlign: 'right' }}>
              <button type="button" onClick={() => window.location.reload()} style={{ background: '#2563eb', color: '#fff', border: 0, borderRadius: 8, padding: '8px 16px', cursor: 'pointer' }}>
                重新加载
              </button>
              {otherProjectId() ? (
                <button
                  type="button"
                  data-testid="error-open-other-project"
                  onClick={() => void openOtherProject()}
                  style={{ background: '#3f3f46', color: '#fff', border: 0, borderRadius: 8, padding: '8px 16px', cursor: 'pointer', marginLeft: 8 }}
                >
                  打开其他项目
                </button>
              ) : null}
            </div>
          </div>
        </div>
      );
    }
    return (
      <>
        {this.props.children}
        {this.state.runtimeNotice && (
          <div
            role="status"
            data-testid="runtime-notice"
            style={{ position: 'fixed', right: 20, bottom: 20, zIndex: 100000, width: 'min(420px, calc(100vw - 40px))', border: '1px solid rgba(248,113,113,0.45)', background: '#18181b', color: '#f4f4f5', borderRadius: 12, padding: 16, fontFamily: font, boxShadow: '0 10px 30px rgba(0,0,0,0.4)', boxSizing: 'border-box' }}
          >
            <div style={{ fontWeight: 600, marginBottom: 6 }}>运行时错误</div>
            <p style={{ margin: '0 0 8px', color: '#a1a1aa', fontSize: 13, lineHeight: 1.5 }}>应用已阻止白屏，当前错误已记录。请先处理当前操作或刷新应用。</p>
            <pre style={{ whiteSpace: 'pre-wrap', wordBreak: 'break-word', color: '#fda4af', fontSize: 12, margin: '0 0 10px', maxHeight: 160, overflow: 'auto' }}>{this.state.runtimeNotice}</pre>
            <div style={{ textAlign: 'right' }}>
              <button type="button" onClick={() => this.setState({ runtimeNotice: '' })} style={{ background: '#3f3f46', color: '#fff', border: 0, borderRadius: 8, padding: '6px 14px', cursor: 'pointer' }}>
                知道了
              </button>
            </div>
          </div>
        )}
      </>
    );
  }
}
