// Which address to show, for the rest of the run, for a media reference of a
// project: the quick object URL until the stored copy renders, then the copy. An object
// URL that leaves the map is revoked once the views without it are on screen.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { RuntimePreviewMedia } from '../../core/nodeApi';
import { verifyMediaRenders } from './mediaImport';
import { revokeObjectUrl } from './objectUrls';

export interface RuntimePreviewEntry {
  previewUrl: string;
  resolvedUrl: string;
  probeResult: string;
  type: string;
}

export type RuntimePreviewMap = ReadonlyMap<string, RuntimePreviewEntry>;

export const runtimePreviewKey = (projectId: string, ref: string) => `${projectId}:${ref}`;

const isBlob = (url: string | undefined | null): url is string => typeof url === 'string' && url.startsWith('blob:');

/** The fields a registration reads: imported media and the node views' previews carry them. */
type Registrable = RuntimePreviewMedia;

/** The map after registering `media`, or the same map when nothing changes. */
export function registerInMap(
  map: RuntimePreviewMap,
  projectId: string,
  media: Partial<Registrable>,
  onRelease: (url: string) => void = revokeObjectUrl,
): RuntimePreviewMap {
  if (!media.relativePath || (!media.previewUrl && !media.resolvedUrl)) return map;
  const key = runtimePreviewKey(projectId, media.relativePath);
  const address = (media.previewUrl || media.resolvedUrl) as string;
  const resolvedUrl = media.resolvedUrl ?? '';
  const probeResult = media.renderProbe || 'disk';
  const old = map.get(key);
  if (old && old.previewUrl === address && old.resolvedUrl === resolvedUrl && old.probeResult === probeResult) return map;
  if (old && isBlob(old.previewUrl) && old.previewUrl !== address) onRelease(old.previewUrl);
  const next = new Map(map);
  next.set(key, { previewUrl: address, resolvedUrl, probeResult, type: media.type ?? 'image' });
  return next;
}

/** Entries waiting to move from their object URL to the stored copy. */
export function promotionCandidates(map: RuntimePreviewMap): [string, RuntimePreviewEntry][] {
  return [...map].filter(
    ([, e]) => e.type !== 'video' && isBlob(e.previewUrl) && e.previewUrl !== e.resolvedUrl && e.probeResult === 'preview',
  );
}

export function useRuntimePreviewRegistry(verify: (url: string, kind: string) => Promise<void> = verifyMediaRenders) {
  const [runtimeMediaPreviews, setMap] = useState<RuntimePreviewMap>(() => new Map());
  const runtimeMediaPreviewsRef = useRef<RuntimePreviewMap>(runtimeMediaPreviews);
  runtimeMediaPreviewsRef.current = runtimeMediaPreviews;
  // Object URLs out of the map, revoked after the render without them: a node view shows
  // (and its workbench reads) the address of its last render until the next one is committed.
  const dropped = useRef(new Set<string>());
  const drop = useCallback((url: string) => void dropped.current.add(url), []);

  const registerRuntimeMediaPreview = useCallback((projectId: string, media: Partial<Registrable>) => {
    setMap((map) => {
      const next = registerInMap(map, projectId, media, drop);
      runtimeMediaPreviewsRef.current = next;
      return next;
    });
  }, [drop]);

  /** Drops a reference's entry (its media moved to another reference). */
  const releaseRuntimeMediaPreview = useCallback((projectId: string, ref: string) => {
    setMap((map) => {
      const key = runtimePreviewKey(projectId, ref);
      const old = map.get(key);
      if (!old) return map;
      if (isBlob(old.previewUrl)) drop(old.previewUrl);
      const next = new Map(map);
      next.delete(key);
      runtimeMediaPreviewsRef.current = next;
      return next;
    });
  }, [drop]);

  useEffect(() => {
    if (!dropped.current.size) return;
    const shown = new Set([...runtimeMediaPreviews.values()].map((e) => e.previewUrl));
    for (const url of [...dropped.current]) {
      dropped.current.delete(url);
      if (!shown.has(url)) revokeObjectUrl(url);
    }
  }, [runtimeMediaPreviews]);

  const getRuntimeMediaPreview = useCallback(
    (projectId: string, ref: string | null | undefined): RuntimePreviewEntry | null =>
      ref ? (runtimeMediaPreviewsRef.current.get(runtimePreviewKey(projectId, ref)) ?? null) : null,
    [],
  );
  const getRuntimeMediaPreviewUrl = useCallback(
    (projectId: string, ref: string | null | undefined) => getRuntimeMediaPreview(projectId, ref)?.previewUrl ?? null,
    [getRuntimeMediaPreview],
  );

  useEffect(() => {
    const candidates = promotionCandidates(runtimeMediaPreviews);
    if (!candidates.length) return;
    const passMap = runtimeMediaPreviews;
    for (const [key, entry] of candidates) {
      verify(entry.resolvedUrl, entry.type).then(
        () => {
          if (runtimeMediaPreviewsRef.current !== passMap) return;
          setMap((map) => {
            const current = map.get(key);
            if (!current || current.previewUrl !== entry.previewUrl || current.probeResult !== 'preview') return map;
            const next = new Map(map);
            next.set(key, { ...current, previewUrl: current.resolvedUrl, probeResult: 'disk' });
            drop(current.previewUrl);
            runtimeMediaPreviewsRef.current = next;
            return next;
          });
        },
        () => undefined,
      );
    }
  }, [runtimeMediaPreviews, verify, drop]);

  useEffect(
    () => () => {
      for (const entry of runtimeMediaPreviewsRef.current.values()) if (isBlob(entry.previewUrl)) revokeObjectUrl(entry.previewUrl);
      for (const url of dropped.current) revokeObjectUrl(url);
    },
    [],
  );

  return {
    runtimeMediaPreviews,
    runtimeMediaPreviewsRef,
    registerRuntimeMediaPreview,
    releaseRuntimeMediaPreview,
    getRuntimeMediaPreview,
    getRuntimeMediaPreviewUrl,
  };
}

export type RuntimePreviews = ReturnType<typeof useRuntimePreviewRegistry>;
