// Props the library views share.
import type { MouseEvent as ReactMouseEvent } from 'react';
import type { LibraryAsset } from '../../store/library/assetLibrary';

export type BrowserView = 'roles' | 'assets' | 'templates' | 'history' | null;
export type BrowserViewSetter = (state: { view: BrowserView }) => void;

/** The two lookups of a media address: this run's runtime preview, then the resolved reference. */
export interface AssetMediaLookups {
  getRuntimeMediaPreviewUrl: (projectId: string, ref: string) => string | null | undefined;
  resolveNodeContent: (projectId: string, ref: string) => string | null | undefined;
}

/** The shared list state of the asset popup and the asset browser. */
export interface AssetListViewProps extends AssetMediaLookups {
  isLight: boolean;
  assetBrowserSearch: string;
  setAssetBrowserSearch: (text: string) => void;
  assetCategories: readonly string[];
  assetCategory: string;
  setAssetCategory: (category: string) => void;
  filteredAssets: readonly LibraryAsset[];
  currentProjectId: string;
  assetVideoThumbnails: Readonly<Record<string, string | null>>;
  startLibraryPointerDrag?: (asset: LibraryAsset, event: ReactMouseEvent) => void;
  onUploadClick: () => void;
}
