// STAND-IN: minimal library views (asset and history popups, the asset and history
// browsers and the asset detail dialog). The library-browsers task replaces this file
// with the real views; the props are the ones the workspace passes them.
import type { CSSProperties, MouseEvent as ReactMouseEvent, ReactNode, Ref } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import type { LibraryAsset } from '../../../store/library/assetLibrary';

function portal(node: ReactNode) {
  return typeof document === 'undefined' ? node : createPortal(node, document.body);
}

interface PopupFrameProps {
  popupRef?: Ref<HTMLDivElement>;
  isLight: boolean;
  shellStyle: CSSProperties;
  contentStyle: CSSProperties;
  scrollAreaStyle?: CSSProperties;
  title: string;
  testId: string;
  onClose: () => void;
  header?: ReactNode;
  children: ReactNode;
}

export function PopupFrame(p: PopupFrameProps) {
  return portal(
    <div
      ref={p.popupRef}
      data-testid={p.testId}
      className={`z-[97] overflow-hidden border shadow-2xl ${p.isLight ? 'border-black/10 bg-white text-[#333]' : 'border-white/10 bg-[#1a1a1a] text-[#ddd]'}`}
      style={{ ...p.shellStyle, zIndex: 97 }}
    >
      <div className="flex flex-col" style={p.contentStyle}>
        <div className="flex shrink-0 items-center justify-between px-4 pt-3 pb-2 text-[13px] font-semibold">
          <span>{p.title}</span>
          <button type="button" aria-label="close" data-testid={`${p.testId}-close`} onClick={p.onClose}>
            <X size={14} />
          </button>
        </div>
        {p.header}
        <div className="settings-scroll-area flex-1 overflow-y-auto px-3 pb-3" style={p.scrollAreaStyle}>
          {p.children}
        </div>
      </div>
    </div>,
  );
}

const rowClass = (isLight: boolean) =>
  `flex w-full cursor-pointer items-center justify-between gap-2 rounded-lg px-2 py-1.5 text-left text-[12px] ${
    isLight ? 'hover:bg-black/5' : 'hover:bg-white/5'
  }`;

export interface AssetLibraryPopupProps {
  popupRef?: Ref<HTMLDivElement>;
  isLight: boolean;
  shellStyle: CSSProperties;
  contentStyle: CSSProperties;
  scrollAreaStyle: CSSProperties;
  assetBrowserSearch: string;
  setAssetBrowserSearch: (v: string) => void;
  assetCategories: string[];
  assetCategory: string;
  setAssetCategory: (v: string) => void;
  filteredAssets: LibraryAsset[];
  selectedLibraryAssetId?: string | null;
  draggingLibraryAssetId?: string | null;
  /** Arms the pointer drag of a library item onto the canvas (press on a row). */
  startLibraryPointerDrag?: (asset: LibraryAsset, event: ReactMouseEvent) => void;
  onInsertAsset: (asset: LibraryAsset) => void;
  setAssetDetail: (v: { assetId: string }) => void;
  deleteAsset: (id: string) => void;
  onOpenRoles: () => void;
  onOpenBrowser: () => void;
  onUploadClick: () => void;
  onClose: () => void;
}

export function AssetLibraryPopup(p: AssetLibraryPopupProps) {
  return (
    <PopupFrame {...p} title="资源库" testId="asset-library-popup">
      <div className="mb-2 flex gap-1">
        <button type="button" className="rounded-md px-2 text-[11px]" onClick={p.onOpenRoles}>
          AI角色库
        </button>
        <button type="button" className="rounded-md px-2 text-[11px]" onClick={p.onUploadClick}>
          上传
        </button>
        <button type="button" className="rounded-md px-2 text-[11px]" onClick={p.onOpenBrowser}>
          展开
        </button>
      </div>
      {p.filteredAssets.map((a) => (
        <div
          key={a.id}
          className={`${rowClass(p.isLight)} ${p.selectedLibraryAssetId === a.id ? 'ring-1 ring-amber-400' : ''} ${
            p.draggingLibraryAssetId === a.id ? 'opacity-50' : ''
          }`}
          data-testid="asset-row"
          data-asset-id={a.id}
          onMouseDown={(e) => p.startLibraryPointerDrag?.(a, e)}
        >
          <span className="truncate">{a.name}</span>
          <button type="button" onClick={() => p.onInsertAsset(a)}>
            插入
          </button>
        </div>
      ))}
    </PopupFrame>
  );
}

export interface HistoryPopupProps {
  popupRef?: Ref<HTMLDivElement>;
  isLight: boolean;
  shellStyle: CSSProperties;
  contentStyle: CSSProperties;
  scrollAreaStyle: CSSProperties;
  historyBrowserType: string;
  setHistoryBrowserType: (v: string) => void;
  groupedHistoryItems: [string, { id: string; nodeName?: string; content?: string }[]][];
  applyHistoryItemToCanvas: (item: never) => void;
  revealHistoryItem: (item: never) => void;
  onOpenBrowser: () => void;
  onClose: () => void;
}

const historyTypes: [string, string][] = [
  ['image', '图片'],
  ['video', '视频'],
  ['audio', '音频'],
  ['text', '文本'],
];

export function HistoryPopup(p: HistoryPopupProps) {
  return (
    <PopupFrame
      {...p}
      title="历史记录"
      testId="history-popup"
      header={
        <div className="flex gap-1 px-3 pb-2">
          {historyTypes.map(([type, label]) => (
            <button
              key={type}
              type="button"
              aria-pressed={p.historyBrowserType === type}
              className={`rounded-md px-2 text-[11px] ${p.historyBrowserType === type ? 'font-semibold underline' : ''}`}
              onClick={() => p.setHistoryBrowserType(type)}
            >
              {label}
            </button>
          ))}
        </div>
      }
    >
      {p.groupedHistoryItems.map(([day, items]) => (
        <div key={day} data-testid="history-day">
          <div className="px-2 pt-2 text-[11px] opacity-60">{day}</div>
          {items.map((item) => (
            <div key={item.id} className={rowClass(p.isLight)}>
              <span className="truncate" onClick={() => p.applyHistoryItemToCanvas(item as never)}>
                {item.nodeName || item.content}
              </span>
              <button type="button" onClick={() => p.revealHistoryItem(item as never)}>
                定位
              </button>
            </div>
          ))}
        </div>
      ))}
    </PopupFrame>
  );
}

interface ListBrowserProps<T> {
  isLight: boolean;
  title: string;
  items: T[];
  label: (item: T) => string;
  onPick: (item: T) => void;
  onClose: () => void;
  extra?: ReactNode;
}

export function ListBrowser<T extends { id: string }>(p: ListBrowserProps<T>) {
  return (
    <div className={`flex h-full flex-col p-4 ${p.isLight ? 'text-[#333]' : 'text-[#ddd]'}`} data-testid="list-browser">
      <div className="flex items-center justify-between pb-3 text-[14px] font-semibold">
        <span>{p.title}</span>
        <button type="button" aria-label="close" onClick={p.onClose}>
          <X size={16} />
        </button>
      </div>
      {p.extra}
      <div className="settings-scroll-area flex-1 overflow-y-auto">
        {p.items.map((item) => (
          <button key={item.id} type="button" className={rowClass(p.isLight)} onClick={() => p.onPick(item)}>
            {p.label(item)}
          </button>
        ))}
      </div>
    </div>
  );
}

function DetailFrame(p: { isLight: boolean; testId: string; title: string; onClose: () => void; children: ReactNode }) {
  return (
    <>
      <div className="absolute inset-0 z-[120] bg-black/40" onClick={p.onClose} />
      <div
        data-testid={p.testId}
        className={`absolute top-1/2 left-1/2 z-[121] w-[360px] -translate-x-1/2 -translate-y-1/2 rounded-2xl p-4 ${p.isLight ? 'bg-white' : 'bg-[#1c1c1e] text-[#ddd]'}`}
      >
        <div className="mb-2 font-semibold">{p.title}</div>
        {p.children}
      </div>
    </>
  );
}

const applyButton = 'mt-2 rounded-lg bg-black px-3 py-1 text-[12px] text-white';

export function AssetDetailDialog(p: { isLight: boolean; asset: LibraryAsset; onApplyToCanvas: (a: LibraryAsset) => void; onClose: () => void }) {
  return (
    <DetailFrame isLight={p.isLight} testId="asset-detail" title={p.asset.name} onClose={p.onClose}>
      <button type="button" className={applyButton} onClick={() => p.onApplyToCanvas(p.asset)}>
        应用到画布
      </button>
    </DetailFrame>
  );
}
