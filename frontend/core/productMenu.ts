// The product menu as the workspace sees it: the props it hands the menu, and the view
// the app supplies (the menu composes actions of the whole app, so it lives above the canvas).
import type { CSSProperties, ReactNode, Ref } from 'react';

export interface ProductMenuProfile {
  displayName: string;
  avatarDataUrl?: string | null;
  contact?: string | null;
}

export interface ProductMenuProps<P extends ProductMenuProfile = ProductMenuProfile> {
  popupRef?: Ref<HTMLDivElement>;
  avatarInputRef?: Ref<HTMLInputElement>;
  isLight: boolean;
  shellStyle: CSSProperties;
  contentStyle: CSSProperties;
  scrollAreaStyle: CSSProperties;
  appProfile: P;
  setAppProfile: (update: (prev: P) => P) => void;
  handleProfileAvatarUpload: (file: File | null) => void;
  isSaveStatusExpanded: boolean;
  setIsSaveStatusExpanded: (update: (prev: boolean) => boolean) => void;
  storagePathLabel: string;
  exportPathLabel: string;
  currentProjectLockEnabled: boolean;
  supportsPortableProjectFolder: boolean;
  onReselectSavePath: () => void;
  onOpenSaveFolder: () => void;
  onReselectExportPath: () => void;
  onOpenExportFolder: () => void;
  onExportProject: () => void;
  onImportProject: () => void;
  onExportPortableProjectFolder: () => void;
  onImportPortableProjectFolder: () => void;
  onOpenProjectLock: () => void;
  onOpenAccount: () => void;
  onOpenSettings: () => void;
  onOpenShortcuts: () => void;
  onOpenLogs: () => void;
  onAbout: () => void;
  onLogout: () => void;
}

export type ProductMenuView = <P extends ProductMenuProfile>(props: ProductMenuProps<P>) => ReactNode;

let view: ProductMenuView | null = null;

/** Called once by the app before the workspace renders. */
export function provideProductMenu(menu: ProductMenuView): void {
  view = menu;
}

export function productMenuView(): ProductMenuView | null {
  return view;
}
