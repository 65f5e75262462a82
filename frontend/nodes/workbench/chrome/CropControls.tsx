// The crop controls above the image: the ratio presets, cancel and apply.
import { Loader2 } from 'lucide-react';
import { useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { cropRatioOptions } from '../imageOperations';
import { useRecord } from '../store';
import { GuardedButton } from './GuardedButton';
import { stop, type PartProps } from '../viewProps';

const cropControlsTop = 76;

/** The tool strip's bottom edge in the overlay, in its layout pixels; null while it is hidden. */
function stripBottom(own: HTMLElement): number | null {
  const strip = own.parentElement?.querySelector<HTMLElement>('[data-testid="media-workbench-tools"]');
  const box = strip?.offsetParent as HTMLElement | null | undefined;
  if (!strip || !box) return null;
  return box.offsetTop + strip.offsetTop + strip.offsetHeight;
}

/** 76 px below the top, or below the tool strip when the strip wraps onto a second row. */
function useControlsTop(own: RefObject<HTMLDivElement | null>): number {
  const [top, setTop] = useState(cropControlsTop);
  useLayoutEffect(() => {
    const el = own.current;
    if (!el) return undefined;
    const measure = () => {
      const bottom = stripBottom(el);
      setTop(bottom === null ? cropControlsTop : Math.max(cropControlsTop, bottom + 8));
    };
    measure();
    const strip = el.parentElement?.querySelector('[data-testid="media-workbench-tools"]');
    const observer = strip && typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    if (strip) observer?.observe(strip);
    window.addEventListener('resize', measure);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, [own]);
  return top;
}

export function CropControls({ wb }: PartProps) {
  const { cropRatioId, imageOperationKey, awaitingPicture } = useRecord(wb.store.crop);
  const { edits } = wb;
  const busy = imageOperationKey !== null || awaitingPicture;
  const own = useRef<HTMLDivElement | null>(null);
  const top = useControlsTop(own);
  return (
    <div
      ref={own}
      data-testid="image-crop-controls"
      data-media-control=""
      className="absolute left-1/2 flex -translate-x-1/2 items-center gap-2 rounded-2xl border border-white/10 px-3 py-2 text-[12px] text-[#dedee5]"
      style={{ top, zIndex: 50, maxWidth: 'calc(100vw - 32px)', background: 'rgba(43,43,48,0.94)' }}
      onClick={stop}
    >
      <span className="flex-none opacity-70">裁切比例</span>
      {/* No visible scrollbar: WebKitGTK lays a horizontal one over the presets. */}
      <div data-testid="crop-ratio-strip" className="reference-strip-scroll flex min-w-0 gap-1 overflow-x-auto">
        {cropRatioOptions.map((o) => (
          <GuardedButton key={o.id} disabled={busy} aria-pressed={cropRatioId === o.id} className={`flex-none rounded-lg px-2 py-1 ${cropRatioId === o.id ? 'bg-white/20 text-white' : 'hover:bg-white/10'} disabled:opacity-45`} onClick={() => edits.setCropRatio(o.id)}>
            {o.label}
          </GuardedButton>
        ))}
      </div>
      {/* On a narrow window the hint gives way first, so the presets stay in reach (the workbench takes the wheel). */}
      <span className="min-w-0 truncate opacity-50" style={{ flexShrink: 100 }} title="拖到图片外松手也会立即结束">
        拖到图片外松手也会立即结束
      </span>
      <GuardedButton disabled={busy} className="flex-none rounded-lg px-2 py-1 hover:bg-white/10 disabled:opacity-45" onClick={edits.cancelCrop}>
        取消
      </GuardedButton>
      <GuardedButton disabled={busy} className="flex flex-none items-center gap-1 rounded-lg bg-white/15 px-2 py-1 hover:bg-white/25 disabled:opacity-45" onClick={edits.applyCrop}>
        {imageOperationKey === 'crop' ? <Loader2 size={13} className="animate-spin" /> : null}
        应用裁切
      </GuardedButton>
    </div>
  );
}
