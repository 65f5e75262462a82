// The shown slot on the board surface (a whole-board layer or a marker box), the layer
// entry of a board's card, and the layer popup with its tiles and action row.
import { Image as ImageIcon, Plus } from 'lucide-react';
import { useEffect, useState, type DragEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { createPortal } from 'react-dom';
import { baseSlotCount, normalizeImageSlots, type BoardImageSlot, type StoryboardBoard } from '../document/document';
import { useStoryboard } from '../frame/scope';
import { boardLayerCount, hasPicture, isMarkerSlot, popupCurrentSlotIndex } from './imageSlots';
import type { SlotOps } from './useImageSlots';

/** The slots' operations, and the references' taking of a layer. */
type Ops = SlotOps & { addLayerToReferences: (slot: BoardImageSlot) => void };

const markerGold = '#9f7a2e';

/** The active board's shown slot, over the drawing canvas; hidden while the preview plays. */
export function ActiveSlotLayer() {
  const { s, view } = useStoryboard<Ops>();
  const slot = view.activeBoardSlot;
  if (!slot || !hasPicture(slot) || s.isPreviewPlaying) return null;
  if (!isMarkerSlot(slot)) {
    return (
      <img
        data-testid="storyboard-slot-layer"
        src={slot.dataUrl}
        alt={slot.name || '画板图槽'}
        className="pointer-events-none absolute inset-0 h-full w-full object-contain"
        style={{ opacity: slot.opacity, zIndex: 5 }}
        draggable={false}
      />
    );
  }
  return (
    <div
      data-testid="storyboard-slot-marker"
      className="pointer-events-none absolute overflow-hidden"
      style={{
        left: Number(slot.x),
        top: Number(slot.y) || 0,
        width: Number(slot.width) || 0,
        height: Number(slot.height) || 0,
        opacity: slot.opacity,
        zIndex: 10,
        border: `4px solid ${markerGold}`,
        borderRadius: 14,
        background: 'rgba(0,0,0,0.1)',
        boxShadow: '0 0 0 2px rgba(255,214,102,0.28), 0 18px 40px rgba(0,0,0,0.25)',
      }}
    >
      <img src={slot.dataUrl} alt={slot.name || '参考标记'} className="h-full w-full object-cover" draggable={false} />
      <span className="absolute top-2 left-2 rounded-md px-2 py-0.5 text-[18px] font-semibold text-white" style={{ background: 'rgba(159,122,46,0.9)' }}>
        参考标记
      </span>
    </div>
  );
}

/** The small entry in a board card's top-right corner that opens the card's layer popup;
 * a press on it neither switches boards nor starts a card drag. */
export function BoardLayerEntry({ board }: { board: StoryboardBoard }) {
  const { ops } = useStoryboard<Ops>();
  const count = boardLayerCount(board);
  const press = (e: ReactPointerEvent<HTMLButtonElement>) => {
    e.stopPropagation();
    const card = (e.currentTarget.closest('[data-testid="storyboard-board-card"]') as HTMLElement | null) ?? e.currentTarget.parentElement ?? e.currentTarget;
    ops.toggleLayerPopup(board.id, card.getBoundingClientRect());
  };
  const swallow = (e: { preventDefault: () => void; stopPropagation: () => void }) => {
    e.preventDefault();
    e.stopPropagation();
  };
  return (
    <button
      type="button"
      data-testid="storyboard-layer-entry"
      aria-label={`${board.name} 图层`}
      title={`图层入口 · 当前 ${count} 层`}
      draggable={false}
      className="flex h-5 w-5 items-center justify-center rounded bg-black/55 text-white opacity-70 transition-opacity hover:opacity-100"
      onPointerDown={press}
      onMouseDown={swallow}
      onDragStart={swallow}
      onClick={swallow}
    >
      <ImageIcon size={12} />
    </button>
  );
}

const popupWidth = 220;
const tileSize = 64;
const margin = 8;

function useWindowSize() {
  const [size, setSize] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }));
  useEffect(() => {
    const measure = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, []);
  return size;
}

function LayerTile({ board, slot, index, current }: { board: StoryboardBoard; slot: BoardImageSlot; index: number; current: boolean }) {
  const { s, ops, host } = useStoryboard<Ops>();
  const light = host.isLight;
  const filled = hasPicture(slot);
  const badge = current ? '显示' : '备用';
  const frame = current ? (light ? '#242424' : '#ffffff') : index === 0 ? (light ? 'rgba(0,0,0,0.45)' : 'rgba(255,255,255,0.45)') : light ? 'rgba(0,0,0,0.12)' : 'rgba(255,255,255,0.12)';
  const stop = (e: { stopPropagation: () => void }) => e.stopPropagation();
  const dragOver = (e: DragEvent) => {
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = 'move';
  };
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="storyboard-layer-tile"
      data-slot-index={index}
      aria-current={current}
      title={current ? `第 ${index + 1} 层：当前显示` : `第 ${index + 1} 层：点击切换为最上层显示`}
      draggable
      className="relative shrink-0 cursor-pointer overflow-hidden rounded-lg"
      style={{
        width: tileSize,
        height: tileSize,
        border: `${current || index === 0 ? 2 : 1}px solid ${frame}`,
        background: light ? '#f1f1f0' : '#2a2a2a',
        boxShadow: current ? `0 0 0 2px ${light ? 'rgba(36,36,36,0.18)' : 'rgba(255,255,255,0.18)'}` : undefined,
      }}
      onClick={(e) => {
        stop(e);
        if (filled) ops.setActiveImageSlot(board.id, slot.id);
        else ops.pickImageForSlot(board.id, index);
      }}
      onDoubleClick={(e) => {
        stop(e);
        ops.pickImageForSlot(board.id, index);
      }}
      onDragStart={(e) => {
        e.stopPropagation();
        s.draggedLayerRef.current = { boardId: board.id, slotIndex: index };
        e.dataTransfer.effectAllowed = 'move';
        // Some engines start no drag without data; this type is read by nothing.
        e.dataTransfer.setData('application/x-mivo-layer', String(index));
      }}
      onDragOver={dragOver}
      onDrop={(e) => {
        e.preventDefault();
        e.stopPropagation();
        const source = s.draggedLayerRef.current;
        s.draggedLayerRef.current = null;
        if (source && source.boardId === board.id) ops.moveImageSlot(board.id, source.slotIndex, index);
      }}
      onDragEnd={() => {
        s.draggedLayerRef.current = null;
      }}
    >
      {filled ? (
        <img src={slot.dataUrl} alt={slot.name || `图槽 ${index + 1}`} className="pointer-events-none h-full w-full object-contain" draggable={false} />
      ) : (
        <div className="pointer-events-none flex h-full w-full flex-col items-center justify-center gap-0.5 text-[10px] opacity-45">
          <Plus size={16} />
          {badge}
        </div>
      )}
      <span className="pointer-events-none absolute bottom-0.5 left-0.5 rounded bg-black/55 px-1 text-[9px] leading-tight text-white">{badge}</span>
      <span className="pointer-events-none absolute right-0.5 bottom-0.5 rounded bg-black/55 px-1 text-[9px] leading-tight text-white">{index + 1}</span>
    </div>
  );
}

/** The layer popup of a board, rendered into the document body above the whole board. */
export function LayerPopup() {
  const { s, ops, host } = useStoryboard<Ops>();
  const win = useWindowSize();
  const board = s.layerPopupBoardId ? s.boards.find((b) => b.id === s.layerPopupBoardId) : undefined;
  const anchor = s.layerPopupAnchor;
  if (!board || !anchor) return null;
  const slots = normalizeImageSlots(board.imageSlots);
  const currentIndex = popupCurrentSlotIndex(slots, board.activeImageSlotId);
  const current = slots[currentIndex];
  const look = host.theme.popover;
  const light = host.isLight;
  // Bottom centre at the anchor, kept inside the window; a tall list scrolls instead of
  // running off the top.
  const left = Math.min(Math.max(anchor.left, popupWidth / 2 + margin), Math.max(popupWidth / 2 + margin, win.width - popupWidth / 2 - margin));
  const maxHeight = Math.max(160, anchor.top - margin);
  const actionButton = 'h-7 min-w-0 flex-1 truncate rounded-md px-1 text-xs transition-opacity hover:opacity-80';
  const buttonBackground = light ? 'rgba(0,0,0,0.05)' : 'rgba(255,255,255,0.08)';
  const isBase = currentIndex < baseSlotCount;
  return createPortal(
    <div
      data-testid="storyboard-layer-popup"
      className="flex flex-col gap-2 rounded-xl border p-2 shadow-2xl"
      style={{
        position: 'fixed',
        left,
        top: anchor.top,
        width: popupWidth,
        maxHeight,
        transform: 'translate(-50%, -100%)',
        zIndex: 10040,
        background: look.background,
        borderColor: look.border,
        color: look.menuText,
      }}
      onClick={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
      onPointerDown={(e) => e.stopPropagation()}
      onWheel={(e) => e.stopPropagation()}
      onDragOver={(e) => e.preventDefault()}
    >
      <div className="flex items-center justify-between gap-2 px-0.5 text-xs">
        <span className="min-w-0 truncate font-semibold">{board.name} 图层</span>
        <span className="shrink-0 opacity-70">{boardLayerCount(board)} 层</span>
      </div>
      <div className="flex min-h-0 flex-col items-center gap-1.5 overflow-y-auto [scrollbar-width:none] [&::-webkit-scrollbar]:hidden">
        {slots.map((slot, index) => (
          <LayerTile key={slot.id} board={board} slot={slot} index={index} current={index === currentIndex} />
        ))}
      </div>
      <div className="flex gap-1">
        <button
          type="button"
          className={actionButton}
          style={{ background: buttonBackground }}
          onClick={() => ops.updateImageSlot(board.id, current.id, { visible: current.visible === false })}
        >
          {current.visible === false ? '显示' : '隐藏'}
        </button>
        <button type="button" className={actionButton} style={{ background: buttonBackground }} onClick={() => ops.renameImageSlot(board.id, current)}>
          命名
        </button>
        <button type="button" className={actionButton} style={{ background: buttonBackground }} onClick={() => ops.addLayerToReferences(current)}>
          入库
        </button>
        <button
          type="button"
          className={actionButton}
          style={{ background: light ? 'rgba(220,38,38,0.1)' : 'rgba(248,113,113,0.14)', color: light ? '#b91c1c' : '#fca5a5' }}
          onClick={() => ops.removeImageSlot(board.id, current.id)}
        >
          {isBase ? '清空' : '删除'}
        </button>
      </div>
    </div>,
    document.body,
  );
}
