// Stand-in for the desktop bridge (docs/bridge.md) in headless Chromium: the page
// gets window.__MIVO_BRIDGE__ in its top frame, and every call is answered here on
// the Node side, against a fake file system, scripted dialog answers, recorded
// opener calls and controllable failures.
//
//   const bridge = await installStandinBridge(context, { files: { '/home/u/a.txt': 'hi' } });
//   bridge.queueDialog('/home/u/picked');          // next dialog answers this
//   bridge.fail('write_project_file_atomic', '工程保存失败：磁盘已满', { times: 1 });
//   bridge.handle('plugin:http|fetch', (args) => ...); // any command, any answer
//   await bridge.emit(page, 'mivo://drop', { paths: [...] });
//   bridge.calls, bridge.openerCalls, bridge.fs.read(path)
//   bridge.httpRequests                             // what the page sent through plugin:http
//
// plugin:http|* forwards to Node's fetch with the real bridge's address test
// (any https on the default port, http only on localhost:8787) and error texts.
// Tests run on loopback only, so in practice only the local account service answers.

import { createHash } from 'node:crypto';
import { posix } from 'node:path';

export const FAKE_HOME = '/home/mivo';
export const FAKE_APP_DATA = `${FAKE_HOME}/.local/share/com.mivo.studio`;
export const FAKE_DOWNLOADS = `${FAKE_HOME}/Downloads`;

/** The stamp of a project.json in `fs` ({ size, mtimeMs, sha256 }), or null when there is none. */
export function projectFileStampIn(fs, path) {
  if (!fs.exists(path)) return null;
  const bytes = fs.read(path);
  return { size: bytes.length, mtimeMs: fs.mtimes?.get(fs.norm(path)) ?? 0, sha256: createHash('sha256').update(bytes).digest('hex') };
}

/** The native `project_file_stamp` on `fs`: the stamp with `own` (the content is the one last
 *  written or read here, by `written`; null: none is known); `loaded` makes it the known one
 *  unless other content was known. */
export function projectFileStateIn(fs, written, path, loaded) {
  const stamp = projectFileStampIn(fs, path);
  if (!stamp) return null;
  const own = written.has(path) ? written.get(path) === stamp.sha256 : null;
  if (loaded && own !== false) written.set(path, stamp.sha256);
  return { ...stamp, own };
}

/** The native `read_project_file` on `fs`: the stamp with `own` as the first line, then the
 *  file's bytes (one read); null when there is none. */
export function readProjectFileIn(fs, written, path) {
  if (!fs.exists(path)) return null;
  if (fs.isDir(path)) throw '无法读取工程文件：Is a directory (os error 21)';
  const stamp = projectFileStampIn(fs, path);
  const own = written.has(path) ? written.get(path) === stamp.sha256 : null;
  return Buffer.concat([Buffer.from(`${JSON.stringify({ ...stamp, own })}\n`), Buffer.from(fs.read(path))]);
}

/**
 * The native project.json write on `fs`: a file that is not the one last written or read here
 * (by `written`, path → sha256; no record counts as not) is kept beside it as
 * "project.json.outside-….json"; a valid old file becomes project.json.bak.
 * Answers { stamp, outsideCopy? }.
 */
export function writeProjectFileIn(fs, written, path, content) {
  if (fs.isDir(path)) throw '无法完成工程文件替换：Is a directory (os error 21)';
  const answer = {};
  const old = projectFileStampIn(fs, path);
  if (old) {
    const oldText = fs.readText(path);
    let valid = false;
    try {
      const parsed = JSON.parse(oldText);
      valid = Array.isArray(parsed?.nodes) && Array.isArray(parsed?.edges);
    } catch {
      valid = false;
    }
    const known = written.get(path) === old.sha256;
    if (!known) {
      const d = new Date();
      const two = (n) => String(n).padStart(2, '0');
      const base = `${posix.dirname(path)}/project.json.outside-${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;
      let copy = `${base}.json`;
      for (let n = 2; fs.exists(copy); n += 1) copy = `${base}-${n}.json`;
      fs.write(copy, fs.read(path));
      answer.outsideCopy = copy;
    }
    if (valid) fs.write(`${path}.bak`, fs.read(path));
  }
  fs.write(path, content);
  fs.mtimes ??= new Map();
  fs.mtimes.set(fs.norm(path), Date.now());
  const stamp = projectFileStampIn(fs, path);
  written.set(path, stamp.sha256);
  return { stamp, ...answer };
}

export const PARTS_BASE_UNKNOWN = '工程文件的分段基准已失效';

/**
 * The text of a project.json sent in parts (a bytes call of write_project_file_atomic):
 * `headers.parts` lists per part n >= 0 (the next n bytes of `body`) or n < 0 (part -(n+1)
 * of the write `headers.base` of the same path, kept in `kept`: path → {plan, parts}).
 * Answers { content, keep() }; keep() after the write succeeded.
 */
export function assembleProjectParts(kept, headers, body) {
  const layout = JSON.parse(headers.parts ?? 'null');
  if (!Array.isArray(layout) || !headers.plan) throw '工程文件分段的说明不完整';
  const last = kept.get(headers.path);
  const bytes = Buffer.from(body ?? []);
  const parts = [];
  let at = 0;
  for (const n of layout) {
    if (n >= 0) {
      if (at + n > bytes.length) throw '工程文件分段与内容的长度不符';
      parts.push(bytes.subarray(at, at + n));
      at += n;
    } else {
      const part = last && last.plan === headers.base ? last.parts[-(n + 1)] : undefined;
      if (!part) throw PARTS_BASE_UNKNOWN;
      parts.push(part);
    }
  }
  if (at !== bytes.length) throw '工程文件分段与内容的长度不符';
  return { content: Buffer.concat(parts).toString('utf8'), keep: () => kept.set(headers.path, { plan: headers.plan, parts }) };
}

/** Files and folders kept in memory: absolute POSIX paths → Buffer. */
export class FakeFs {
  constructor(files = {}) {
    this.files = new Map();
    this.dirs = new Set(['/']);
    for (const [p, data] of Object.entries(files)) this.write(p, data);
  }
  norm(p) {
    if (typeof p !== 'string' || !p.startsWith('/')) throw `路径不是绝对路径：${p}`;
    const n = posix.normalize(p);
    return n.length > 1 && n.endsWith('/') ? n.slice(0, -1) : n;
  }
  mkdir(p, recursive = true) {
    p = this.norm(p);
    const parent = posix.dirname(p);
    if (!this.dirs.has(parent)) {
      if (!recursive) throw `No such file or directory (os error 2): ${parent}`;
      this.mkdir(parent, true);
    }
    if (this.files.has(p)) throw `File exists (os error 17): ${p}`;
    this.dirs.add(p);
  }
  write(p, data) {
    p = this.norm(p);
    this.mkdir(posix.dirname(p));
    this.files.set(p, Buffer.isBuffer(data) ? Buffer.from(data) : Buffer.from(typeof data === 'string' ? data : new Uint8Array(data)));
  }
  read(p) {
    p = this.norm(p);
    const data = this.files.get(p);
    if (!data) throw `No such file or directory (os error 2): ${p}`;
    return data;
  }
  readText(p) {
    return this.read(p).toString('utf8');
  }
  exists(p) {
    p = this.norm(p);
    return this.files.has(p) || this.dirs.has(p);
  }
  isDir(p) {
    return this.dirs.has(this.norm(p));
  }
  list(dir) {
    dir = this.norm(dir);
    if (!this.dirs.has(dir)) throw `No such file or directory (os error 2): ${dir}`;
    const out = [];
    const prefix = dir === '/' ? '/' : `${dir}/`;
    for (const d of this.dirs) if (d !== dir && posix.dirname(d) === dir) out.push({ name: d.slice(prefix.length), isDirectory: true, isFile: false, isSymlink: false });
    for (const f of this.files.keys()) if (posix.dirname(f) === dir) out.push({ name: f.slice(prefix.length), isDirectory: false, isFile: true, isSymlink: false });
    return out.sort((a, b) => (a.name < b.name ? -1 : 1));
  }
  remove(p, recursive = false) {
    p = this.norm(p);
    if (this.files.delete(p)) return;
    if (!this.dirs.has(p)) throw `No such file or directory (os error 2): ${p}`;
    const inside = [...this.files.keys(), ...this.dirs].filter((x) => x.startsWith(`${p}/`));
    if (inside.length && !recursive) throw `Directory not empty (os error 39): ${p}`;
    for (const x of inside) {
      this.files.delete(x);
      this.dirs.delete(x);
    }
    this.dirs.delete(p);
  }
  rename(from, to) {
    from = this.norm(from);
    to = this.norm(to);
    if (this.files.has(from)) {
      this.write(to, this.files.get(from));
      this.files.delete(from);
      return;
    }
    if (!this.dirs.has(from)) throw `No such file or directory (os error 2): ${from}`;
    this.mkdir(posix.dirname(to));
    for (const d of [...this.dirs].filter((x) => x === from || x.startsWith(`${from}/`))) {
      this.dirs.delete(d);
      this.dirs.add(to + d.slice(from.length));
    }
    for (const [f, data] of [...this.files].filter(([x]) => x.startsWith(`${from}/`))) {
      this.files.delete(f);
      this.files.set(to + f.slice(from.length), data);
    }
  }
  stat(p) {
    p = this.norm(p);
    const base = { isSymlink: false, mtime: 0, atime: 0, birthtime: null, readonly: false, uid: 0, gid: 0 };
    if (this.dirs.has(p)) return { ...base, isFile: false, isDirectory: true, size: 0, mode: 0o40755 };
    const data = this.read(p);
    return { ...base, isFile: true, isDirectory: false, size: data.length, mode: 0o100644 };
  }
}

const KNOWN_DIRS = {
  AppLocalData: FAKE_APP_DATA,
  AppData: FAKE_APP_DATA,
  Download: FAKE_DOWNLOADS,
  Home: FAKE_HOME,
};
// baseDir values as numbers (the page may pass either form).
const BASE_DIR_NAMES = { 11: 'Download', 14: 'AppData', 15: 'AppLocalData', 21: 'Home' };

function resolveBase(path, options) {
  let base = options?.baseDir;
  if (typeof base === 'number') base = BASE_DIR_NAMES[base];
  if (!base) return path;
  const dir = KNOWN_DIRS[base];
  if (!dir) throw `unknown base directory ${base}`;
  return posix.join(dir, path ?? '');
}

const bytesOf = (v) => ({ __bytes: Buffer.from(v).toString('base64') });

/** Installs the stand-in on a Playwright browser context (before any page loads). */
export async function installStandinBridge(context, { files = {}, dialogAnswers = [] } = {}) {
  const fs = new FakeFs(files);
  fs.mkdir(FAKE_APP_DATA);
  fs.mkdir(FAKE_DOWNLOADS);
  // The parts of each write sent in parts, kept for its success.
  const sentParts = new WeakMap();
  const state = {
    fs,
    calls: [],
    openerCalls: [],
    dialogCalls: [],
    authorized: [],
    apiKeys: new Map(),
    closed: false,
    dialogs: [...dialogAnswers],
    failures: new Map(),
    custom: new Map(),
    httpRequests: [],
    written: new Map(),
    parts: new Map(),
  };

  const appCommands = {
    authorize_path: ({ path }) => {
      state.authorized.push(need(path, 'path', 'authorize_path'));
      return null;
    },
    verify_writable_directory: ({ path }) => {
      need(path, 'path', 'verify_writable_directory');
      if (!fs.isDir(path)) throw `保存目录不存在或不是文件夹：${path}`;
      state.authorized.push(path);
      return null;
    },
    write_project_file_atomic: (args) => {
      const { path, content } = args;
      need(path, 'path', 'write_project_file_atomic');
      need(content, 'content', 'write_project_file_atomic');
      if (posix.basename(path) !== 'project.json') throw '只能写入 project.json';
      if (!state.authorized.some((d) => path.startsWith(`${d.replace(/\/$/, '')}/`))) throw `路径不在允许的范围内：${path}`;
      JSON.parse(content);
      if (args.folder === 'existing' && !fs.isDir(posix.dirname(path))) throw `项目文件夹已不在原处：${posix.dirname(path)} (mivo error folder-gone)`;
      const answer = writeProjectFileIn(fs, state.written, path, content);
      sentParts.get(args)?.keep();
      return answer;
    },
    project_file_stamp: ({ path, loaded }) => {
      need(path, 'path', 'project_file_stamp');
      if (!state.authorized.some((d) => path.startsWith(`${d.replace(/\/$/, '')}/`))) throw `路径不在允许的范围内：${path}`;
      return projectFileStateIn(fs, state.written, path, loaded === true);
    },
    read_project_file: ({ path }) => {
      need(path, 'path', 'read_project_file');
      if (!state.authorized.some((d) => path.startsWith(`${d.replace(/\/$/, '')}/`))) throw `路径不在允许的范围内：${path}`;
      const bytes = readProjectFileIn(fs, state.written, path);
      return bytes && bytesOf(bytes);
    },
    hold_project_file: ({ path, sha256 }) => {
      need(path, 'path', 'hold_project_file');
      need(sha256, 'sha256', 'hold_project_file');
      state.written.set(path, sha256);
      return null;
    },
    export_portable_project_folder: () => {
      throw '此功能尚未提供';
    },
    inspect_portable_project_folder: () => {
      throw '此功能尚未提供';
    },
    import_portable_project_folder: () => {
      throw '此功能尚未提供';
    },
    open_save_folder: ({ path }) => {
      state.openerCalls.push({ cmd: 'open_save_folder', path: need(path, 'path', 'open_save_folder') });
      return null;
    },
    reveal_file_in_folder: ({ path }) => {
      state.openerCalls.push({ cmd: 'reveal_file_in_folder', path: need(path, 'path', 'reveal_file_in_folder') });
      return null;
    },
    read_external_file: ({ path }) => bytesOf(fs.read(need(path, 'path', 'read_external_file'))),
    get_api_key: () => state.apiKeys.get('global-api-key') ?? '',
    set_api_key: ({ value }) => (state.apiKeys.set('global-api-key', need(value, 'value', 'set_api_key')), null),
    clear_api_key: () => (state.apiKeys.delete('global-api-key'), null),
    get_model_api_key: ({ modelId }) => state.apiKeys.get(`model-api-key:${need(modelId, 'modelId', 'get_model_api_key')}`) ?? '',
    set_model_api_key: ({ modelId, value }) => {
      need(modelId, 'modelId', 'set_model_api_key');
      state.apiKeys.set(`model-api-key:${modelId}`, need(value, 'value', 'set_model_api_key'));
      return null;
    },
    clear_model_api_key: ({ modelId }) => (state.apiKeys.delete(`model-api-key:${need(modelId, 'modelId', 'clear_model_api_key')}`), null),
    trim_video: ({ projectDir, inputPath, outputPath, startSeconds, endSeconds }) => {
      for (const [k, v] of Object.entries({ projectDir, inputPath, outputPath })) need(v, k, 'trim_video');
      if (typeof startSeconds !== 'number' || typeof endSeconds !== 'number') throw 'invalid args `startSeconds` for command `trim_video`';
      // The page passes absolute paths inside the project folder.
      const out = posix.isAbsolute(outputPath) ? outputPath : posix.join(projectDir, outputPath);
      fs.write(out, Buffer.from('fake mp4'));
      return { outputPath: out, sizeBytes: 8, strategy: 'stream-copy' };
    },
  };

  const pluginCommands = {
    'plugin:fs|exists': ({ path, options }) => fs.exists(resolveBase(path, options)),
    'plugin:fs|mkdir': ({ path, options }) => (fs.mkdir(resolveBase(path, options), options?.recursive ?? false), null),
    'plugin:fs|read_file': ({ path, options }) => bytesOf(fs.read(resolveBase(path, options))),
    'plugin:fs|read_text_file': ({ path, options }) => fs.readText(resolveBase(path, options)),
    'plugin:fs|write_text_file': (args, body) => writeFile(args, body ?? Buffer.from(args.contents ?? '', 'utf8')),
    'plugin:fs|write_file': (args, body) => writeFile(args, body ?? Buffer.from(args.data ?? [])),
    'plugin:fs|remove': ({ path, options }) => (fs.remove(resolveBase(path, options), options?.recursive ?? false), null),
    'plugin:fs|rename': ({ oldPath, newPath, options }) => (fs.rename(resolveBase(oldPath, { baseDir: options?.oldPathBaseDir }), resolveBase(newPath, { baseDir: options?.newPathBaseDir })), null),
    'plugin:fs|copy_file': ({ fromPath, toPath, options }) => (fs.write(resolveBase(toPath, { baseDir: options?.toPathBaseDir }), fs.read(resolveBase(fromPath, { baseDir: options?.fromPathBaseDir }))), null),
    'plugin:fs|read_dir': ({ path, options }) => fs.list(resolveBase(path, options)),
    'plugin:fs|stat': ({ path, options }) => fs.stat(resolveBase(path, options)),
    'plugin:fs|lstat': ({ path, options }) => fs.stat(resolveBase(path, options)),
    'plugin:fs|size': ({ path, options }) => fs.stat(resolveBase(path, options)).size,
    'plugin:path|resolve_directory': ({ directory, path }) => {
      const name = typeof directory === 'number' ? BASE_DIR_NAMES[directory] : directory;
      const dir = KNOWN_DIRS[name];
      if (!dir) throw `unknown directory ${directory}`;
      return path ? posix.join(dir, path) : dir;
    },
    'plugin:path|join': ({ paths }) => posix.join(...paths),
    'plugin:path|dirname': ({ path }) => posix.dirname(path),
    'plugin:path|basename': ({ path, ext }) => posix.basename(path, ext),
    'plugin:path|extname': ({ path }) => posix.extname(path).slice(1),
    'plugin:dialog|open': (args) => nextDialog('open', args),
    'plugin:dialog|save': (args) => nextDialog('save', args),
    'plugin:window|close': () => ((state.closed = true), null),
    'plugin:window|destroy': () => ((state.closed = true), null),
    ...httpCommands({ record: state.httpRequests }),
    'plugin:app|version': () => '2.9.2',
    'plugin:app|name': () => 'Mivo 2.9.2',
  };

  // A bytes call carries `options` as JSON text in its headers (docs/platform-commands.md).
  function writeFile(args, data) {
    const options = typeof args.options === 'string' ? JSON.parse(args.options) : args.options;
    const path = resolveBase(args.path, options);
    if (options?.createNew && fs.exists(path)) throw `failed to open file ${path}: File exists (os error 17)`;
    if (options?.append && fs.exists(path)) data = Buffer.concat([fs.read(path), data]);
    fs.write(path, data);
    return null;
  }

  function nextDialog(kind, args) {
    state.dialogCalls.push({ kind, args });
    if (!state.dialogs.length) return null; // the user cancelled
    const answer = state.dialogs.shift();
    return typeof answer === 'function' ? answer(kind, args) : answer;
  }

  async function answer(cmd, args, body) {
    state.calls.push({ cmd, args, bytes: body ? body.length : undefined });
    const failure = state.failures.get(cmd);
    if (failure) {
      if (failure.times !== undefined && --failure.times <= 0) state.failures.delete(cmd);
      throw failure.text;
    }
    if (cmd === 'write_project_file_atomic' && body) {
      // Sent in parts: from here on the call reads as one with `content` (handlers, the call's record).
      const parts = assembleProjectParts(state.parts, args, body);
      args.content = parts.content;
      sentParts.set(args, parts);
      body = undefined;
    }
    if (state.custom.has(cmd)) return state.custom.get(cmd)(args, body, state, () => builtin(cmd, args, body));
    return builtin(cmd, args, body);
  }

  function builtin(cmd, args, body) {
    if (cmd in appCommands) {
      if (body) throw `invalid args \`path\` for command \`${cmd}\`: command ${cmd} expected a value for key path but the IPC call used a bytes payload`;
      return appCommands[cmd](args && typeof args === 'object' && !Array.isArray(args) ? args : {});
    }
    if (cmd in pluginCommands) return pluginCommands[cmd](args ?? {}, body);
    if (cmd.startsWith('plugin:')) {
      const bare = cmd.slice(cmd.indexOf('|') + 1);
      throw `Command ${bare} not found`;
    }
    throw `Command ${cmd} not found`;
  }

  await context.exposeBinding('__mivoStandinCall', async (_source, cmd, args, bodyBase64) => {
    try {
      const body = bodyBase64 == null ? undefined : Buffer.from(bodyBase64, 'base64');
      return { ok: true, value: await answer(cmd, args, body) };
    } catch (e) {
      return { ok: false, error: typeof e === 'string' ? e : e instanceof Error ? e.message : String(e) };
    }
  });
  await context.addInitScript(PAGE_SCRIPT);

  return {
    ...state,
    /** The next dialog call answers `value` (a path, paths, null, or a function). */
    queueDialog(value) {
      state.dialogs.push(value);
    },
    /** Calls of `cmd` fail with `text` (`times` calls, or until cleared). */
    fail(cmd, text, { times } = {}) {
      state.failures.set(cmd, { text, times });
    },
    clearFailures() {
      state.failures.clear();
    },
    /** Answers `cmd` with `fn(args, bodyBuffer, state, builtin)`; throw a string to reject;
     *  `builtin()` gives the stand-in's own answer (to delay or wrap it). */
    handle(cmd, fn) {
      state.custom.set(cmd, fn);
    },
    get closed() {
      return state.closed;
    },
    /** Delivers a native event to the page's listeners. */
    async emit(page, event, payload) {
      await page.evaluate(([e, p]) => window.__mivoStandinEvent?.(e, p), [event, payload ?? null]);
    },
    /** Event names the page currently listens to. */
    async listeners(page) {
      return page.evaluate(() => window.__mivoStandinListeners?.() ?? []);
    },
  };
}

/** The HTTP client bridge's address test (docs/platform-commands.md, `http`). */
export function bridgeAllows(url) {
  let u;
  try {
    u = new URL(url);
  } catch {
    return { ok: false, error: `url not allowed on the configured scope: ${url}` };
  }
  const scheme = u.protocol.replace(/:$/, '');
  if (scheme !== 'http' && scheme !== 'https' && scheme !== 'data') return { ok: false, error: `scheme ${scheme} not supported` };
  if (scheme === 'data') return { ok: true };
  if (scheme === 'https' && u.port === '') return { ok: true };
  if (scheme === 'http' && u.hostname === 'localhost' && u.port === '8787') return { ok: true };
  return { ok: false, error: `url not allowed on the configured scope: ${url}` };
}

/** The plugin:http commands; `record` (an array) collects {url, method, headers, body} of each request. */
export function httpCommands({ record } = {}) {
  const requests = new Map();
  let nextRid = 1;
  const get = (rid) => {
    const r = requests.get(rid);
    if (!r) throw `invalid rid ${rid}`;
    return r;
  };
  const headerList = (h) => (Array.isArray(h) ? h : h && typeof h === 'object' ? Object.entries(h) : []);

  async function send(r) {
    let url = r.config.url;
    let method = (r.config.method || 'GET').toUpperCase();
    let body = r.body;
    const maxHops = r.config.maxRedirections ?? 20;
    for (let hop = 0; ; hop++) {
      const allowed = bridgeAllows(url);
      if (!allowed.ok) throw allowed.error;
      let res;
      try {
        res = await fetch(url, { method, headers: headerList(r.config.headers), body: body && method !== 'GET' && method !== 'HEAD' ? body : undefined, redirect: 'manual', signal: r.controller.signal });
      } catch (e) {
        if (r.cancelled) throw 'Request cancelled';
        throw `error sending request for url (${url}): ${e?.cause?.message ?? e?.message ?? e}`;
      }
      const location = res.headers.get('location');
      if (res.status >= 300 && res.status < 400 && location && hop < maxHops && maxHops > 0) {
        await res.body?.cancel().catch(() => undefined);
        url = new URL(location, url).href;
        if (res.status === 303 || ((res.status === 301 || res.status === 302) && method === 'POST')) {
          method = 'GET';
          body = undefined;
        }
        continue;
      }
      return { res, url };
    }
  }

  return {
    'plugin:http|fetch': (args, body) => {
      const config = typeof args.clientConfig === 'string' ? JSON.parse(args.clientConfig) : args.clientConfig ?? {};
      const allowed = bridgeAllows(config.url);
      if (!allowed.ok) throw allowed.error;
      let data = body;
      if (!data && config.data !== undefined && config.data !== null) data = typeof config.data === 'string' ? Buffer.from(config.data, 'utf8') : Buffer.from(config.data);
      const rid = nextRid++;
      record?.push({ url: config.url, method: config.method, headers: Object.fromEntries(new Headers(headerList(config.headers))), body: data ? data.toString('utf8') : undefined });
      requests.set(rid, { config, body: data, controller: new AbortController(), cancelled: false });
      return rid;
    },
    'plugin:http|fetch_send': async ({ rid }) => {
      const r = get(rid);
      if (r.cancelled) throw 'Request cancelled';
      const { res, url } = await send(r);
      r.reader = res.body ? res.body.getReader() : null;
      return { status: res.status, statusText: res.statusText, url, headers: [...res.headers.entries()], rid };
    },
    'plugin:http|fetch_read_body': async ({ rid }) => {
      const r = get(rid);
      if (r.cancelled) throw 'Request cancelled';
      if (!r.reader || r.ended) return bytesOf(Buffer.alloc(0));
      try {
        const { done, value } = await r.reader.read();
        if (done) {
          r.ended = true;
          requests.delete(rid);
          return bytesOf(Buffer.alloc(0));
        }
        return bytesOf(value);
      } catch (e) {
        if (r.cancelled) throw 'Request cancelled';
        throw `error sending request for url (${r.config.url}): ${e?.cause?.message ?? e?.message ?? e}`;
      }
    },
    'plugin:http|fetch_cancel': ({ rid }) => {
      const r = requests.get(rid);
      if (r) {
        r.cancelled = true;
        r.controller.abort();
        requests.delete(rid);
      }
      return null;
    },
    'plugin:http|fetch_cancel_body': ({ rid }) => {
      const r = requests.get(rid);
      if (r) {
        r.ended = true;
        void r.reader?.cancel().catch(() => undefined);
        requests.delete(rid);
      }
      return null;
    },
  };
}

function need(value, key, cmd) {
  if (typeof value !== 'string') {
    throw value === undefined
      ? `invalid args \`${key}\` for command \`${cmd}\`: command ${cmd} missing required key ${key}`
      : `invalid args \`${key}\` for command \`${cmd}\`: invalid type: ${value === null ? 'null' : typeof value}, expected a string`;
  }
  return value;
}

// Runs in every frame; only the top frame gets the bridge, like the real shell.
const PAGE_SCRIPT = `(() => {
  if (window.top !== window) return;
  const call = window.__mivoStandinCall;
  delete window.__mivoStandinCall;
  const toB64 = (u8) => { let s = ''; for (let i = 0; i < u8.length; i += 0x8000) s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000)); return btoa(s); };
  const fromB64 = (b64) => { const s = atob(b64); const u8 = new Uint8Array(s.length); for (let i = 0; i < s.length; i++) u8[i] = s.charCodeAt(i); return u8; };
  const revive = (v) => v && typeof v === 'object' && typeof v.__bytes === 'string' && Object.keys(v).length === 1 ? fromB64(v.__bytes) : v;
  const counts = new Map();
  let sink = null;
  const asBytes = (a) => a instanceof Uint8Array ? a : a instanceof ArrayBuffer ? new Uint8Array(a) : null;
  async function invoke(cmd, args, options) {
    let body = asBytes(args);
    let json = args;
    if (body || (Array.isArray(args) && cmd.startsWith('plugin:'))) {
      body = body || Uint8Array.from(args);
      json = (options && options.headers) || {};
    }
    if (cmd === 'plugin:event|listen') { counts.set(args.event, (counts.get(args.event) || 0) + 1); return args.handler; }
    if (cmd === 'plugin:event|unlisten') { const n = (counts.get(args.event) || 0) - 1; if (n > 0) counts.set(args.event, n); else counts.delete(args.event); return null; }
    if (cmd === 'plugin:event|emit') { if (sink) sink(args.event, args.payload); return null; }
    const r = await call(cmd, json === undefined ? {} : JSON.parse(JSON.stringify(json)), body ? toB64(body) : null);
    if (!r.ok) throw r.error;
    return revive(r.value);
  }
  const bridge = Object.freeze({ invoke, onEvent(s) { sink = s; } });
  Object.defineProperty(window, '__MIVO_BRIDGE__', { value: bridge, configurable: false, writable: false });
  window.__mivoStandinEvent = (e, p) => { if (sink) sink(e, p); };
  window.__mivoStandinListeners = () => [...counts.keys()];
})();`;
