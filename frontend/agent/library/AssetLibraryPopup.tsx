// The asset library popup beside the rail: search, upload, category chips and the first
// cards of the filtered library. Every card drags onto the canvas, inserts at the view's
// centre, opens its detail dialog or is deleted. The workspace holds all the state.
import type { CSSProperties, MouseEvent as ReactMouseEvent, Ref } from 'react';
import { AudioLines, BookText, CirclePlus, FolderOpen, PanelsTopLeft, Pencil, SquarePlay, Upload, X } from 'lucide-react';
import { panelTypography } from '../../generation/models/panelTypography';
import type { LibraryAsset } from '../../store/library/assetLibrary';
import { assetMediaAddress, hasAssetPrompt, popupAssetLimit } from './assetLists';
import { FloatingPopupShell, popupIconButtonClass } from './FloatingPopupShell';
import type { AssetListViewProps, BrowserViewSetter } from './libraryViewTypes';
import { AssetCategoryChips, AssetSearchField } from './AssetControls';

export interface AssetLibraryPopupProps extends AssetListViewProps {
  popupRef?: Ref<HTMLDivElement>;
  shellStyle: CSSProperties;
  contentStyle: CSSProperties;
  scrollAreaStyle: CSSProperties;
  selectedLibraryAssetId: string | null;
  setSelectedLibraryAssetId: (id: string) => void;
  draggingLibraryAssetId: string | null;
  insertAssetAtViewportCenter: (asset: LibraryAsset) => unknown;
  setAssetDetail: (detail: { assetId: string }) => void;
  deleteAsset: (id: string) => void;
  closeFloatingPopups: () => void;
  setBrowserModal: BrowserViewSetter;
  onClose: () => void;
}

export function AssetLibraryPopup(p: AssetLibraryPopupProps) {
  const { isLight } = p;
  const shown = p.filteredAssets.slice(0, popupAssetLimit);
  return (
    <FloatingPopupShell popupRef={p.popupRef} isLight={isLight} shellStyle={p.shellStyle} contentStyle={p.contentStyle} testId="asset-library-popup">
      <div className={`flex shrink-0 items-center justify-between gap-2 border-b px-4 py-3 ${isLight ? 'border-[#e5e5e5]' : 'border-[#222]'}`}>
        <span
          className={`truncate font-medium ${isLight ? 'text-[#1a1a1a]' : 'text-[#e4e4e7]'}`}
          style={{ fontSize: panelTypography.leftSidebar.headerText }}
        >
          我的资产
        </span>
        <div className="flex shrink-0 items-center gap-1.5">
          <button
            type="button"
            className={`rounded-xl px-2.5 py-1 text-[11px] transition-colors ${
              isLight ? 'bg-black/[0.04] text-[#444] hover:bg-black/[0.09]' : 'bg-white/[0.06] text-[#ccc] hover:bg-white/[0.12]'
            }`}
            onClick={() => {
              p.closeFloatingPopups();
              p.setBrowserModal({ view: 'roles' });
            }}
          >
            AI角色库
          </button>
          <button type="button" title="浏览全部" aria-label="浏览全部" className={popupIconButtonClass(isLight)} onClick={() => p.setBrowserModal({ view: 'assets' })}>
            <PanelsTopLeft size={14} />
          </button>
          <button type="button" aria-label="关闭" data-testid="asset-library-popup-close" className={popupIconButtonClass(isLight)} onClick={p.onClose}>
            <X size={14} />
          </button>
        </div>
      </div>
      <div className="settings-scroll-area min-h-0 flex-1 overflow-y-auto p-3" style={p.scrollAreaStyle}>
        <div className="flex flex-col gap-3">
          <div className="flex items-center gap-2">
            <AssetSearchField isLight={isLight} value={p.assetBrowserSearch} onChange={p.setAssetBrowserSearch} size="popup" />
            <button
              type="button"
              aria-label="上传资产"
              data-testid="asset-popup-upload"
              className={`shrink-0 rounded-2xl px-3 py-2.5 transition-colors ${
                isLight ? 'bg-[#1a1a1a] text-white hover:bg-[#333]' : 'bg-white/10 text-white hover:bg-white/15'
              }`}
              onClick={p.onUploadClick}
            >
              <Upload size={14} />
            </button>
          </div>
          <AssetCategoryChips isLight={isLight} categories={p.assetCategories} chosen={p.assetCategory} onChoose={p.setAssetCategory} hoverTint />
          {shown.length === 0 ? (
            <div className={`flex flex-col items-center py-10 text-center ${isLight ? 'text-[#bbb]' : 'text-[#555]'}`}>
              <FolderOpen size={28} className="opacity-40" />
              <div className="mt-2 text-[12px]">暂无资产</div>
              <div className="mt-1 text-[10px] opacity-60">上传后可拖入画布或编辑提示词</div>
            </div>
          ) : (
            <div className="grid grid-cols-2 gap-2">
              {shown.map((asset) => (
                <PopupAssetCard key={asset.id} asset={asset} {...p} />
              ))}
            </div>
          )}
        </div>
      </div>
    </FloatingPopupShell>
  );
}

const overlayButton =
  'flex h-5 w-5 items-center justify-center rounded-md bg-black/60 text-white opacity-0 transition-opacity group-hover:opacity-100 hover:bg-black/80 focus-visible:opacity-100 focus-visible:outline-none';

function PopupAssetCard({ asset, ...p }: AssetLibraryPopupProps & { asset: LibraryAsset }) {
  const { isLight } = p;
  const dragging = p.draggingLibraryAssetId === asset.id;
  const highlighted = dragging || p.selectedLibraryAssetId === asset.id;
  // The buttons keep their press and click to themselves: no selection, no drag.
  const own = (action: () => void) => ({
    onMouseDown: (e: ReactMouseEvent) => e.stopPropagation(),
    onClick: (e: ReactMouseEvent) => {
      e.stopPropagation();
      action();
    },
  });
  const frame = highlighted
    ? isLight
      ? 'border-[#111]/25 bg-[#fafafa] ring-2 ring-[#111]/10'
      : 'border-white/20 bg-white/[0.04] ring-2 ring-white/10'
    : isLight
      ? 'border-black/[0.08] hover:border-black/20'
      : 'border-white/[0.08] hover:border-white/20';
  return (
    <div
      data-testid="asset-card"
      data-asset-id={asset.id}
      data-selected={highlighted ? 'true' : undefined}
      className={`group relative cursor-grab overflow-hidden rounded-xl border transition-[transform,opacity,box-shadow] active:cursor-grabbing ${frame} ${
        dragging ? 'scale-[0.985] opacity-80 shadow-[0_10px_24px_rgba(0,0,0,0.18)]' : ''
      }`}
      onMouseDown={(e) => p.startLibraryPointerDrag?.(asset, e)}
      onClick={() => p.setSelectedLibraryAssetId(asset.id)}
    >
      <div className="flex h-32 items-center justify-center overflow-hidden bg-[#222]">
        <PopupAssetPreview asset={asset} {...p} />
      </div>
      <div className={`p-2 ${isLight ? 'bg-white' : 'bg-[#1a1a1a]'}`}>
        <div data-testid="asset-card-name" className={`truncate text-[10px] ${isLight ? 'text-[#666]' : 'text-[#888]'}`}>
          {asset.name}
        </div>
      </div>
      <button type="button" aria-label={`插入 ${asset.name}`} title="插入画布" className={`${overlayButton} absolute top-1 left-1 z-10`} {...own(() => void p.insertAssetAtViewportCenter(asset))}>
        <CirclePlus size={11} />
      </button>
      <div className="absolute top-1 right-1 z-10 flex gap-1">
        <button type="button" aria-label={`编辑 ${asset.name}`} title="编辑" className={overlayButton} {...own(() => p.setAssetDetail({ assetId: asset.id }))}>
          <Pencil size={10} />
        </button>
        <button type="button" aria-label={`删除 ${asset.name}`} title="删除" className={overlayButton} {...own(() => p.deleteAsset(asset.id))}>
          <X size={10} />
        </button>
      </div>
      {hasAssetPrompt(asset) ? (
        <span
          className={`pointer-events-none absolute bottom-8 left-2 rounded-full px-2 py-0.5 text-[9px] ${
            isLight ? 'bg-white/90 text-[#444]' : 'bg-black/60 text-white/80'
          }`}
        >
          已含提示词
        </span>
      ) : null}
      <span
        className={`pointer-events-none absolute top-1 right-1 left-1 z-20 rounded-md py-0.5 text-center text-[9px] font-medium tracking-[0.18em] transition-opacity ${
          isLight ? 'bg-white/[0.88] text-[#444]' : 'bg-black/55 text-white/85'
        } ${dragging ? 'opacity-100' : 'opacity-0 group-hover:opacity-100'}`}
      >
        {dragging ? '拖拽中' : '可拖拽'}
      </span>
    </div>
  );
}

function PopupAssetPreview({ asset, isLight, currentProjectId, assetVideoThumbnails, getRuntimeMediaPreviewUrl, resolveNodeContent }: AssetLibraryPopupProps & { asset: LibraryAsset }) {
  if (asset.type === 'text') {
    return (
      <div className={`flex h-32 w-full flex-col justify-between p-3 ${isLight ? 'bg-[#f7f7f7] text-[#444]' : 'bg-[#1f1f1f] text-[#bbb]'}`}>
        <BookText size={18} className="opacity-70" />
        <p className="line-clamp-4 text-[10px] leading-relaxed break-words whitespace-pre-wrap">{asset.data || asset.name}</p>
      </div>
    );
  }
  if (asset.type === 'image') {
    return (
      <img
        src={assetMediaAddress(asset, currentProjectId, getRuntimeMediaPreviewUrl, resolveNodeContent)}
        alt={asset.name}
        draggable={false}
        className="max-h-32 max-w-full object-contain"
      />
    );
  }
  const thumbnail = asset.type === 'video' ? assetVideoThumbnails[asset.id] : null;
  if (thumbnail) return <img src={thumbnail} alt={asset.name} draggable={false} className="max-h-32 w-full object-cover" />;
  return (
    <div className="flex h-32 w-full flex-col items-center justify-center gap-1 overflow-hidden px-2 text-[#888]">
      {asset.type === 'video' ? <SquarePlay size={22} className="shrink-0" /> : <AudioLines size={20} className="shrink-0" />}
      <span className={`text-center text-[9px] opacity-70 ${asset.type === 'video' ? 'break-all' : 'max-w-[90%] truncate'}`}>{asset.name}</span>
    </div>
  );
}
