// A drawing layer's picture is a data address while it is drawn, and a project media
// reference (assets/..., browser-media://...) once a single-file project or a portable
// folder brought it back: shown through the project's media addresses, and read into a
// data address wherever a canvas draws it.
import { useEffect, useMemo, useState } from 'react';
import { browserMediaObjectUrl, getBrowserMedia, isBrowserMediaRef } from '../../store/media/browserMediaStore';
import { mimeTypeOf } from '../../store/media/mediaKinds';
import { bytesToBase64, readMediaBytes, resolveMediaUrlSafe } from '../../store/media/mediaRefs';
import { revokeObjectUrl } from '../../store/media/objectUrls';

/** The address an <img> shows a layer picture from; '' for browser media and empty pictures. */
const layerPictureUrl = (projectId: string | null | undefined, ref: string): string => resolveMediaUrlSafe(projectId, ref) ?? '';

/** Display addresses of layer pictures, in order; browser media arrive as object URLs once read. */
export function useLayerPictureUrls(projectId: string | null | undefined, refs: readonly string[]): string[] {
  const key = refs.join('\n');
  const stored = useMemo(() => [...new Set(refs.filter(isBrowserMediaRef))], [key]); // eslint-disable-line react-hooks/exhaustive-deps
  const [objectUrls, setObjectUrls] = useState<ReadonlyMap<string, string>>(() => new Map());
  useEffect(() => {
    if (!stored.length) return;
    let live = true;
    const made: string[] = [];
    void Promise.all(stored.map(async (ref) => [ref, await browserMediaObjectUrl(ref).catch(() => null)] as const)).then((pairs) => {
      for (const [, url] of pairs) if (url) made.push(url);
      if (!live) return made.forEach(revokeObjectUrl);
      setObjectUrls(new Map(pairs.filter((p): p is readonly [string, string] => !!p[1])));
    });
    return () => {
      live = false;
      made.forEach(revokeObjectUrl);
    };
  }, [stored]);
  return refs.map((ref) => (isBrowserMediaRef(ref) ? (objectUrls.get(ref) ?? '') : layerPictureUrl(projectId, ref)));
}

/** A layer picture as a data address a canvas can draw and read back. */
export async function layerPictureDataUrl(projectId: string | null | undefined, ref: string): Promise<string> {
  if (!ref || ref.startsWith('data:')) return ref;
  if (isBrowserMediaRef(ref)) {
    const blob = await getBrowserMedia(ref);
    if (!blob) throw new Error('本地素材已失效，请重新上传');
    return `data:${blob.type || 'image/png'};base64,${bytesToBase64(new Uint8Array(await blob.arrayBuffer()))}`;
  }
  const bytes = await readMediaBytes(ref, projectId);
  const type = mimeTypeOf(ref.split(/[?#]/)[0]);
  return `data:${type.startsWith('image/') ? type : 'image/png'};base64,${bytesToBase64(bytes)}`;
}

/** The layers with every picture read into a data address. */
export function inlineLayerPictures<T extends { dataUrl: string }>(projectId: string | null | undefined, layers: readonly T[]): Promise<T[]> {
  return Promise.all(layers.map(async (l) => (l.dataUrl && !l.dataUrl.startsWith('data:') ? { ...l, dataUrl: await layerPictureDataUrl(projectId, l.dataUrl) } : l)));
}
