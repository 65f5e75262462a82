// The full asset browser inside the browser frame: the same search and category as the
// popup, every matching asset in a five-column grid; cards drag onto the canvas, insert
// at the view's centre or open their detail dialog.
import { AudioLines, BookText, CirclePlus, Pencil, SquarePlay, X } from 'lucide-react';
import type { LibraryAsset } from '../../store/library/assetLibrary';
import { AssetCategoryChips, AssetSearchField } from './AssetControls';
import { assetMediaAddress } from './assetLists';
import type { AssetListViewProps } from './libraryViewTypes';

export interface AssetBrowserProps extends AssetListViewProps {
  onSelectAsset: (id: string) => void;
  onOpenAssetDetail: (id: string) => void;
  onInsertAsset: (asset: LibraryAsset) => void;
  onClose: () => void;
}

export function AssetBrowser(p: AssetBrowserProps) {
  const { isLight } = p;
  return (
    <div data-testid="asset-browser" className="flex h-full min-h-0 flex-col">
      <div className={`flex shrink-0 items-center gap-3 border-b px-5 py-4 ${isLight ? 'border-black/[0.08]' : 'border-white/[0.08]'}`}>
        <span className="shrink-0 text-[16px] font-semibold">我的资产</span>
        <AssetSearchField isLight={isLight} value={p.assetBrowserSearch} onChange={p.setAssetBrowserSearch} size="browser" />
        <button
          type="button"
          className={`shrink-0 rounded-2xl px-4 py-2.5 text-[12px] font-medium ${isLight ? 'bg-[#1a1a1a] text-white' : 'bg-white/10 text-white'}`}
          onClick={p.onUploadClick}
        >
          上传
        </button>
        <button
          type="button"
          aria-label="关闭资产浏览"
          className={`flex h-9 w-9 shrink-0 items-center justify-center rounded-xl ${
            isLight ? 'text-[#666] hover:bg-black/5' : 'text-[#888] hover:bg-white/[0.06]'
          }`}
          onClick={p.onClose}
        >
          <X size={16} />
        </button>
      </div>
      <AssetCategoryChips isLight={isLight} categories={p.assetCategories} chosen={p.assetCategory} onChoose={p.setAssetCategory} className="shrink-0 px-5 pt-4" />
      <div className="settings-scroll-area min-h-0 flex-1 overflow-y-auto px-5 pt-4 pb-5">
        <div className="grid grid-cols-5 gap-4">
          {p.filteredAssets.map((asset) => (
            <BrowserAssetCard key={asset.id} asset={asset} {...p} />
          ))}
        </div>
      </div>
    </div>
  );
}

const footerButton = (isLight: boolean) =>
  `flex h-8 w-8 shrink-0 items-center justify-center rounded-xl ${isLight ? 'text-[#666] hover:bg-black/5' : 'text-[#888] hover:bg-white/[0.06]'}`;

function BrowserAssetCard({ asset, ...p }: AssetBrowserProps & { asset: LibraryAsset }) {
  const { isLight } = p;
  return (
    <div
      data-testid="asset-browser-card"
      data-asset-id={asset.id}
      className={`overflow-hidden rounded-[22px] border ${isLight ? 'border-black/[0.08] bg-black/[0.02]' : 'border-white/[0.08] bg-white/[0.03]'}`}
    >
      {/* The press target of the drag: the library drag selects the asset at the press. */}
      <div
        data-testid="asset-browser-preview"
        className="flex h-[180px] w-full cursor-grab items-center justify-center overflow-hidden bg-[#222]"
        onMouseDown={(e) => p.startLibraryPointerDrag?.(asset, e)}
        onClick={() => p.onSelectAsset(asset.id)}
      >
        <BrowserAssetPreview asset={asset} {...p} />
      </div>
      <div className="flex items-center gap-2 p-3">
        <div className="min-w-0 flex-1">
          <div className={`truncate text-[12px] font-medium ${isLight ? 'text-[#1a1a1a]' : 'text-white'}`}>{asset.name}</div>
          <div className={`mt-1 truncate text-[11px] ${isLight ? 'text-[#888]' : 'text-[#666]'}`} data-testid="asset-browser-prompt">
            {asset.prompt || '未设置提示词'}
          </div>
        </div>
        <div className="flex shrink-0 gap-1">
          <button type="button" aria-label={`编辑 ${asset.name}`} title="编辑" className={footerButton(isLight)} onClick={() => p.onOpenAssetDetail(asset.id)}>
            <Pencil size={14} />
          </button>
          <button type="button" aria-label={`插入 ${asset.name}`} title="插入画布" className={footerButton(isLight)} onClick={() => p.onInsertAsset(asset)}>
            <CirclePlus size={14} />
          </button>
        </div>
      </div>
    </div>
  );
}

function BrowserAssetPreview({ asset, isLight, currentProjectId, assetVideoThumbnails, getRuntimeMediaPreviewUrl, resolveNodeContent }: AssetBrowserProps & { asset: LibraryAsset }) {
  if (asset.type === 'text') {
    return (
      <div className={`flex h-full w-full flex-col justify-between p-4 ${isLight ? 'bg-[#f7f7f7] text-[#444]' : 'bg-[#1f1f1f] text-[#bbb]'}`}>
        <BookText size={18} className="opacity-70" />
        <p className="line-clamp-5 text-[11px] leading-relaxed break-words whitespace-pre-wrap">{asset.data || asset.name}</p>
      </div>
    );
  }
  if (asset.type === 'image') {
    const src = assetMediaAddress(asset, currentProjectId, getRuntimeMediaPreviewUrl, resolveNodeContent);
    return <img src={src} alt={asset.name} draggable={false} className="h-full w-full object-cover" />;
  }
  const thumbnail = asset.type === 'video' ? assetVideoThumbnails[asset.id] : null;
  if (thumbnail) return <img src={thumbnail} alt={asset.name} draggable={false} className="h-full w-full object-cover" />;
  return asset.type === 'video' ? <SquarePlay size={28} className="text-[#888]" /> : <AudioLines size={24} className="text-[#888]" />;
}
