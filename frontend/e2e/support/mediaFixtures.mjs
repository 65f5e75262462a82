// Media clips made by ffmpeg at test time, and a loopback server for them that
// answers byte ranges, with or without CORS, optionally after a delay.
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, extname, join } from 'node:path';

const codecs = {
  '.webm': ['-c:v', 'libvpx-vp9', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '400k'],
  '.mp4': ['-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart'],
};

/**
 * Makes a silent clip from an ffmpeg lavfi source (`testsrc`, `color=c=red`, ...)
 * and returns its path. `name` picks the container by extension.
 */
export function makeClip(dir, name, { source = 'testsrc', seconds = 3, size = '320x180', rate = 15 } = {}) {
  const file = join(dir, name);
  const lavfi = source.includes('=') ? `${source}:duration=${seconds}:size=${size}:rate=${rate}` : `${source}=duration=${seconds}:size=${size}:rate=${rate}`;
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', lavfi, ...codecs[extname(name)], file]);
  return file;
}

export const tempDir = (prefix = 'mivo-media-') => mkdtempSync(join(tmpdir(), prefix));

const types = { '.webm': 'video/webm', '.mp4': 'video/mp4', '.wav': 'audio/wav', '.png': 'image/png', '.mp3': 'audio/mpeg' };

/**
 * Serves the files of `dir` on 127.0.0.1: `/cors/<name>` with CORS for any origin,
 * `/plain/<name>` without, `/slow/<name>` with CORS after `slowMs`; `slow()` counts the slow
 * requests asked and answered so far.
 */
export async function serveMedia(dir, { slowMs = 2000 } = {}) {
  const slow = { asked: 0, answered: 0 };
  const server = createServer(async (req, res) => {
    const [, mode, name] = new URL(req.url, 'http://x').pathname.split('/');
    let body;
    try {
      body = readFileSync(join(dir, basename(name ?? '')));
    } catch {
      return res.writeHead(404).end();
    }
    if (mode === 'slow') {
      slow.asked += 1;
      await new Promise((ok) => setTimeout(ok, slowMs));
      slow.answered += 1;
    }
    const headers = { 'Content-Type': types[extname(name)] ?? 'application/octet-stream', 'Accept-Ranges': 'bytes' };
    if (mode === 'cors' || mode === 'slow') headers['Access-Control-Allow-Origin'] = '*';
    const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? '');
    if (range) {
      const start = range[1] ? Number(range[1]) : 0;
      const end = range[2] ? Math.min(Number(range[2]), body.length - 1) : body.length - 1;
      res.writeHead(206, { ...headers, 'Content-Range': `bytes ${start}-${end}/${body.length}`, 'Content-Length': end - start + 1 });
      return res.end(body.subarray(start, end + 1));
    }
    res.writeHead(200, { ...headers, 'Content-Length': body.length });
    res.end(body);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return { url: `http://127.0.0.1:${server.address().port}`, slow: () => ({ ...slow }), close: () => new Promise((ok) => { server.closeAllConnections?.(); server.close(ok); }) };
}

/** A sine tone as WAV. */
export function makeTone(dir, name, { seconds = 2, frequency = 440 } = {}) {
  const file = join(dir, name);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=${frequency}:duration=${seconds}:sample_rate=22050`, file]);
  return file;
}
