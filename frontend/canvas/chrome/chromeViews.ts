// What the chrome components take from the workspace beside the chrome's managers: the
// project list, the file actions, the drops; and the props the library views share.
import type { DragEventHandler, MouseEvent as ReactMouseEvent, ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { isDesktop } from '../../shell/ipc';
import type { SettingsDrawerProps } from '../../shell/settings/SettingsDrawer';
import type { LibraryAsset } from '../../store/library/assetLibrary';
import type { DragPreview } from '../../store/library/libraryDrag';
import { resolveMediaUrl } from '../../store/media/mediaRefs';
import type { ProjectSidebarProps } from './ProjectSidebar';
import type { ChromeHost } from './useChromeHost';
import type { HistoryItemLike } from './useLibraryHost';

export const isDesktopBuild = isDesktop();

/** What the project sidebar takes from the workspace as it is. */
type ProjectListBindings = Pick<ProjectSidebarProps, 'projects' | 'isUntitledProjectName' | 'renameProject' | 'onSelectProject' | 'onDeleteProject' | 'onCreateProject'>;

export interface ChromeViews extends ProjectListBindings {
  setIsImmersiveMode: (update: (v: boolean) => boolean) => void;
  projectName: string;
  saveStatusRingClass?: string;
  saveStatusLabel?: string;
  saveError?: string | null;
  currentProjectLockEnabled?: boolean;
  openProjectLockModal?: () => void;
  storagePathLabel?: string;
  exportPathLabel?: string;
  onReselectSavePath?: () => void;
  onOpenSaveFolder?: () => void;
  onExportProject?: () => void;
  onImportProject?: () => void;
  onExportPortableProjectFolder?: () => void;
  onImportPortableProjectFolder?: () => void;
  onReselectExportPath?: () => void;
  onOpenExportFolder?: () => void;
  onCanvasUploadClick?: () => void;
  /** The guarded insert of an asset at the view's centre, under the caller's log label. */
  insertAssetAtViewportCenter?: (asset: LibraryAsset, label?: 'asset insert' | 'asset detail insert') => unknown;
  /** The library pointer drag of the workspace's drop wiring. */
  libraryDrag?: {
    startPointerDrag: (asset: LibraryAsset, event: ReactMouseEvent) => void;
    draggingAssetId: string | null;
    dragPreview: DragPreview | null;
  };
  applyHistoryItemToCanvas?: (item: HistoryItemLike) => unknown;
  revealHistoryItem?: (item: HistoryItemLike) => unknown;
  settingsDrawer?: Pick<SettingsDrawerProps, 'models' | 'setModels' | 'projectModelPreferences' | 'setProjectModelPreferences' | 'globalApiEndpoint' | 'globalApiKey' | 'ModelSettingsPanel'>;
  /** The preset manager backdrop: library-drag click guard and the page drop handlers. */
  presetBackdrop?: {
    shouldIgnoreClick: () => boolean;
    onDragOver: DragEventHandler;
    onDrop: DragEventHandler;
  };
}

/** A chrome component: the managers and the workspace's bindings. */
export interface ChromePartProps {
  host: ChromeHost;
  views: ChromeViews;
}

export const noop = () => undefined;
const nothing = () => null;

export function portal(node: ReactNode): ReactNode {
  return typeof document === 'undefined' ? node : createPortal(node, document.body);
}

/** The asset and history views' shared props: in their popups and in the browser. */
export function libraryViewProps({ host, views }: ChromePartProps) {
  const { library, inputs } = host;
  const isLight = inputs.interfaceSettings.isLight;
  const mediaLookups = {
    currentProjectId: inputs.currentProjectId,
    getRuntimeMediaPreviewUrl: inputs.getRuntimeMediaPreviewUrl ?? nothing,
    resolveNodeContent: resolveMediaUrl,
  };
  return {
    mediaLookups,
    insertAsset: (asset: LibraryAsset) => void views.insertAssetAtViewportCenter?.(asset, 'asset insert'),
    assets: {
      isLight,
      assetBrowserSearch: library.assetBrowserSearch,
      setAssetBrowserSearch: library.setAssetBrowserSearch,
      assetCategories: library.assetCategories,
      assetCategory: library.assetCategory,
      setAssetCategory: library.setAssetCategory,
      filteredAssets: library.filteredAssets,
      assetVideoThumbnails: library.assetVideoThumbnails,
      startLibraryPointerDrag: views.libraryDrag?.startPointerDrag,
      onUploadClick: host.libraryUpload.open,
      ...mediaLookups,
    },
    history: {
      isLight,
      historyBrowserType: library.historyBrowserType,
      setHistoryBrowserType: library.setHistoryBrowserType,
      groupedHistoryItems: library.groupedHistoryItems,
      applyHistoryItemToCanvas: views.applyHistoryItemToCanvas ?? noop,
      revealHistoryItem: views.revealHistoryItem ?? noop,
      ...mediaLookups,
    },
  };
}
