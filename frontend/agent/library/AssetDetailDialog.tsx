// One asset large beside its name and type, its reusable prompt and its description
// (each change is stored at once), and the action that puts it on the canvas.
import { useMemo, useState } from 'react';
import { AudioLines, SquarePlay, X } from 'lucide-react';
import type { LibraryAsset } from '../../store/library/assetLibrary';
import { assetMediaAddress } from './assetLists';
import type { AssetMediaLookups } from './libraryViewTypes';
import { playableMediaSource } from '../../store/media/playableMedia';
import { openVideoExternally } from '../../nodes/media/openVideo';

export interface AssetDetailDialogProps extends AssetMediaLookups {
  isLight: boolean;
  asset: LibraryAsset;
  currentProjectId: string;
  assetVideoThumbnail?: string | null;
  updateAssetMetadata: (assetId: string, patch: Partial<Pick<LibraryAsset, 'prompt' | 'description'>>) => void;
  onApplyToCanvas: (asset: LibraryAsset) => void;
  onClose: () => void;
  showToast: (text: string) => void;
}

export function AssetDetailDialog(p: AssetDetailDialogProps) {
  const { isLight, asset } = p;
  return (
    <>
      <div data-testid="asset-detail-backdrop" className="absolute inset-0 bg-black/60 backdrop-blur-sm" style={{ zIndex: 120 }} onClick={p.onClose} />
      <div
        data-testid="asset-detail"
        role="dialog"
        aria-label={asset.name}
        className={`absolute top-1/2 left-1/2 flex -translate-x-1/2 -translate-y-1/2 gap-5 overflow-hidden rounded-[28px] border p-6 shadow-[0_30px_80px_rgba(0,0,0,0.35)] ${
          isLight ? 'border-black/10 bg-white text-[#222]' : 'border-white/10 bg-[#111] text-white'
        }`}
        // Clear of the account bar that floats over the window's top edge.
        style={{ zIndex: 121, width: 960, maxWidth: '88vw', maxHeight: 'calc(100% - 112px)' }}
        onClick={(e) => e.stopPropagation()}
      >
        <div
          className={`flex min-w-0 flex-1 items-center justify-center overflow-hidden rounded-3xl border ${
            isLight ? 'border-black/[0.08] bg-black/[0.02]' : 'border-white/[0.08] bg-white/[0.03]'
          }`}
        >
          <DetailPreview {...p} />
        </div>
        <div className="flex min-h-0 w-[340px] shrink-0 flex-col">
          <div className="mb-4 flex shrink-0 items-start gap-3">
            <div className="min-w-0 flex-1">
              <div className="text-[22px] font-semibold break-words">{asset.name}</div>
              <div className={`mt-1 text-[12px] ${isLight ? 'text-[#888]' : 'text-[#666]'}`} data-testid="asset-detail-type">
                {asset.type}
              </div>
            </div>
            <button
              type="button"
              aria-label="关闭资产详情"
              className={`flex h-9 w-9 shrink-0 items-center justify-center rounded-xl ${isLight ? 'text-[#666] hover:bg-black/5' : 'text-[#888] hover:bg-white/[0.06]'}`}
              onClick={p.onClose}
            >
              <X size={16} />
            </button>
          </div>
          {/* In a low window only the fields scroll: the header and its close button stay in view. */}
          <div className="settings-scroll-area flex min-h-0 flex-1 flex-col overflow-y-auto">
            <MetadataField isLight={isLight} title="提示词" heightClass="h-36" value={asset.prompt} placeholder="给这份资产写一个可复用的提示词..." onChange={(prompt) => p.updateAssetMetadata(asset.id, { prompt })} />
            <MetadataField isLight={isLight} title="描述区" heightClass="h-28" value={asset.description} placeholder="补充这份资产的说明..." onChange={(description) => p.updateAssetMetadata(asset.id, { description })} />
            <button
              type="button"
              className={`mt-auto rounded-[20px] px-4 py-3 text-[13px] font-semibold ${isLight ? 'bg-[#1a1a1a] text-white' : 'bg-white text-black'}`}
              onClick={() => p.onApplyToCanvas(asset)}
            >
              应用到画布
            </button>
          </div>
        </div>
      </div>
    </>
  );
}

/** One edited text of the asset; every change is stored at once. */
function MetadataField(p: { isLight: boolean; title: string; heightClass: string; value?: string; placeholder: string; onChange: (text: string) => void }) {
  return (
    <label className={`mb-4 block rounded-[22px] border p-4 ${p.isLight ? 'border-black/[0.08] bg-black/[0.02]' : 'border-white/[0.08] bg-white/[0.03]'}`}>
      <div className="mb-2 text-[13px] font-semibold">{p.title}</div>
      <textarea
        className={`block w-full resize-none rounded-2xl border p-3 text-[12px] leading-6 outline-none ${p.heightClass} ${
          p.isLight ? 'border-black/[0.08] bg-white text-[#333]' : 'border-white/[0.08] bg-black/20 text-[#ddd]'
        }`}
        value={p.value ?? ''}
        placeholder={p.placeholder}
        onChange={(e) => p.onChange(e.currentTarget.value)}
      />
    </label>
  );
}

// 70 % of the window, but never more than the panel leaves it.
const mediaMaxHeight = 'max-h-[min(70vh,calc(100vh-160px))]';

function DetailPreview({ isLight, asset, currentProjectId, assetVideoThumbnail, getRuntimeMediaPreviewUrl, resolveNodeContent, showToast }: AssetDetailDialogProps) {
  // The dialog is mounted afresh at every opening, so the player is tried again each time.
  const [videoFailed, setVideoFailed] = useState(false);
  const address = useMemo(
    () => (asset.type === 'text' ? '' : assetMediaAddress(asset, currentProjectId, getRuntimeMediaPreviewUrl, resolveNodeContent)),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only the reference matters of the asset: edits of its prompt do not resolve again
    [asset.type, asset.data, currentProjectId, getRuntimeMediaPreviewUrl, resolveNodeContent],
  );
  if (asset.type === 'text') {
    return (
      <div className={`h-full w-full self-stretch p-6 ${isLight ? 'bg-[#f7f7f7] text-[#444]' : 'bg-[#1f1f1f] text-[#bbb]'}`}>
        <p className="line-clamp-[16] text-[13px] leading-7 break-words whitespace-pre-wrap">{asset.data}</p>
      </div>
    );
  }
  if (asset.type === 'image') return <img src={address} alt={asset.name} className={`w-full object-contain ${mediaMaxHeight}`} />;
  if (asset.type === 'video' && !videoFailed) {
    return (
      <video
        data-testid="asset-detail-video"
        {...playableMediaSource(address)}
        poster={assetVideoThumbnail || undefined}
        controls
        muted
        playsInline
        preload="metadata"
        className={`w-full object-contain ${mediaMaxHeight}`}
        onError={() => setVideoFailed(true)}
      />
    );
  }
  if (asset.type === 'video') {
    return (
      <div className={`flex min-h-[360px] flex-col items-center justify-center gap-3 px-6 text-center ${isLight ? 'text-[#666]' : 'text-[#aaa]'}`}>
        <SquarePlay size={42} strokeWidth={1.6} />
        <div className={`text-[14px] font-semibold ${isLight ? 'text-[#333]' : 'text-white'}`}>视频预览不可用</div>
        <p className="max-w-[360px] text-[12px] leading-6">当前视频无法直接内嵌播放，可以打开结果查看。</p>
        <button
          type="button"
          className={`rounded-2xl px-4 py-2 text-[12px] font-semibold ${isLight ? 'bg-[#1a1a1a] text-white hover:bg-[#333]' : 'bg-white text-black hover:bg-[#eee]'}`}
          onClick={() => openVideoExternally(address, showToast)}
        >
          打开视频
        </button>
      </div>
    );
  }
  return <AudioLines size={48} className="text-[#888]" />;
}
