// The address a node's media element shows, with retries on load errors and, in
// the browser build, a stable preview of remote media.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { NodeMediaKind, NodeMediaState } from '../../core/nodeKinds';
import { browserMediaObjectUrl, isBrowserMediaRef } from '../../store/media/browserMediaStore';
import { isDesktopBuild } from '../../store/media/build';
import { resolveMediaUrlSafe } from '../../store/media/mediaRefs';
import { fetchRemoteMedia, getVideoPreviewUrl } from '../../store/media/remoteMedia';
import { makeObjectUrl, revokeObjectUrl } from '../../store/media/objectUrls';

export type MediaKind = NodeMediaKind;

export interface RetryingMediaArgs {
  currentProjectId: string;
  nodeId: string;
  content: string;
  runtimePreviewUrl?: string | null;
  preferStableWebPreview?: boolean;
  mediaKind: MediaKind;
}

type RetryingMediaResult = NodeMediaState;

export const retryDelaysMs = [180, 360, 720] as const;

const isInline = (s: string) => /^(data:|blob:)/i.test(s);
const isWeb = (s: string) => /^https?:\/\//i.test(s.trim());
const noFailures = { image: false, video: false, audio: false };

/** The address with the retry marker in its fragment, so a retry reloads without a new request. */
export function retryAddress(resolved: string | null, attempt: number): string | null {
  if (!resolved) return null;
  if (attempt === 0 || isInline(resolved)) return resolved;
  return `${resolved}${resolved.includes('#') ? '&' : '#'}mivoRetry=${attempt}`;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function useRetryingMedia({ currentProjectId, nodeId, content, runtimePreviewUrl, preferStableWebPreview = false, mediaKind }: RetryingMediaArgs): RetryingMediaResult {
  const runtime = runtimePreviewUrl || '';
  const [objectUrl, setObjectUrl] = useState<{ ref: string; url: string } | null>(null);
  const [stable, setStable] = useState<{ url: string | null; progress: number | null; error: string | null }>({ url: null, progress: null, error: null });
  const [stableRetry, setStableRetry] = useState(0);
  const [attempt, setAttempt] = useState(0);
  const [failed, setFailed] = useState(noFailures);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // Browser-store media: one object URL per reference, revoked when it is replaced.
  useEffect(() => {
    setObjectUrl(null);
    if (runtime || !isBrowserMediaRef(content)) return;
    let live = true;
    let made: string | null = null;
    void browserMediaObjectUrl(content).then(
      (url) => {
        if (!url) return;
        if (!live) return revokeObjectUrl(url);
        made = url;
        setObjectUrl({ ref: content, url });
      },
      () => undefined,
    );
    return () => {
      live = false;
      if (made) revokeObjectUrl(made);
    };
  }, [content, runtime]);

  // Stable preview of remote media, browser build only.
  useEffect(() => {
    setStable({ url: null, progress: null, error: null });
    const source = content.trim();
    if (isDesktopBuild() || !preferStableWebPreview || runtime || !isWeb(source)) return;
    let live = true;
    let made: string | null = null;
    setStable({ url: null, progress: 0, error: null });
    const fail = (e: unknown) => {
      if (!live) return;
      setStable({ url: null, progress: null, error: messageOf(e) });
      if (mediaKind !== 'video') {
        setAttempt(0);
        setFailed(noFailures);
      }
    };
    if (mediaKind === 'video') {
      getVideoPreviewUrl(source).then((url) => live && setStable({ url, progress: 100, error: null }), fail);
    } else {
      fetchRemoteMedia(source, {
        onProgress: (loaded, total) => {
          if (!live) return;
          setStable((s) => ({
            ...s,
            progress: total ? Math.min(100, Math.round((loaded / total) * 100)) : Math.min(95, (s.progress ?? 0) + 3),
          }));
        },
      }).then((blob) => {
        if (!live) return;
        made = makeObjectUrl(blob);
        setStable({ url: made, progress: 100, error: null });
      }, fail);
    }
    return () => {
      live = false;
      if (made) revokeObjectUrl(made);
    };
  }, [content, mediaKind, preferStableWebPreview, runtime, stableRetry]);

  const browserUrl = objectUrl && objectUrl.ref === content ? objectUrl.url : null;
  const resolvedMediaSrc = runtime || stable.url || browserUrl || resolveMediaUrlSafe(currentProjectId, content) || null;
  const shouldRetryPreview = !!resolvedMediaSrc && !isInline(resolvedMediaSrc);

  const cancelTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };

  // A new node or address starts again at attempt 0.
  useEffect(() => {
    cancelTimer();
    setAttempt(0);
    setFailed(noFailures);
  }, [nodeId, resolvedMediaSrc]);
  useEffect(() => cancelTimer, []);

  const latest = useRef({ attempt, shouldRetryPreview, stableUrl: stable.url, stableRetry, content });
  latest.current = { attempt, shouldRetryPreview, stableUrl: stable.url, stableRetry, content };

  const markPreviewLoaded = useCallback((kind: MediaKind) => {
    cancelTimer();
    setFailed((f) => (f[kind] ? { ...f, [kind]: false } : f));
  }, []);

  const schedulePreviewRetry = useCallback((kind: MediaKind) => {
    const now = latest.current;
    if (kind === 'video' && now.stableUrl && isWeb(now.content) && now.stableRetry < 2) {
      setStableRetry((n) => n + 1);
      return;
    }
    if (!now.shouldRetryPreview || now.attempt >= retryDelaysMs.length) {
      setFailed((f) => (f[kind] ? f : { ...f, [kind]: true }));
      return;
    }
    if (timer.current) return;
    timer.current = setTimeout(() => {
      timer.current = null;
      setAttempt((a) => a + 1);
    }, retryDelaysMs[now.attempt]);
  }, []);

  const retryStableWebPreview = useCallback(() => setStableRetry((n) => n + 1), []);

  return {
    resolvedMediaSrc,
    effectiveMediaSrc: retryAddress(resolvedMediaSrc, attempt),
    mediaRetryAttempt: attempt,
    imageLoadFailed: failed.image,
    videoLoadFailed: failed.video,
    audioLoadFailed: failed.audio,
    shouldRetryPreview,
    markPreviewLoaded,
    schedulePreviewRetry,
    isPreparingStableWebPreview: stable.progress !== null && stable.progress < 100 && !stable.url,
    stableWebPreviewProgress: stable.progress,
    stableWebPreviewError: stable.error,
    retryStableWebPreview,
  };
}

/** The hook under the name the node view's callers use. */
export const RetryingMedia = useRetryingMedia;
