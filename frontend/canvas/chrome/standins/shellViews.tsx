// STAND-IN: a minimal product menu and runtime log viewer of the shell. The product
// menu task replaces this file with the real views; the props are the workspace's.
import type { CSSProperties, Ref } from 'react';
import { PopupFrame } from './libraryViews';

export interface ProductMenuProps {
  popupRef?: Ref<HTMLDivElement>;
  isLight: boolean;
  shellStyle: CSSProperties;
  contentStyle: CSSProperties;
  scrollAreaStyle: CSSProperties;
  displayName: string;
  handleProfileAvatarUpload?: (file: File | null) => void;
  isSaveStatusExpanded: boolean;
  setIsSaveStatusExpanded: (update: (v: boolean) => boolean) => void;
  storagePathLabel: string;
  exportPathLabel: string;
  currentProjectLockEnabled: boolean;
  supportsPortableProjectFolder: boolean;
  onReselectSavePath: () => void;
  onOpenSaveFolder: () => void;
  onExportProject: () => void;
  onImportProject: () => void;
  onOpenProjectLock: () => void;
  onOpenAccount: () => void;
  onOpenSettings: () => void;
  onOpenShortcuts: () => void;
  onOpenLogs: () => void;
  onAbout: () => void;
  onLogout: () => void;
  onClose: () => void;
}

export function ProductMenu(p: ProductMenuProps) {
  const entries: [string, () => void][] = [
    ['账户与安全', p.onOpenAccount],
    [p.currentProjectLockEnabled ? '修改当前项目密码' : '当前项目加锁', p.onOpenProjectLock],
    ['界面设置', p.onOpenSettings],
    ['使用教程', p.onOpenShortcuts],
    ['运行日志', p.onOpenLogs],
    ['关于', p.onAbout],
    ['退出登录', p.onLogout],
  ];
  const fileEntries: [string, () => void][] = p.supportsPortableProjectFolder
    ? [
        ['保存兼容小型 .mivo', p.onExportProject],
        ['打开 .mivo', p.onImportProject],
      ]
    : [
        ['下载完整 .mivo', p.onExportProject],
        ['打开 .mivo', p.onImportProject],
      ];
  const row = `w-full rounded-lg px-2 py-1.5 text-left text-[12px] ${p.isLight ? 'hover:bg-black/5' : 'hover:bg-white/5'}`;
  return (
    <PopupFrame {...p} title={p.displayName || 'Mivo 用户'} testId="product-menu">
      <label className={`${row} block cursor-pointer`}>
        更换头像
        <input
          type="file"
          accept="image/*"
          className="hidden"
          onChange={(e) => {
            const file = e.currentTarget.files?.[0] ?? null;
            e.currentTarget.value = '';
            p.handleProfileAvatarUpload?.(file);
          }}
        />
      </label>
      <button type="button" className={`${row} font-semibold`} onClick={() => p.setIsSaveStatusExpanded((v) => !v)}>
        保存设置
      </button>
      {p.isSaveStatusExpanded ? (
        <div className="px-2 pb-2 text-[11px] opacity-70">
          <div>日常自动保存目录：{p.storagePathLabel}</div>
          {p.supportsPortableProjectFolder ? <div>媒体导出目录：{p.exportPathLabel}</div> : null}
        </div>
      ) : null}
      {[...fileEntries, ...entries].map(([label, action]) => (
        <button key={label} type="button" className={row} onClick={action}>
          {label}
        </button>
      ))}
    </PopupFrame>
  );
}
