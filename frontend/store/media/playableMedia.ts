// The address a media element can play.

const assetPrefix = 'asset://localhost/';

/**
 * The address a `<video>` or `<audio>` can play. The desktop webview cannot feed
 * media elements from the asset: scheme, so asset: addresses go through the shell's
 * loopback media server (same encoded path under its per-run base).
 */
export function playableMediaUrl(url: string, mediaBase: unknown = (globalThis as { __MIVO_MEDIA_BASE__?: unknown }).__MIVO_MEDIA_BASE__): string {
  if (typeof mediaBase !== 'string' || !/^http:\/\/127\.0\.0\.1:\d+\/[^/]+\/$/.test(mediaBase)) return url;
  return url.startsWith(assetPrefix) ? mediaBase + url.slice(assetPrefix.length) : url;
}

/**
 * `playableMediaUrl` with the CORS mode the element needs: the media server answers
 * CORS for the app, so its pixels (still frames) can be read back only in that mode.
 */
export function playableMediaSource(url: string): { src: string; crossOrigin: 'anonymous' | undefined } {
  const src = playableMediaUrl(url);
  return { src, crossOrigin: src !== url ? 'anonymous' : undefined };
}
