// The lists the template popup and browser show, and where a card's picture comes from.
import type { CanvasTemplate } from '../../store/library/assetLibrary';
import { isVideoFile } from '../../store/library/fileKinds';

export const recentTemplateCount = 8;

const lastUseOf = (t: CanvasTemplate) => (t.lastUsedAt ? t.lastUsedAt : t.createdAt);

/** The 8 most recently used templates, a never-used one counting from its creation; ties keep stored order. */
export function recentTemplatesOf<T extends CanvasTemplate>(templates: readonly T[]): T[] {
  return [...templates].sort((a, b) => lastUseOf(b) - lastUseOf(a)).slice(0, recentTemplateCount);
}

/** The templates whose name contains the trimmed, lower-cased search, in stored order. */
export function filterTemplates<T extends CanvasTemplate>(templates: readonly T[], search: string): T[] {
  const query = search.trim().toLowerCase();
  return query ? templates.filter((t) => (t.name ?? '').toLowerCase().includes(query)) : [...templates];
}

export type RuntimePreviewLookup = (projectId: string, reference: string) => string | null | undefined;

/**
 * A card's picture: the preview registered in this run for the open project, else the
 * reference's display address in the open project; none without a `preview`.
 */
export function templatePictureSource(
  template: Pick<CanvasTemplate, 'preview'>,
  projectId: string,
  getRuntimeMediaPreviewUrl: RuntimePreviewLookup | undefined,
  resolve: (projectId: string, reference: string) => string,
): string | null {
  const ref = template.preview;
  if (!ref) return null;
  return getRuntimeMediaPreviewUrl?.(projectId, ref) || resolve(projectId, ref) || null;
}

/** Whether a picture reference is a video (a template's picture is its first image or video node). */
export function isVideoPicture(reference: string): boolean {
  if (reference.startsWith('data:')) return reference.slice(5, 11).toLowerCase() === 'video/';
  return isVideoFile({ name: reference.split(/[?#]/)[0] });
}
