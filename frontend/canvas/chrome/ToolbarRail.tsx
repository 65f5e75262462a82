// The vertical toolbar rail at the left edge: add node, upload, library, templates,
// history and the product menu button inside the save-status ring.
import { useEffect, useState, type ReactNode, type Ref } from 'react';
import { History, Image, LayoutTemplate, Plus, Smile, Upload } from 'lucide-react';

export interface ToolbarRailLabels {
  addNode: string;
  uploadToCanvas?: string;
  assetLibrary: string;
  template: string;
  history: string;
}

export interface ToolbarRailProps {
  toolbarRailRef?: Ref<HTMLDivElement>;
  addNodeButtonRef?: Ref<HTMLButtonElement>;
  libraryButtonRef?: Ref<HTMLButtonElement>;
  templateButtonRef?: Ref<HTMLButtonElement>;
  historyButtonRef?: Ref<HTMLButtonElement>;
  mivoMenuButtonRef?: Ref<HTMLButtonElement>;
  isLight: boolean;
  zoom: number;
  toolbarBtnSize: number;
  showNodePanel: boolean;
  isLibraryPopupOpen: boolean;
  isTemplatePopupOpen: boolean;
  isHistoryDrawerOpen: boolean;
  isMivoMenuOpen: boolean;
  saveStatusRingClass: string;
  saveStatusLabel: string;
  saveError?: string | null;
  showMivoMenu?: boolean;
  avatarDataUrl?: string;
  displayName?: string;
  labels: ToolbarRailLabels;
  showCanvasUpload?: boolean;
  onAddNodeClick: () => void;
  onCanvasUploadClick?: () => void;
  onLibraryClick: () => void;
  onTemplateClick: () => void;
  onHistoryClick: () => void;
  onMivoClick: () => void;
}

interface RailButtonProps {
  buttonRef?: Ref<HTMLButtonElement>;
  size: number;
  isLight: boolean;
  active: boolean;
  title: string;
  onClick: () => void;
  children: ReactNode;
  className?: string;
  testId?: string;
  ariaLabel?: string;
}

function RailButton({ buttonRef, size, isLight, active, title, onClick, children, className = '', testId, ariaLabel }: RailButtonProps) {
  const look = active
    ? isLight
      ? 'bg-black text-white'
      : 'bg-white text-black'
    : isLight
      ? 'text-[#555] hover:bg-black/5'
      : 'text-[#bbb] hover:bg-white/5';
  return (
    <button
      ref={buttonRef}
      type="button"
      title={title}
      aria-label={ariaLabel ?? title}
      data-testid={testId}
      aria-pressed={active}
      className={`flex shrink-0 items-center justify-center rounded-full transition-colors ${look} ${className}`}
      style={{ width: size, height: size }}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export function ToolbarRail(p: ToolbarRailProps) {
  const size = p.toolbarBtnSize;
  // An avatar that fails to load shows the smile icon.
  const [brokenAvatar, setBrokenAvatar] = useState<string | null>(null);
  useEffect(() => setBrokenAvatar(null), [p.avatarDataUrl]);
  const avatar = p.avatarDataUrl && p.avatarDataUrl !== brokenAvatar ? p.avatarDataUrl : undefined;
  const icon = Math.round(size * 0.38);
  const showMivoMenu = p.showMivoMenu ?? true;
  return (
    <div
      ref={p.toolbarRailRef}
      data-testid="toolbar-rail"
      className={`pointer-events-auto absolute top-1/2 left-4 z-50 flex -translate-y-1/2 flex-col gap-2 rounded-[32px] border p-2 shadow-2xl backdrop-blur-sm ${
        p.isLight ? 'border-black/10 bg-white/96' : 'border-white/10 bg-[#1a1a1a]/96'
      }`}
      style={{ zoom: p.zoom }}
    >
      <button
        ref={p.addNodeButtonRef}
        type="button"
        title={p.labels.addNode}
        aria-label={p.labels.addNode}
        data-testid="rail-add-node"
        className={`flex shrink-0 items-center justify-center rounded-full shadow-lg transition-colors ${
          p.isLight ? 'bg-[#1a1a1a] text-white hover:bg-[#333]' : 'bg-white text-black hover:bg-neutral-200'
        }`}
        style={{ width: size, height: size }}
        onClick={p.onAddNodeClick}
      >
        <Plus
          size={Math.round(size * 0.5)}
          strokeWidth={2.5}
          style={{ transform: p.showNodePanel ? 'rotate(45deg)' : 'none', transition: 'transform 300ms' }}
        />
      </button>
      {p.showCanvasUpload && p.onCanvasUploadClick ? (
        <RailButton
          size={size}
          isLight={p.isLight}
          active={false}
          title={p.labels.uploadToCanvas || '上传到画布'}
          testId="canvas-upload-button"
          onClick={p.onCanvasUploadClick}
        >
          <Upload size={icon} />
        </RailButton>
      ) : null}
      <RailButton buttonRef={p.libraryButtonRef} size={size} isLight={p.isLight} active={p.isLibraryPopupOpen} title={p.labels.assetLibrary} testId="rail-library" onClick={p.onLibraryClick}>
        <Image size={icon} />
      </RailButton>
      <RailButton buttonRef={p.templateButtonRef} size={size} isLight={p.isLight} active={p.isTemplatePopupOpen} title={p.labels.template} testId="rail-template" onClick={p.onTemplateClick}>
        <LayoutTemplate size={icon} />
      </RailButton>
      <RailButton buttonRef={p.historyButtonRef} size={size} isLight={p.isLight} active={p.isHistoryDrawerOpen} title={p.labels.history} testId="rail-history" onClick={p.onHistoryClick}>
        <History size={icon} />
      </RailButton>
      {showMivoMenu ? (
        <>
          <div className={`mx-1 h-px ${p.isLight ? 'bg-black/8' : 'bg-white/8'}`} />
          <RailButton buttonRef={p.mivoMenuButtonRef} size={size} isLight={p.isLight} active={p.isMivoMenuOpen} title="Mivo" testId="rail-mivo-menu" className="mt-1" onClick={p.onMivoClick}>
            <span
              className={`flex items-center justify-center overflow-hidden rounded-full ring-[3px] ${p.saveStatusRingClass} ${
                p.isLight ? 'bg-white' : 'bg-[#1b1b1b]'
              }`}
              style={{ width: '78%', height: '78%' }}
              title={p.saveError || p.saveStatusLabel}
              data-testid="save-status-ring"
            >
              {avatar ? (
                <img src={avatar} alt={p.displayName || 'Mivo 用户'} className="h-full w-full object-cover" onError={() => setBrokenAvatar(avatar)} />
              ) : (
                <Smile size={Math.round(size * 0.44)} />
              )}
            </span>
          </RailButton>
        </>
      ) : null}
    </div>
  );
}
