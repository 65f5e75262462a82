// The crop controls above the image: the ratio presets, cancel and apply.
import { Loader2 } from 'lucide-react';
import { cropRatioOptions } from '../imageOperations';
import { useRecord } from '../store';
import { stop, type PartProps } from '../viewProps';

export function CropControls({ wb }: PartProps) {
  const { cropRatioId, imageOperationKey } = useRecord(wb.store.crop);
  const { edits } = wb;
  const busy = imageOperationKey !== null;
  return (
    <div
      data-testid="image-crop-controls"
      data-media-control=""
      className="absolute left-1/2 flex -translate-x-1/2 items-center gap-2 rounded-2xl border border-white/10 px-3 py-2 text-[12px] text-[#dedee5]"
      style={{ top: 76, zIndex: 50, maxWidth: 'calc(100vw - 32px)', background: 'rgba(43,43,48,0.94)' }}
      onClick={stop}
    >
      <span className="flex-none opacity-70">裁切比例</span>
      {/* No visible scrollbar: WebKitGTK lays a horizontal one over the presets. */}
      <div data-testid="crop-ratio-strip" className="reference-strip-scroll flex min-w-0 gap-1 overflow-x-auto">
        {cropRatioOptions.map((o) => (
          <button key={o.id} type="button" disabled={busy} aria-pressed={cropRatioId === o.id} className={`flex-none rounded-lg px-2 py-1 ${cropRatioId === o.id ? 'bg-white/20 text-white' : 'hover:bg-white/10'} disabled:opacity-45`} onClick={() => edits.setCropRatio(o.id)}>
            {o.label}
          </button>
        ))}
      </div>
      <span className="flex-none opacity-50">拖到图片外松手也会立即结束</span>
      <button type="button" disabled={busy} className="flex-none rounded-lg px-2 py-1 hover:bg-white/10 disabled:opacity-45" onClick={edits.cancelCrop}>
        取消
      </button>
      <button type="button" disabled={busy} className="flex flex-none items-center gap-1 rounded-lg bg-white/15 px-2 py-1 hover:bg-white/25 disabled:opacity-45" onClick={edits.applyCrop}>
        {imageOperationKey === 'crop' ? <Loader2 size={13} className="animate-spin" /> : null}
        应用裁切
      </button>
    </div>
  );
}
