// In-memory desktop bridge for Vitest: the stand-in's fake file system behind
// window.__MIVO_BRIDGE__, with recorded calls, scripted dialogs and failures.
import { posix } from 'node:path';
import { resetProjectFoldersForTests } from '../projectFiles';
// @ts-expect-error plain ESM helper shared with the Playwright stand-in
import { assembleProjectParts, FakeFs, FAKE_APP_DATA, FAKE_DOWNLOADS, projectFileStateIn, readProjectFileIn, writeProjectFileIn } from '../../e2e/support/standin-bridge.mjs';

export const appData = FAKE_APP_DATA as string;
export const downloads = FAKE_DOWNLOADS as string;
export const localRoot = `${appData}/workspace`;

export interface FakeBridge {
  fs: { read(p: string): Uint8Array; readText(p: string): string; write(p: string, d: string | Uint8Array): void; exists(p: string): boolean; mkdir(p: string): void; rename(from: string, to: string): void; remove(p: string, recursive?: boolean): void };
  calls: { cmd: string; args: Record<string, unknown> }[];
  dialogs: unknown[];
  fail(cmd: string, text: string, match?: (args: Record<string, unknown>) => boolean): void;
  emit(event: string, payload?: unknown): void;
  readonly closed: boolean;
  clearFailures(): void;
  uninstall(): void;
}

// The argument fields the stand-in's commands read; each command gets those its caller sends.
interface CommandArgs {
  path: string;
  content: string;
  loaded?: boolean;
  sha256?: string;
  oldPath: string;
  newPath: string;
  directory: string;
  handler: unknown;
  options?: { baseDir?: string; oldPathBaseDir?: string; newPathBaseDir?: string };
}

type SentParts = { content: string; keep(): void };

export function installFakeBridge(): FakeBridge {
  resetProjectFoldersForTests();
  const fs = new FakeFs({});
  fs.mkdir(appData);
  fs.mkdir(downloads);
  const calls: FakeBridge['calls'] = [];
  const dialogs: unknown[] = [];
  const failures: { cmd: string; text: string; match?: (a: Record<string, unknown>) => boolean }[] = [];
  const authorized: string[] = [];
  const written = new Map<string, string>();
  const keptParts = new Map<string, unknown>();
  let sink: ((event: string, payload: unknown) => void) | null = null;
  let closed = false;
  const base = (path: string, options: { baseDir?: string } | undefined) =>
    options?.baseDir ? posix.join(options.baseDir === 'AppLocalData' ? appData : downloads, path) : path;
  const commands: Record<string, (a: CommandArgs, body?: Uint8Array, parts?: SentParts) => unknown> = {
    authorize_path: ({ path }) => (authorized.push(path), null),
    verify_writable_directory: ({ path }) => {
      if (!fs.isDir(path)) throw '所选位置不是文件夹';
      authorized.push(path);
      return null;
    },
    write_project_file_atomic: (args, _body, parts) => {
      const { path, content } = args;
      if (posix.basename(path) !== 'project.json') throw '只能安全写入 project.json';
      if (!authorized.some((d) => path.startsWith(`${d}/`))) throw '工程文件路径未获得写入授权';
      const parsed = JSON.parse(content);
      if (!Array.isArray(parsed.nodes) || !Array.isArray(parsed.edges)) throw '工程快照缺少有效的节点或连线数据';
      if ((args as { folder?: string }).folder === 'existing' && !fs.isDir(posix.dirname(path))) throw `项目文件夹已不在原处：${posix.dirname(path)} (mivo error folder-gone)`;
      const answer = writeProjectFileIn(fs, written, path, content);
      parts?.keep();
      return answer;
    },
    project_file_stamp: ({ path, loaded }) => {
      if (!authorized.some((d) => path.startsWith(`${d}/`))) throw '工程文件路径未获得写入授权';
      return projectFileStateIn(fs, written, path, loaded === true);
    },
    read_project_file: ({ path }) => {
      if (!authorized.some((d) => path.startsWith(`${d}/`))) throw '工程文件路径未获得写入授权';
      const bytes = readProjectFileIn(fs, written, path) as Uint8Array | null;
      return bytes && new Uint8Array(bytes);
    },
    hold_project_file: ({ path, sha256 }) => {
      if (!authorized.some((d) => path.startsWith(`${d}/`))) throw '工程文件路径未获得写入授权';
      written.set(path, sha256 as string);
      return null;
    },
    'plugin:fs|exists': ({ path, options }) => fs.exists(base(path, options)),
    'plugin:fs|mkdir': ({ path, options }) => (fs.mkdir(base(path, options), true), null),
    'plugin:fs|read_text_file': ({ path, options }) => fs.readText(base(path, options)),
    'plugin:fs|read_file': ({ path, options }) => new Uint8Array(fs.read(base(path, options))),
    'plugin:fs|write_file': ({ path, options }, body) => {
      const opts = JSON.parse((options as string | undefined) ?? '{}') as { baseDir?: string; append?: boolean };
      const target = base(path, opts);
      const data = body ?? new Uint8Array();
      fs.write(target, opts.append && fs.exists(target) ? new Uint8Array([...fs.read(target), ...data]) : data);
      return null;
    },
    'plugin:fs|remove': ({ path, options }) => (fs.remove(base(path, options), true), null),
    'plugin:fs|rename': ({ oldPath, newPath, options }) => (fs.rename(base(oldPath, { baseDir: options?.oldPathBaseDir }), base(newPath, { baseDir: options?.newPathBaseDir })), null),
    'plugin:path|resolve_directory': ({ directory }) => (directory === 'AppLocalData' ? appData : downloads),
    'plugin:event|listen': ({ handler }) => handler,
    'plugin:event|unlisten': () => null,
    'plugin:window|destroy': () => ((closed = true), null),
    'plugin:dialog|open': () => (dialogs.length ? dialogs.shift() : null),
    'plugin:dialog|save': () => (dialogs.length ? dialogs.shift() : null),
  };
  const bridge = {
    async invoke(cmd: string, args?: unknown, options?: { headers?: Record<string, string> }) {
      const isBytes = ArrayBuffer.isView(args);
      const json = (isBytes ? options?.headers ?? {} : args ?? {}) as Record<string, unknown>;
      calls.push({ cmd, args: json });
      // A project file sent in parts: the call's record shows the whole text, as a call with `content` would.
      const parts = isBytes && cmd === 'write_project_file_atomic' ? (assembleProjectParts(keptParts, json, args) as SentParts) : undefined;
      if (parts) json.content = parts.content;
      const failure = failures.find((f) => f.cmd === cmd && (!f.match || f.match(json)));
      if (failure) throw failure.text;
      const fn = commands[cmd];
      if (!fn) throw `Command ${cmd} not found`;
      return fn(json as unknown as CommandArgs, isBytes ? (args as Uint8Array) : undefined, parts);
    },
    onEvent(s: (event: string, payload: unknown) => void) {
      sink = s;
    },
  };
  Object.defineProperty(window, '__MIVO_BRIDGE__', { value: bridge, configurable: true, writable: true });
  return {
    fs,
    calls,
    dialogs,
    fail: (cmd, text, match) => failures.push({ cmd, text, match }),
    clearFailures: () => failures.splice(0),
    emit: (event, payload) => sink?.(event, payload ?? null),
    get closed() {
      return closed;
    },
    uninstall: () => {
      delete (window as { __MIVO_BRIDGE__?: unknown }).__MIVO_BRIDGE__;
    },
  };
}
