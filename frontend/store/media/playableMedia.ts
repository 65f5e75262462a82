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
