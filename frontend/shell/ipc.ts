// Client of the native bridge (see docs/bridge.md). Placeholder surface: the
// bridge implementation lands with the dispatcher.

export type InvokeArgs = Record<string, unknown>;

/** True when the page runs inside the desktop shell. */
export function isDesktop(): boolean {
  return typeof window !== 'undefined' && !!(window as unknown as { __MIVO_BRIDGE__?: unknown }).__MIVO_BRIDGE__;
}

export const BROWSER_BUILD_ERROR = '当前为浏览器版本，此功能仅在桌面应用中可用';

/** Calls a native command; rejects with the plain error string. */
export async function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const bridge = (window as unknown as { __MIVO_BRIDGE__?: { invoke(c: string, a: InvokeArgs): Promise<T> } }).__MIVO_BRIDGE__;
  if (!bridge) throw BROWSER_BUILD_ERROR;
  return bridge.invoke(cmd, args);
}
