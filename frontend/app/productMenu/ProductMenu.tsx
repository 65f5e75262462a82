// The product menu behind the rail's profile button: the local profile, the save
// settings of the build and the seven entries. Presentational: every action is a
// callback of the workspace; only the display-name editor keeps state here. The app
// hands it to the workspace (core/productMenu).
import {
  BookText,
  ChevronDown,
  CircleHelp,
  FileInput,
  FolderOpen,
  Lock,
  LockOpen,
  LogOut,
  Pencil,
  Save,
  Settings,
  ShieldCheck,
  Smile,
  Upload,
  type LucideIcon,
} from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type Ref } from 'react';
import { createPortal } from 'react-dom';
import type { ProductMenuProfile, ProductMenuProps } from '../../core/productMenu';

export type { ProductMenuProfile, ProductMenuProps };

export const defaultDisplayName = 'Mivo 用户';

/** The committed display name: trimmed, or the default when blank. */
export const committedDisplayName = (draft: string) => draft.trim() || defaultDisplayName;

export interface MenuEntry {
  text: string;
  icon: LucideIcon;
  action: keyof Pick<
    ProductMenuProps,
    'onOpenAccount' | 'onOpenProjectLock' | 'onOpenSettings' | 'onOpenShortcuts' | 'onOpenLogs' | 'onAbout' | 'onLogout'
  >;
}

export function menuEntries(currentProjectLockEnabled: boolean): MenuEntry[] {
  return [
    { text: '账户与安全', icon: ShieldCheck, action: 'onOpenAccount' },
    currentProjectLockEnabled
      ? { text: '修改当前项目密码', icon: LockOpen, action: 'onOpenProjectLock' }
      : { text: '当前项目加锁', icon: Lock, action: 'onOpenProjectLock' },
    { text: '界面设置', icon: Settings, action: 'onOpenSettings' },
    { text: '使用教程', icon: CircleHelp, action: 'onOpenShortcuts' },
    { text: '运行日志', icon: BookText, action: 'onOpenLogs' },
    { text: '关于', icon: Smile, action: 'onAbout' },
    { text: '退出登录', icon: LogOut, action: 'onLogout' },
  ];
}

export function saveSectionTexts(supportsPortableProjectFolder: boolean) {
  return supportsPortableProjectFolder
    ? { tooltip: '设置工程保存与媒体导出目录', subtitle: '硬盘、SSD、U盘与网络磁盘' }
    : { tooltip: '备份或恢复当前浏览器中的工程', subtitle: '浏览器自动保存与便携备份' };
}

function setRef<T>(ref: Ref<T> | undefined, value: T | null): void {
  if (typeof ref === 'function') ref(value);
  else if (ref) (ref as { current: T | null }).current = value;
}

function portal(node: ReactNode): ReactNode {
  return typeof document === 'undefined' ? node : createPortal(node, document.body);
}

export function ProductMenu<P extends ProductMenuProfile>(p: ProductMenuProps<P>) {
  const light = p.isLight;
  const avatarInput = useRef<HTMLInputElement | null>(null);
  const scrollArea = useRef<HTMLDivElement | null>(null);
  const mivoRow = useRef<HTMLDivElement | null>(null);
  // The opened save section scrolls the list down to its project buttons (the .mivo row is
  // the last of them), so they can be pressed at once in a short window: at GDK_SCALE 2
  // they opened below the list's bottom edge.
  useLayoutEffect(() => {
    const area = scrollArea.current;
    const row = mivoRow.current;
    if (!p.isSaveStatusExpanded || !area || !row) return;
    area.scrollTop = Math.max(area.scrollTop, row.offsetTop + row.offsetHeight + 8 - area.clientHeight);
  }, [p.isSaveStatusExpanded]);
  const [isEditingName, setIsEditingName] = useState(false);
  const [nameDraft, setNameDraft] = useState(p.appProfile.displayName);
  useEffect(() => {
    if (!isEditingName) setNameDraft(p.appProfile.displayName);
  }, [p.appProfile.displayName, isEditingName]);

  const commitName = () => {
    const name = committedDisplayName(nameDraft);
    p.setAppProfile((prev) => ({ ...prev, displayName: name }));
    setNameDraft(name);
    setIsEditingName(false);
  };
  const cancelName = () => {
    setNameDraft(p.appProfile.displayName);
    setIsEditingName(false);
  };

  const muted = light ? 'text-[#777]' : 'text-[#999]';
  const row = `flex w-full items-center gap-3 rounded-xl px-3 py-2.5 text-left text-[13px] transition-colors ${
    light ? 'text-[#333] hover:bg-black/5' : 'text-[#ddd] hover:bg-white/8'
  }`;
  const smallButton = `inline-flex items-center justify-center gap-1.5 rounded-lg px-2.5 py-1.5 text-[12px] font-medium transition-colors ${
    light ? 'bg-black/5 text-[#333] hover:bg-black/10' : 'bg-white/8 text-[#ddd] hover:bg-white/15'
  }`;
  const wideButton = `${smallButton} flex-1 min-w-0`;
  const contact = (p.appProfile.contact ?? '').trim();
  const avatar = p.appProfile.avatarDataUrl;
  const saveTexts = saveSectionTexts(p.supportsPortableProjectFolder);

  const folderBlock = (title: string, label: string, testId: string, onChoose: () => void, onOpen: () => void) => (
    <div className={`rounded-xl px-3 py-2.5 ${light ? 'bg-black/[0.03]' : 'bg-white/[0.04]'}`} data-testid={testId}>
      <div className="text-[12px] font-semibold">{title}</div>
      <div className={`mt-1 truncate text-[11px] ${muted}`} title={label}>
        {label}
      </div>
      <div className="mt-2 flex gap-2">
        <button type="button" className={wideButton} onClick={onChoose}>
          选择目录
        </button>
        <button type="button" className={wideButton} onClick={onOpen}>
          <FolderOpen size={13} />
          打开
        </button>
      </div>
    </div>
  );

  const mivoButtons = (saveText: string) => (
    <div ref={mivoRow} className="flex gap-2">
      <button type="button" className={wideButton} onClick={p.onExportProject}>
        <Save size={13} />
        {saveText}
      </button>
      <button type="button" className={wideButton} onClick={p.onImportProject}>
        <FileInput size={13} />
        打开 .mivo
      </button>
    </div>
  );

  return portal(
    <div
      ref={p.popupRef}
      data-testid="product-menu"
      className={`overflow-hidden border shadow-2xl ${light ? 'border-black/10 bg-white text-[#1a1a1a]' : 'border-white/10 bg-[#1a1a1a] text-[#eee]'}`}
      style={{ position: 'fixed', ...p.shellStyle, zIndex: 97 }}
      onClick={(e) => e.stopPropagation()}
    >
      <div className="flex flex-col" style={p.contentStyle}>
        <input
          ref={(el) => {
            avatarInput.current = el;
            setRef(p.avatarInputRef, el);
          }}
          type="file"
          accept="image/*"
          className="hidden"
          data-testid="product-menu-avatar-input"
          onChange={(e) => {
            const file = e.currentTarget.files?.[0] ?? null;
            p.handleProfileAvatarUpload(file);
            e.currentTarget.value = '';
          }}
        />
        <div className="flex shrink-0 items-center gap-3 px-4 pb-3 pt-4">
          <button
            type="button"
            title="上传头像"
            data-testid="product-menu-avatar"
            className={`group relative flex h-12 w-12 shrink-0 items-center justify-center overflow-hidden rounded-full ${light ? 'bg-black/5' : 'bg-white/8'}`}
            style={avatar ? { backgroundImage: `url("${avatar}")`, backgroundSize: 'cover', backgroundPosition: 'center' } : undefined}
            onClick={() => avatarInput.current?.click()}
          >
            {avatar ? (
              <span className="absolute inset-0 flex items-center justify-center bg-black/40 text-white opacity-0 transition-opacity group-hover:opacity-100">
                <Upload size={16} />
              </span>
            ) : (
              <Upload size={16} className={muted} />
            )}
          </button>
          <div className="min-w-0 flex-1">
            {isEditingName ? (
              <input
                autoFocus
                aria-label="编辑显示名称"
                data-testid="product-menu-name-input"
                className={`w-full rounded-md border px-2 py-1 text-[14px] font-semibold outline-none ${
                  light ? 'border-black/15 bg-white' : 'border-white/15 bg-[#111]'
                }`}
                value={nameDraft}
                onChange={(e) => setNameDraft(e.target.value)}
                onBlur={commitName}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') e.currentTarget.blur();
                  else if (e.key === 'Escape') {
                    e.preventDefault();
                    e.stopPropagation();
                    cancelName();
                  }
                }}
              />
            ) : (
              <button
                type="button"
                title="编辑显示名称"
                data-testid="product-menu-name"
                className="flex max-w-full items-center gap-1.5 text-left text-[14px] font-semibold"
                onClick={() => {
                  setNameDraft(p.appProfile.displayName);
                  setIsEditingName(true);
                }}
              >
                <span className="truncate">{p.appProfile.displayName}</span>
                <Pencil size={12} className={`shrink-0 ${muted}`} />
              </button>
            )}
            <div className={`mt-0.5 truncate text-[12px] ${muted}`} data-testid="product-menu-contact">
              {contact || '未读取到登录账号'}
            </div>
          </div>
        </div>
        <div className={`mx-4 shrink-0 border-t ${light ? 'border-black/8' : 'border-white/8'}`} />
        <div ref={scrollArea} className="settings-scroll-area relative min-h-0 flex-1 overflow-y-auto px-2 py-2" style={p.scrollAreaStyle}>
          <button
            type="button"
            title={saveTexts.tooltip}
            data-testid="product-menu-save-toggle"
            aria-expanded={p.isSaveStatusExpanded}
            className={row}
            onClick={() => p.setIsSaveStatusExpanded((v) => !v)}
          >
            <FolderOpen size={16} className="shrink-0" />
            <span className="min-w-0 flex-1">
              <span className="block">保存设置</span>
              <span className={`block truncate text-[11px] ${muted}`}>{saveTexts.subtitle}</span>
            </span>
            <ChevronDown size={16} className="shrink-0 transition-transform" style={{ transform: p.isSaveStatusExpanded ? 'rotate(180deg)' : undefined }} />
          </button>
          {p.isSaveStatusExpanded ? (
            <div className="flex flex-col gap-2 px-2 pb-2 pt-1" data-testid="product-menu-save-panel">
              {p.supportsPortableProjectFolder ? (
                <>
                  <div className="text-[12px] font-semibold">完整便携工程文件夹</div>
                  <p className={`text-[11px] leading-relaxed ${muted}`}>保存到系统可写入的任意位置，包含内置硬盘、外置 HDD / SSD、U 盘和已挂载的 NAS。</p>
                  <div className="flex gap-2">
                    <button type="button" className={wideButton} onClick={p.onExportPortableProjectFolder}>
                      <Save size={13} />
                      保存完整工程文件夹
                    </button>
                    <button type="button" className={wideButton} onClick={p.onImportPortableProjectFolder}>
                      <FolderOpen size={13} />
                      打开完整工程文件夹
                    </button>
                  </div>
                  {mivoButtons('保存兼容小型 .mivo')}
                  {folderBlock('日常自动保存目录', p.storagePathLabel, 'product-menu-save-folder', p.onReselectSavePath, p.onOpenSaveFolder)}
                  {folderBlock('媒体导出目录', p.exportPathLabel, 'product-menu-export-folder', p.onReselectExportPath, p.onOpenExportFolder)}
                </>
              ) : (
                <>
                  <div className="text-[12px] font-semibold">网页版便携工程</div>
                  <p className={`text-[11px] leading-relaxed ${muted}`}>画布会自动保存在当前浏览器。使用 .mivo 可把文字、连线和原始媒体一起带到另一台电脑。</p>
                  {mivoButtons('下载完整 .mivo')}
                  <p className="rounded-lg bg-amber-500/10 px-2.5 py-2 text-[11px] leading-relaxed text-amber-500">
                    跨设备云同步正在分阶段建设；当前请下载 .mivo 作为跨电脑备份。清理浏览器数据前务必先下载一份。
                  </p>
                </>
              )}
            </div>
          ) : null}
          {menuEntries(p.currentProjectLockEnabled).map(({ text, icon: Icon, action }) => (
            <button key={action} type="button" className={row} onClick={() => p[action]()}>
              <Icon size={16} className="shrink-0" />
              <span>{text}</span>
            </button>
          ))}
        </div>
      </div>
    </div>,
  );
}
