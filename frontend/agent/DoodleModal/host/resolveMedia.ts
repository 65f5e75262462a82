// A stored storyboard may hold project media references instead of inline pictures (a
// single-file project restores its media into the project's assets or the browser media
// store). The board draws and re-encodes its pictures on a canvas, so every such reference
// is read into a data URL before the board opens; one that cannot be read stays as it was.
import { getBrowserMedia, isBrowserMediaRef } from '../../../store/media/browserMediaStore';
import { bytesToBase64, readMediaBytes } from '../../../store/media/mediaRefs';
import { mimeTypeOf } from '../../../store/media/mediaKinds';

/** Addresses the webview loads and a canvas may read back as they are. */
const inlineOrRemote = /^(data:|https?:|blob:)/i;

export const needsReading = (value: unknown): value is string => typeof value === 'string' && value !== '' && !inlineOrRemote.test(value);

export type ReadPicture = (ref: string) => Promise<string>;

export function pictureReader(projectId: string): ReadPicture {
  return async (ref) => {
    if (isBrowserMediaRef(ref)) {
      const blob = await getBrowserMedia(ref);
      if (!blob) throw new Error('本地素材已失效');
      const bytes = new Uint8Array(await blob.arrayBuffer());
      return `data:${blob.type || 'image/png'};base64,${bytesToBase64(bytes)}`;
    }
    const bytes = await readMediaBytes(ref, projectId);
    const type = mimeTypeOf(ref);
    return `data:${type.startsWith('image/') ? type : 'image/png'};base64,${bytesToBase64(bytes)}`;
  };
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** Every picture member of a stored document: board pictures, slot pictures, reference pictures. */
function pictureHolders(doc: Record<string, unknown>): Record<string, unknown>[] {
  const holders: Record<string, unknown>[] = [];
  for (const board of Array.isArray(doc.boards) ? doc.boards : []) {
    if (!isRecord(board)) continue;
    holders.push(board);
    for (const slot of Array.isArray(board.imageSlots) ? board.imageSlots : []) if (isRecord(slot)) holders.push(slot);
  }
  for (const layer of Array.isArray(doc.referenceLayers) ? doc.referenceLayers : []) if (isRecord(layer)) holders.push(layer);
  if ('bitmapDataUrl' in doc) holders.push(doc);
  return holders;
}

const pictureKeys = ['bitmapDataUrl', 'dataUrl'] as const;

export function storyboardNeedsReading(doodleData: unknown, content: unknown): boolean {
  if (needsReading(content)) return true;
  if (!isRecord(doodleData)) return false;
  return pictureHolders(doodleData).some((h) => pictureKeys.some((k) => needsReading(h[k])));
}

export interface ResolvedStoryboard {
  doodleData: unknown;
  content: string | undefined;
  /** References that could not be read, left in place. */
  unreadable: string[];
}

/** The document and picture with every readable reference inlined; the stored values are not changed. */
export async function resolveStoryboardMedia(doodleData: unknown, content: unknown, read: ReadPicture): Promise<ResolvedStoryboard> {
  const cache = new Map<string, Promise<string | null>>();
  const unreadable: string[] = [];
  const inline = (ref: string) => {
    let known = cache.get(ref);
    if (!known) {
      known = read(ref).catch(() => {
        unreadable.push(ref);
        return null;
      });
      cache.set(ref, known);
    }
    return known;
  };
  let doc = doodleData;
  if (isRecord(doodleData)) {
    doc = structuredClone(doodleData);
    const jobs: Promise<void>[] = [];
    for (const holder of pictureHolders(doc as Record<string, unknown>)) {
      for (const key of pictureKeys) {
        const value = holder[key];
        if (needsReading(value)) jobs.push(inline(value).then((url) => void (url && (holder[key] = url))));
      }
    }
    await Promise.all(jobs);
  }
  const text = typeof content === 'string' ? content : undefined;
  const resolvedContent = needsReading(text) ? ((await inline(text)) ?? text) : text;
  return { doodleData: doc, content: resolvedContent, unreadable };
}
