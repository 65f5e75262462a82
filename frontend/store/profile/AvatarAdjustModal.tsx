// The avatar crop dialog: the picked picture in a round 300 px view, dragged and
// zoomed by the user, confirmed as a 512 x 512 JPEG data URL.
import { useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { Crop, Minus, UserPlus, X } from 'lucide-react';
import {
  avatarLayout,
  avatarMaxZoom,
  avatarMinZoom,
  avatarOutputSize,
  avatarSourceSquare,
  avatarViewSize,
  clampAvatarOffset,
  clampZoom,
  type Offset,
  type Size,
} from './avatarCrop';

export interface AvatarAdjustModalProps {
  source: string;
  isLight: boolean;
  onCancel: () => void;
  onConfirm: (dataUrl: string) => void;
}

export const avatarJpegQuality = 0.92;

/** Draws the picture's square onto a 512 px canvas; null without a 2D context. */
export function renderAvatar(image: CanvasImageSource, natural: Size, zoom: number, offset: Offset): string | null {
  const canvas = document.createElement('canvas');
  canvas.width = avatarOutputSize;
  canvas.height = avatarOutputSize;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  const square = avatarSourceSquare(natural, zoom, offset);
  ctx.drawImage(image, square.x, square.y, square.side, square.side, 0, 0, avatarOutputSize, avatarOutputSize);
  return canvas.toDataURL('image/jpeg', avatarJpegQuality);
}

export default function AvatarAdjustModal({ source, isLight, onCancel, onConfirm }: AvatarAdjustModalProps) {
  const imageRef = useRef<HTMLImageElement>(null);
  const [natural, setNatural] = useState<Size | null>(null);
  const [zoom, setZoom] = useState(1);
  const [offset, setOffset] = useState<Offset>({ x: 0, y: 0 });
  const drag = useRef<{ id: number; x: number; y: number } | null>(null);

  const size = natural ?? { width: 1, height: 1 };
  const layout = avatarLayout(size, zoom, offset);

  const onLoad = () => {
    const img = imageRef.current;
    if (!img || !img.naturalWidth || !img.naturalHeight) return;
    setNatural({ width: img.naturalWidth, height: img.naturalHeight });
    setZoom(1);
    setOffset({ x: 0, y: 0 });
  };

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { id: e.pointerId, x: e.clientX, y: e.clientY };
  };
  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || d.id !== e.pointerId) return;
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    drag.current = { id: d.id, x: e.clientX, y: e.clientY };
    setOffset((o) => clampAvatarOffset(size, zoom, { x: o.x + dx, y: o.y + dy }));
  };
  const endDrag = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (drag.current?.id === e.pointerId) drag.current = null;
  };

  const changeZoom = (value: number) => {
    const next = clampZoom(value);
    setZoom(next);
    setOffset((o) => clampAvatarOffset(size, next, o));
  };

  const confirm = () => {
    const img = imageRef.current;
    if (!natural || !img) return;
    const dataUrl = renderAvatar(img, natural, zoom, offset);
    if (dataUrl) onConfirm(dataUrl);
  };

  const card = isLight ? 'bg-white text-neutral-900 border-black/10' : 'bg-[#1c1c1e] text-neutral-100 border-white/10';
  const muted = isLight ? 'text-neutral-500' : 'text-neutral-400';
  const iconButton = isLight ? 'hover:bg-black/5' : 'hover:bg-white/10';
  return (
    <div
      data-testid="avatar-adjust-backdrop"
      className="fixed inset-0 flex items-center justify-center bg-black/50 backdrop-blur-sm"
      style={{ zIndex: 10050 }}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onCancel();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label="调整头像"
        data-testid="avatar-adjust-modal"
        className={`rounded-3xl border p-5 shadow-2xl ${card}`}
        style={{ width: 380, maxWidth: '94vw' }}
        onMouseDown={(e) => e.stopPropagation()}
      >
        <div className="mb-4 flex items-center justify-between">
          <div className="flex items-center gap-2 text-[15px] font-semibold">
            <Crop size={16} />
            调整头像
          </div>
          <button type="button" aria-label="关闭" className={`rounded-full p-1.5 ${iconButton}`} onClick={onCancel}>
            <X size={16} />
          </button>
        </div>
        <div
          data-testid="avatar-crop-view"
          className="relative mx-auto cursor-grab touch-none overflow-hidden rounded-full active:cursor-grabbing"
          style={{ width: avatarViewSize, height: avatarViewSize, background: isLight ? '#f1f1f1' : '#111' }}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={endDrag}
          onPointerCancel={endDrag}
        >
          <img
            ref={imageRef}
            src={source}
            alt="头像裁剪预览"
            draggable={false}
            onLoad={onLoad}
            className="pointer-events-none absolute select-none"
            style={{
              left: layout.left,
              top: layout.top,
              width: layout.width,
              height: layout.height,
              maxWidth: 'none',
              visibility: natural ? 'visible' : 'hidden',
            }}
          />
        </div>
        <div className={`mt-4 flex items-center gap-3 ${muted}`}>
          <Minus size={14} />
          <input
            type="range"
            aria-label="头像缩放"
            min={avatarMinZoom}
            max={avatarMaxZoom}
            step={0.01}
            value={zoom}
            className="flex-1"
            onChange={(e) => changeZoom(Number(e.target.value))}
          />
          <UserPlus size={14} />
        </div>
        <p className={`mt-3 text-center text-[12px] ${muted}`}>拖动图片调整位置，使用滑杆缩放</p>
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" className={`rounded-xl px-4 py-2 text-sm ${iconButton}`} onClick={onCancel}>
            取消
          </button>
          <button
            type="button"
            className={`rounded-xl px-4 py-2 text-sm font-medium ${isLight ? 'bg-black text-white' : 'bg-white text-black'}`}
            onClick={confirm}
          >
            使用头像
          </button>
        </div>
      </div>
    </div>
  );
}

// The lazy loader takes the view by its name.
export { AvatarAdjustModal };
