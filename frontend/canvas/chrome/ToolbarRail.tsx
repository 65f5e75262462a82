// The vertical toolbar rail at the left edge: add node, upload, library, templates,
// history and the product menu button inside the save-status ring.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type Ref } from 'react';
import { History, Image, LayoutTemplate, Plus, Smile, Upload } from 'lucide-react';
import { pageRectOf } from '../view/zoomedRect';
import { isRefusedWriteText } from '../../store/projectFiles';
import { saveErrorSentence } from '../../store/saveNotices';

interface ToolbarRailLabels {
  addNode: string;
  uploadToCanvas?: string;
  assetLibrary: string;
  template: string;
  history: string;
}

interface ToolbarRailProps {
  toolbarRailRef?: Ref<HTMLDivElement>;
  addNodeButtonRef?: Ref<HTMLButtonElement>;
  libraryButtonRef?: Ref<HTMLButtonElement>;
  templateButtonRef?: Ref<HTMLButtonElement>;
  historyButtonRef?: Ref<HTMLButtonElement>;
  mivoMenuButtonRef?: Ref<HTMLButtonElement>;
  isLight: boolean;
  zoom: number;
  /** Changes whenever a setting may move the rail, the logo or the block (the interface sizes). */
  layout?: unknown;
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

const railGap = 8;

/** Page px from the column's top: the rail's top, and its height when it must scroll. */
interface RailPlacement {
  top: number;
  maxHeight: number | null;
}

/**
 * Where the rail goes in a column `columnHeight` high: centred (null) unless that reaches
 * the bottom-left block starting at `blockTop`; then lifted clear of it, but not above
 * `topMin` (under the logo), and scrolling when even that leaves too little room.
 */
export function railPlacement(columnHeight: number, railHeight: number, blockTop: number, topMin: number): RailPlacement | null {
  const limit = blockTop - railGap;
  if ((columnHeight + railHeight) / 2 <= limit) return null;
  const top = Math.max(topMin, limit - railHeight);
  const room = Math.max(0, limit - top);
  return { top, maxHeight: room < railHeight ? room : null };
}

// A placement as percentages of the column (lengths set on a zoomed element differ
// between engines; percentages of its container do not).
interface RailStyle {
  top: string;
  maxHeight?: string;
}

const pct = (v: number, whole: number) => `${((v / whole) * 100).toFixed(3)}%`;

/**
 * Keeps the rail clear of the bottom-left block and the logo of its column. A measure forces
 * a layout, so a render measures only when `settings` (the zooms) or what the rail, the
 * block and the logo hold changed (a minimap shown, a button added), read without layout;
 * a resize of the column, rail or block measures through the observer.
 */
function useRailPlacement(railRef: { current: HTMLDivElement | null }, settings: readonly unknown[]) {
  const [placement, setPlacement] = useState<RailStyle | null>(null);
  const applied = useRef(placement);
  applied.current = placement;
  const measure = useRef(() => {});
  measure.current = () => {
    const rail = railRef.current;
    const column = rail?.parentElement;
    const block = column?.querySelector('[data-bottom-left-block]');
    if (!rail || !column) return;
    const c = pageRectOf(column);
    // The full height, also while capped (the scroll height is in the rail's own pixels).
    const k = rail.offsetHeight > 0 ? pageRectOf(rail).height / rail.offsetHeight : 0;
    const railHeight = rail.scrollHeight * k;
    const logo = column.querySelector('[data-testid="logo-gesture-button"]');
    const topMin = (logo ? pageRectOf(logo).bottom - c.top : 0) + railGap * 2;
    const at = block && railHeight > 0 && c.height > 0 ? railPlacement(c.height, railHeight, pageRectOf(block).top - c.top, topMin) : null;
    const next = at ? { top: pct(at.top, c.height), ...(at.maxHeight !== null ? { maxHeight: pct(at.maxHeight, c.height) } : {}) } : null;
    const now = applied.current;
    if (next?.top !== now?.top || next?.maxHeight !== now?.maxHeight) setPlacement(next);
  };
  const seen = useRef<readonly unknown[]>([]);
  useLayoutEffect(() => {
    const rail = railRef.current;
    const column = rail?.parentElement;
    const block = column?.querySelector('[data-bottom-left-block]');
    const logo = column?.querySelector('[data-testid="logo-gesture-button"]');
    const now = [column, rail?.childElementCount, block, block?.childElementCount, logo, ...settings];
    const last = seen.current;
    if (now.length === last.length && now.every((v, i) => v === last[i])) return;
    seen.current = now;
    measure.current();
  });
  useEffect(() => {
    const rail = railRef.current;
    const column = rail?.parentElement;
    if (!rail || !column || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => measure.current());
    for (const e of [column, rail, column.querySelector('[data-bottom-left-block]')]) if (e) observer.observe(e);
    return () => observer.disconnect();
  }, [railRef]);
  return placement;
}

export function ToolbarRail(p: ToolbarRailProps) {
  const size = p.toolbarBtnSize;
  const railRef = useRef<HTMLDivElement | null>(null);
  const placement = useRailPlacement(railRef, [p.zoom, size, p.layout]);
  const setRailRef = (el: HTMLDivElement | null) => {
    railRef.current = el;
    const outer = p.toolbarRailRef;
    if (typeof outer === 'function') outer(el);
    else if (outer) (outer as { current: HTMLDivElement | null }).current = el;
  };
  // An avatar that fails to load shows the smile icon.
  const [brokenAvatar, setBrokenAvatar] = useState<string | null>(null);
  useEffect(() => setBrokenAvatar(null), [p.avatarDataUrl]);
  const avatar = p.avatarDataUrl && p.avatarDataUrl !== brokenAvatar ? p.avatarDataUrl : undefined;
  const icon = Math.round(size * 0.38);
  const showMivoMenu = p.showMivoMenu ?? true;
  return (
    <div
      ref={setRailRef}
      data-testid="toolbar-rail"
      data-canvas-chrome=""
      className={`pointer-events-auto absolute left-4 z-50 flex flex-col gap-2 rounded-[32px] border p-2 shadow-2xl backdrop-blur-sm ${
        placement ? (placement.maxHeight ? 'toolbar-rail-scroll overflow-y-auto' : '') : 'top-1/2 -translate-y-1/2'
      } ${p.isLight ? 'border-black/10 bg-white/96' : 'border-white/10 bg-[#1a1a1a]/96'}`}
      style={{ zoom: p.zoom, ...placement }}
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
              title={p.saveError ? (isRefusedWriteText(p.saveError) ? p.saveError : saveErrorSentence(p.saveError)) : p.saveStatusLabel}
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
