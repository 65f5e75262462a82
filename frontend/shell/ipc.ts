// Client of the native bridge (contract: docs/bridge.md). Every rejection is the
// plain error string, never an Error object.

export type InvokeArgs = Record<string, unknown>;
export type BytesLike = Uint8Array | ArrayBuffer | number[];

export interface InvokeOptions {
  /** Metadata sent with a bytes call (string values). */
  headers?: Record<string, string>;
}

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}
export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => void;

/** What the desktop shell injects into top frames of the app origin. */
export interface NativeBridge {
  invoke(cmd: string, args?: unknown, options?: InvokeOptions): Promise<unknown>;
  onEvent(sink: (event: string, payload: unknown) => void): void;
}

declare global {
  interface Window {
    __MIVO_BRIDGE__?: NativeBridge;
  }
}

export const BROWSER_BUILD_ERROR = '当前为浏览器版本，此功能仅在桌面应用中可用';

function bridge(): NativeBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__MIVO_BRIDGE__;
}

/** True when the page runs inside the desktop shell. */
export function isDesktop(): boolean {
  return !!bridge();
}

/** Turns whatever a rejection carried into the plain error string. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    return (e as { message: string }).message;
  }
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

/** Bytes answers arrive as Uint8Array (binary path) or number[] (JSON form). */
export function toBytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  throw '返回的数据不是字节内容';
}

/**
 * Calls a native command. `args` is a JSON object of camelCase members, or bytes
 * (sent as the raw body, with `options.headers` as metadata).
 */
export async function invoke<T = unknown>(
  cmd: string,
  args: InvokeArgs | BytesLike = {},
  options?: InvokeOptions,
): Promise<T> {
  const b = bridge();
  if (!b) throw BROWSER_BUILD_ERROR;
  try {
    return (await b.invoke(cmd, args, options)) as T;
  } catch (e) {
    throw errorText(e);
  }
}

// ---- events ---------------------------------------------------------------

const handlers = new Map<string, Map<number, EventHandler>>();
let nextHandlerId = 1;
let sinkInstalled: NativeBridge | undefined;

function installSink(b: NativeBridge) {
  if (sinkInstalled === b) return;
  sinkInstalled = b;
  b.onEvent((event, payload) => {
    const byId = handlers.get(event);
    if (!byId) return;
    for (const [id, handler] of [...byId]) {
      try {
        handler({ event, id, payload });
      } catch (e) {
        console.error(`事件 ${event} 的处理出错`, e);
      }
    }
  });
}

/** Listens to a native or page event; the resolved function stops listening. */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const b = bridge();
  if (!b) throw BROWSER_BUILD_ERROR;
  installSink(b);
  const id = nextHandlerId++;
  let byId = handlers.get(event);
  if (!byId) handlers.set(event, (byId = new Map()));
  byId.set(id, handler as EventHandler);
  try {
    await invoke('plugin:event|listen', { event, handler: id });
  } catch (e) {
    byId.delete(id);
    throw e;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    void unlisten(event, id).catch(() => undefined);
  };
}

/** Removes the handler `id` of `event` (the id of its events). */
export async function unlisten(event: string, id: number): Promise<void> {
  const byId = handlers.get(event);
  if (!byId?.delete(id)) return;
  if (byId.size === 0) handlers.delete(event);
  await invoke('plugin:event|unlisten', { event, eventId: id });
}

/** Sends an event to every listener of its name (page and native). */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload: payload ?? null });
}

/** The address under which the page shows a local file (the asset: scheme). */
export function convertFileSrc(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}

// ---- the application's commands ---------------------------------------------

export interface PortableProjectSummary {
  projectName: string;
  snapshotJson: string;
  assetCount: number;
  totalAssetBytes: number;
}

export interface TrimVideoResult {
  outputPath: string;
  sizeBytes: number;
  strategy: string;
}

export interface ExportPortableArgs {
  sourceProjectDir: string;
  targetPath: string;
  projectName: string;
  createdAt: string;
  snapshotJson: string;
}

export interface TrimVideoArgs {
  projectDir: string;
  inputPath: string;
  outputPath: string;
  startSeconds: number;
  endSeconds: number;
}

export const authorizePath = (path: string) => invoke<null>('authorize_path', { path }).then(() => undefined);
export const verifyWritableDirectory = (path: string) =>
  invoke<null>('verify_writable_directory', { path }).then(() => undefined);
/** One version of a project.json on disk (the shell tells versions apart by size and hash alone). */
export interface ProjectFileStamp {
  size: number;
  mtimeMs: number;
  sha256: string;
  /** The page's save stamp of the snapshot this content holds, when the shell's record beside the file gives one. */
  copyStamp?: number;
}

/** The answer of a project.json write: the file as written, and where an outside version was kept. */
export interface ProjectWriteAnswer {
  stamp: ProjectFileStamp;
  outsideCopy?: string;
}

/** Writes project.json from parts (`store/projectFileParts.ts`): a bytes call, its layout in the
 *  headers. The shell checks the file against its own record of its last write (kept across runs). */
export const writeProjectFileParts = (headers: Record<string, string>, body: Uint8Array) =>
  invoke<ProjectWriteAnswer | null>('write_project_file_atomic', body, { headers });
/** The file now; `own`: its content is the app's last write or read of it (null: unknown).
 *  `loaded`: the page has just read it, so its content becomes the app's own. */
export const projectFileStamp = (path: string, loaded = false) =>
  invoke<(ProjectFileStamp & { own?: boolean | null }) | null>('project_file_stamp', { path, loaded });
/** project.json read once by the shell: its stamp with `own` as the first line, then its bytes; null when there is none. */
export const readProjectFileBytes = (path: string) =>
  invoke<unknown>('read_project_file', { path }).then((answer) => (answer === null || answer === undefined ? null : toBytes(answer)));
/** The page holds the content of this size and SHA-256 (read with `readProjectFileBytes`): it becomes the app's own. */
export const holdProjectFile = (path: string, size: number, sha256: string) =>
  invoke<null>('hold_project_file', { path, size, sha256 }).then(() => undefined);
export const exportPortableProjectFolder = (args: ExportPortableArgs) =>
  invoke<PortableProjectSummary>('export_portable_project_folder', { ...args });
export const inspectPortableProjectFolder = (sourcePath: string) =>
  invoke<PortableProjectSummary>('inspect_portable_project_folder', { sourcePath });
export const importPortableProjectFolder = (sourcePath: string, targetProjectDir: string) =>
  invoke<PortableProjectSummary>('import_portable_project_folder', { sourcePath, targetProjectDir });
export const openSaveFolder = (path: string) => invoke<null>('open_save_folder', { path }).then(() => undefined);
export const revealFileInFolder = (path: string) =>
  invoke<null>('reveal_file_in_folder', { path }).then(() => undefined);
export const readExternalFile = (path: string) => invoke<unknown>('read_external_file', { path }).then(toBytes);
export const getModelApiKey = (modelId: string) => invoke<string>('get_model_api_key', { modelId });
export const setModelApiKey = (modelId: string, value: string) =>
  invoke<null>('set_model_api_key', { modelId, value }).then(() => undefined);
export const trimVideo = (args: TrimVideoArgs) => invoke<TrimVideoResult>('trim_video', { ...args });
