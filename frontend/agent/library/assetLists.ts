// What the asset views show of the library: the open project's entries, the category
// chips and the filtered list, all in library order (nothing sorts the list).
import { allCategory, type LibraryAsset } from '../../store/library/assetLibrary';

/** The popup's grid holds this many cards; the full list is in the browser. */
export const popupAssetLimit = 12;

/** Entries made in no project or in the open one; other projects' entries are never shown. */
export function visibleAssetsOf(assets: readonly LibraryAsset[], projectId: string): LibraryAsset[] {
  return assets.filter((a) => !a.projectId || a.projectId === projectId);
}

/** The chip label of an asset's kind; any type that is not text, image or video counts as audio. */
export function assetKindLabel(type: string): string {
  if (type === 'text') return '文本';
  if (type === 'image') return '图片';
  if (type === 'video') return '视频';
  return '音频';
}

const kindOfLabel: Record<string, string> = { 文本: 'text', 图片: 'image', 视频: 'video', 音频: 'audio' };

/** An asset's tags as stored: a list of strings; anything else (a bare string too) is no tags. */
const tagsOf = (a: LibraryAsset): readonly string[] => (Array.isArray(a.tags) ? a.tags.filter((t): t is string => typeof t === 'string') : []);

/** "全部", then each asset's tags and kind label at their first appearance. */
export function assetCategoriesOf(assets: readonly LibraryAsset[]): string[] {
  const seen = new Set<string>([allCategory]);
  for (const a of assets) {
    for (const tag of tagsOf(a)) seen.add(tag);
    seen.add(assetKindLabel(a.type));
  }
  return [...seen];
}

const contains = (value: string | undefined, needle: string) => typeof value === 'string' && value.toLowerCase().includes(needle);

/** The assets in the category whose name, prompt or description holds the trimmed search text. */
export function filterAssets(assets: readonly LibraryAsset[], category: string, search: string): LibraryAsset[] {
  const needle = search.trim().toLowerCase();
  return assets.filter((a) => {
    const inCategory =
      category === allCategory || tagsOf(a).includes(category) || kindOfLabel[category] === a.type;
    if (!inCategory) return false;
    return !needle || contains(a.name, needle) || contains(a.prompt, needle) || contains(a.description, needle);
  });
}

/** Whether the asset carries a reusable prompt (an emptied prompt counts as none). */
export const hasAssetPrompt = (asset: Pick<LibraryAsset, 'prompt'>) => typeof asset.prompt === 'string' && asset.prompt.length > 0;

/** The display address of an asset's media: this run's runtime preview, else the resolved reference. */
export function assetMediaAddress(
  asset: Pick<LibraryAsset, 'data'>,
  projectId: string,
  getRuntimeMediaPreviewUrl: (projectId: string, ref: string) => string | null | undefined,
  resolveNodeContent: (projectId: string, ref: string) => string | null | undefined,
): string {
  const ref = typeof asset.data === 'string' ? asset.data : '';
  if (!ref) return '';
  return getRuntimeMediaPreviewUrl(projectId, ref) || resolveNodeContent(projectId, ref) || '';
}
