// The shell's HTTP client bridge (plugin:http, docs/platform-commands.md) for the
// stand-in bridge: requests are made with Node's fetch, under the app's allow list
// (any https address on the default port, and http://localhost:8787). Tests run on
// loopback only, so in practice only the local account service answers.
//
//   const bridge = await installStandinBridge(context);
//   const http = serveHttpThroughStandin(bridge);   // http.requests: what the page sent

const allowed = (url) =>
  (url.protocol === 'https:' && url.port === '') || (url.protocol === 'http:' && url.hostname === 'localhost' && url.port === '8787');

export function serveHttpThroughStandin(bridge, { allow = allowed } = {}) {
  let next = 1;
  const open = new Map();
  const requests = [];

  bridge.handle('plugin:http|fetch', (args, body) => {
    const config = typeof args.clientConfig === 'string' ? JSON.parse(args.clientConfig) : args.clientConfig;
    let url;
    try {
      url = new URL(config.url);
    } catch {
      throw `url not allowed on the configured scope: ${config.url}`;
    }
    if (url.protocol !== 'http:' && url.protocol !== 'https:') throw `scheme ${url.protocol.slice(0, -1)} not supported`;
    if (!allow(url)) throw `url not allowed on the configured scope: ${config.url}`;
    const rid = next++;
    const headers = new Headers(config.headers ?? []);
    requests.push({ url: config.url, method: config.method, headers: Object.fromEntries(headers), body: body ? body.toString('utf8') : undefined });
    open.set(rid, { config, headers, body, controller: new AbortController() });
    return rid;
  });

  bridge.handle('plugin:http|fetch_send', async ({ rid }) => {
    const entry = open.get(rid);
    if (!entry) throw 'Request cancelled';
    let response;
    try {
      response = await fetch(entry.config.url, {
        method: entry.config.method,
        headers: entry.headers,
        body: entry.body && entry.config.method !== 'GET' ? entry.body : undefined,
        signal: entry.controller.signal,
      });
    } catch (e) {
      open.delete(rid);
      throw entry.controller.signal.aborted ? 'Request cancelled' : `error sending request for url (${entry.config.url}): ${e.message}`;
    }
    entry.reader = response.body?.getReader();
    return { status: response.status, statusText: response.statusText, url: response.url, headers: [...response.headers.entries()] };
  });

  bridge.handle('plugin:http|fetch_read_body', async ({ rid }) => {
    const entry = open.get(rid);
    const chunk = entry?.reader ? await entry.reader.read() : { done: true };
    if (chunk.done) {
      open.delete(rid);
      return { __bytes: '' };
    }
    return { __bytes: Buffer.from(chunk.value).toString('base64') };
  });

  const cancel = ({ rid }) => {
    const entry = open.get(rid);
    open.delete(rid);
    entry?.controller.abort();
    entry?.reader?.cancel().catch(() => undefined);
    return null;
  };
  bridge.handle('plugin:http|fetch_cancel', cancel);
  bridge.handle('plugin:http|fetch_cancel_body', cancel);

  return { requests };
}
