// The footer's board controls: playback, strip mode, review and onion skins on the left,
// the board strip (cards or timeline) in the middle, durations and the board buttons on
// the right; and on the board surface the onion skins and the preview picture. Thin: the
// rules are in ./boardRules, the operations in ./useBoards.
import { useEffect, useState, type CSSProperties, type DragEvent, type MouseEvent, type PointerEvent } from 'react';
import { ChevronLeft, ChevronRight, Copy, Film, Layers, Play, Plus, Square, Trash2 } from 'lucide-react';
import type { StoryboardBoard } from '../document/document';
import { ControlGroup, ToolButton } from '../frame/controls';
import { useStoryboard } from '../frame/scope';
import type { StoryboardTheme } from '../frame/theme';
import { formatTimecode, type TimelineSegment } from '../frame/view';
import { ReviewButton } from '../review/ReviewOverlay';
import { boardCardPicture, boardLayerCount } from '../slots/imageSlots';
import { BoardLayerEntry } from '../slots/SlotRegions';
import {
  boardCardCaption,
  boardCardTitle,
  durationSummary,
  frameRates,
  minSegmentWidthPx,
  onionButtonTitle,
  onionSkinOpacity,
  secondsFieldToMs,
  secondsFieldValue,
  separatorLabel,
  separatorPercents,
  stripWheelDelta,
  timelineSegmentTitle,
  type CardClickModifiers,
} from './boardRules';
import type { BoardOps } from './useBoards';

/** The boards' operations, and the slots' popup that a scroll of the strip closes. */
type Ops = BoardOps & { closeLayerPopup: () => void };

const squareButton: CSSProperties = { width: 36, height: 36 };

function popoverStyle(theme: StoryboardTheme): CSSProperties {
  return { zIndex: 260, background: theme.popover.background, border: `1px solid ${theme.popover.border}`, color: theme.popover.text };
}

function fieldStyle(theme: StoryboardTheme): CSSProperties {
  return { background: theme.controlHover, border: `1px solid ${theme.popover.border}`, color: theme.popover.text };
}

// ---- left group -------------------------------------------------------------------------

export function PlaybackGroup() {
  const { s, ops } = useStoryboard<Ops>();
  const timeline = s.stripMode === 'timeline';
  return (
    <ControlGroup testId="storyboard-playback-group">
      <ToolButton title={s.isPreviewPlaying ? '停止播放预览' : '播放分镜预览'} chosen={s.isPreviewPlaying} style={squareButton} onClick={ops.togglePreviewPlayback}>
        {s.isPreviewPlaying ? <Square size={15} /> : <Play size={16} />}
      </ToolButton>
      <ToolButton title={timeline ? '切换到画板轴' : '时间线预览模式'} chosen={timeline} style={squareButton} onClick={ops.toggleStripMode}>
        <Film size={16} />
      </ToolButton>
      <ReviewButton />
      <div className="relative">
        <ToolButton title={onionButtonTitle(s.showOnionSkin, s.onionLayerCount)} chosen={s.showOnionSkin} style={squareButton} onClick={() => ops.toggleFooterPopover('onion')}>
          <Layers size={16} />
        </ToolButton>
        {s.footerPopover === 'onion' && <OnionPopover />}
      </div>
    </ControlGroup>
  );
}

function OnionPopover() {
  const { s, host } = useStoryboard<Ops>();
  const percent = Math.round(s.onionOpacity * 100);
  return (
    <div data-testid="storyboard-onion-popover" className="absolute bottom-full left-0 mb-3 w-56 rounded-xl p-3 text-xs shadow-xl" style={popoverStyle(host.theme)}>
      <button type="button" className="flex w-full items-center justify-between rounded-lg px-2 py-1.5" style={{ background: host.theme.controlHover }} onClick={() => s.setShowOnionSkin((on) => !on)}>
        <span>洋葱皮</span>
        <span className="font-medium">{s.showOnionSkin ? '开' : '关'}</span>
      </button>
      <label className="mt-2 flex items-center gap-2 px-2">
        <span className="w-8 shrink-0">层数</span>
        <input type="range" min={1} max={3} step={1} value={s.onionLayerCount} onChange={(e) => s.setOnionLayerCount(Number(e.target.value))} className="min-w-0 flex-1" />
        <span className="w-8 text-right tabular-nums">{s.onionLayerCount}</span>
      </label>
      <label className="mt-2 flex items-center gap-2 px-2">
        <span className="w-8 shrink-0">透明</span>
        <input type="range" min={10} max={80} step={1} value={percent} onChange={(e) => s.setOnionOpacity(Number(e.target.value) / 100)} className="min-w-0 flex-1" />
        <span className="w-8 text-right tabular-nums">{percent}%</span>
      </label>
    </div>
  );
}

// ---- middle: the strip ------------------------------------------------------------------

export function BoardStrip() {
  const { s, host, ops } = useStoryboard<Ops>();

  // A wheel over the strip scrolls it sideways and goes no further. React's own wheel
  // listener is passive, so only a listener of the strip itself can keep the default.
  useEffect(() => {
    const strip = s.boardStripRef.current;
    if (!strip) return undefined;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      e.stopPropagation();
      strip.scrollLeft += stripWheelDelta(e.deltaX, e.deltaY);
    };
    strip.addEventListener('wheel', onWheel, { passive: false });
    return () => strip.removeEventListener('wheel', onWheel);
  }, [s.boardStripRef]);

  // The buttons stand over the strip's ends, on the footer's colour, so cards scroll under them.
  const scrollButton = 'absolute top-0 bottom-0 z-10 flex w-8 items-center justify-center';
  const scrollButtonStyle = { color: host.theme.control, background: host.theme.footer.background };
  return (
    <div className="relative flex min-w-0 flex-1 items-center">
      <button type="button" title="向左滚动画板轴" aria-label="向左滚动画板轴" className={`${scrollButton} left-0`} style={scrollButtonStyle} onClick={() => ops.scrollBoardStrip(-1)}>
        <ChevronLeft size={16} />
      </button>
      <div
        ref={(el) => {
          s.boardStripRef.current = el;
        }}
        data-testid="storyboard-strip"
        className="flex min-w-0 flex-1 items-center gap-2 overflow-x-auto overflow-y-hidden px-9 py-2 [scrollbar-width:none] [&::-webkit-scrollbar]:hidden"
        onScroll={ops.closeLayerPopup}
      >
        {s.stripMode === 'timeline' ? <TimelineTrack /> : s.boards.map((board, index) => <BoardCard key={board.id} board={board} index={index} />)}
      </div>
      <button type="button" title="向右滚动画板轴" aria-label="向右滚动画板轴" className={`${scrollButton} right-0`} style={scrollButtonStyle} onClick={() => ops.scrollBoardStrip(1)}>
        <ChevronRight size={16} />
      </button>
    </div>
  );
}

const modifiersOf = (e: MouseEvent): CardClickModifiers => ({ shiftKey: e.shiftKey, metaKey: e.metaKey, ctrlKey: e.ctrlKey });

function BoardCard({ board, index }: { board: StoryboardBoard; index: number }) {
  const { s, host, ops } = useStoryboard<Ops>();
  const active = board.id === s.activeBoardId;
  const selected = s.reviewSelectedBoardIds.includes(board.id);
  const dragged = s.draggingBoardId === board.id;
  const onClick = (e: MouseEvent) => {
    const mods = modifiersOf(e);
    if (mods.shiftKey || mods.metaKey || mods.ctrlKey) {
      e.preventDefault();
      e.stopPropagation();
    }
    ops.clickBoardCard(board.id, mods);
  };
  const onDragStart = (e: DragEvent) => {
    e.dataTransfer.setData('text/plain', board.id);
    e.dataTransfer.effectAllowed = 'move';
    ops.beginCardDrag(index, board.id);
  };
  const onDragOver = (e: DragEvent) => {
    e.preventDefault();
    e.dataTransfer.dropEffect = 'move';
    ops.dragCardOver(index);
  };
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    ops.dropCard();
  };
  const face: CSSProperties = active
    ? { background: host.isLight ? '#242424' : '#0d0d0d', color: '#ffffff', boxShadow: '0 8px 18px rgba(0,0,0,0.35)', transform: `translateY(-3px)${dragged ? ' scale(0.98)' : ''}` }
    : { background: host.theme.group, color: host.theme.control, transform: dragged ? 'scale(0.98)' : undefined };
  if (selected && !active) face.boxShadow = `0 0 0 2px ${host.isLight ? 'rgba(36,36,36,0.55)' : 'rgba(255,255,255,0.55)'}`;
  if (dragged) face.opacity = 0.7;
  return (
    <div
      role="button"
      tabIndex={0}
      draggable
      data-testid="storyboard-board-card"
      data-board-id={board.id}
      data-active={active ? 'true' : undefined}
      data-selected={selected ? 'true' : undefined}
      title={boardCardTitle(board)}
      className="relative flex h-[82px] w-[126px] shrink-0 cursor-pointer flex-col gap-1 rounded-lg p-1.5 transition-[transform,box-shadow,opacity] duration-150"
      style={face}
      onClick={onClick}
      onDragStart={onDragStart}
      onDragOver={onDragOver}
      onDrop={onDrop}
      onDragEnd={ops.endCardDrag}
    >
      <div className="flex min-h-0 flex-1 items-center justify-center overflow-hidden rounded bg-white">
        <img src={boardCardPicture(board)} alt={board.name} draggable={false} className="max-h-full max-w-full object-contain" />
      </div>
      <div className="flex items-center justify-between text-[10px] leading-none">
        <span className="font-semibold">{index + 1}A</span>
        <span className="tabular-nums opacity-80">{boardCardCaption(boardLayerCount(board), board.durationMs, s.frameRate)}</span>
      </div>
      <div className="absolute top-1 right-1">
        <BoardLayerEntry board={board} />
      </div>
    </div>
  );
}

function TimelineTrack() {
  const { s, view, host } = useStoryboard<Ops>();
  return (
    <div data-testid="storyboard-timeline" className="relative h-16 shrink-0 rounded-lg" style={{ width: s.timelineWidth, background: host.theme.controlHover }}>
      <div className="flex h-full items-stretch">
        {view.timelineSegments.map((segment) => (
          <TimelineSegmentButton key={segment.board.id} segment={segment} />
        ))}
      </div>
      {separatorPercents(view.timelineSegments).map((percent, i) => (
        <Separator key={i} index={i} percent={percent} />
      ))}
    </div>
  );
}

function TimelineSegmentButton({ segment }: { segment: TimelineSegment }) {
  const { s, host, ops } = useStoryboard<Ops>();
  const active = segment.board.id === s.activeBoardId;
  return (
    <button
      type="button"
      data-testid="storyboard-timeline-segment"
      data-board-id={segment.board.id}
      data-active={active ? 'true' : undefined}
      title={timelineSegmentTitle(segment.index, segment.board.durationMs, s.frameRate)}
      onClick={() => ops.switchBoard(segment.board.id)}
      className="flex shrink-0 flex-col justify-between overflow-hidden rounded-md px-1.5 py-1.5 text-left text-[10px] leading-none"
      style={{
        width: `max(${minSegmentWidthPx}px, ${segment.widthPercent}%)`,
        background: active ? host.theme.chosen : host.theme.group,
        color: active ? host.theme.chosenText : host.theme.control,
        border: `1px solid ${host.theme.popover.border}`,
      }}
    >
      <span className="font-semibold">#{segment.index + 1}</span>
      <span className="h-1 w-full rounded-full bg-current opacity-40" />
      <span className="tabular-nums">{formatTimecode(segment.board.durationMs, s.frameRate)}</span>
    </button>
  );
}

function Separator({ index, percent }: { index: number; percent: number }) {
  const { s, host, ops } = useStoryboard<Ops>();
  const dragging = s.draggingSeparatorIndex === index;
  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.stopPropagation();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    ops.beginSeparatorDrag(index, e.clientX);
  };
  return (
    <div
      role="slider"
      tabIndex={0}
      aria-label={separatorLabel(index)}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(percent)}
      title="拖动调整相邻画板时长，总时长保持不变"
      data-testid="storyboard-timeline-separator"
      className="absolute top-0 z-20 flex h-full w-8 -translate-x-1/2 cursor-col-resize touch-none items-center justify-center"
      style={{ left: `${percent}%` }}
      onPointerDown={onPointerDown}
      onPointerMove={(e) => ops.moveSeparatorDrag(index, e.clientX)}
      onPointerUp={ops.endSeparatorDrag}
      onPointerCancel={ops.endSeparatorDrag}
    >
      <span className="block h-12 w-1.5 rounded-full transition-colors" style={{ background: dragging ? '#38bdf8' : host.theme.control, opacity: dragging ? 1 : 0.6 }} />
    </div>
  );
}

// ---- right group ------------------------------------------------------------------------

export function DurationGroup() {
  const { s, view, host, ops } = useStoryboard<Ops>();
  const open = s.footerPopover === 'duration';
  return (
    <ControlGroup testId="storyboard-duration-group">
      <div className="relative">
        <ToolButton title="时长和帧率" chosen={open} style={{ height: 36 }} onClick={() => ops.toggleFooterPopover('duration')}>
          <span className="flex items-center gap-1.5">
            <span>时长</span>
            <span className="font-medium tabular-nums">{view.activeBoardTimecode}</span>
          </span>
        </ToolButton>
        {open && <DurationPopover />}
      </div>
      <ToolButton title="新增画板" style={squareButton} onClick={ops.addBoard}>
        <Plus size={16} />
      </ToolButton>
      <ToolButton title="复制当前画板" style={squareButton} onClick={ops.duplicateBoard}>
        <Copy size={15} />
      </ToolButton>
      <button
        type="button"
        title="删除当前画板"
        aria-label="删除当前画板"
        className="flex items-center justify-center rounded-lg transition-colors hover:bg-red-500/15 hover:text-red-500"
        style={{ ...squareButton, color: host.theme.control }}
        onClick={ops.deleteBoard}
      >
        <Trash2 size={15} />
      </button>
    </ControlGroup>
  );
}

function DurationPopover() {
  const { s, view, host, ops } = useStoryboard<Ops>();
  // While the field is edited it shows what is typed: the duration it sets never drops
  // below 0.25 s, and showing that at once would turn a typed "0" of "0.5" into "0.25".
  const [draft, setDraft] = useState<{ boardId: string; text: string } | null>(null);
  const boardId = view.activeBoard?.id ?? '';
  const shown = draft && draft.boardId === boardId ? draft.text : secondsFieldValue(view.activeBoard);
  return (
    <div data-testid="storyboard-duration-popover" className="absolute right-0 bottom-full mb-3 w-60 rounded-xl p-3 text-xs shadow-xl" style={popoverStyle(host.theme)}>
      <label className="flex items-center gap-2">
        <span className="w-8 shrink-0">秒</span>
        <input
          type="number"
          min={0.25}
          step={0.25}
          value={shown}
          onChange={(e) => {
            if (document.activeElement === e.target) setDraft({ boardId, text: e.target.value });
            ops.setActiveBoardDuration(secondsFieldToMs(e.target.value));
          }}
          onBlur={() => setDraft(null)}
          className="min-w-0 flex-1 rounded-md px-2 py-1 tabular-nums outline-none"
          style={fieldStyle(host.theme)}
        />
      </label>
      <label className="mt-2 flex items-center gap-2">
        <span className="w-8 shrink-0">帧率</span>
        <select value={s.frameRate} onChange={(e) => s.setFrameRate(Number(e.target.value))} className="min-w-0 flex-1 rounded-md px-2 py-1 outline-none" style={fieldStyle(host.theme)}>
          {frameRates.map((fps) => (
            <option key={fps} value={fps} style={{ background: host.theme.popover.background }}>
              {fps} fps
            </option>
          ))}
        </select>
      </label>
      <div className="mt-2 tabular-nums opacity-80">{durationSummary(view.activeBoard, view.activeBoardTimecode, view.activeBoardFrames, s.frameRate)}</div>
    </div>
  );
}

// ---- on the board surface ---------------------------------------------------------------

/** Onion skins and the playback preview picture, over the drawing canvas and its slot. */
export function BoardSurfaceBoardLayers() {
  const { s, view } = useStoryboard<Ops>();
  const onion = (board: StoryboardBoard, k: number, side: '前' | '后') => (
    <img
      key={`${side}-${board.id}`}
      src={board.bitmapDataUrl}
      alt={`${side} ${k + 1} 张洋葱皮`}
      draggable={false}
      className="pointer-events-none absolute inset-0 h-full w-full"
      style={{ zIndex: 5, mixBlendMode: 'multiply', opacity: onionSkinOpacity(k, s.onionOpacity) }}
    />
  );
  return (
    <>
      {view.prevOnionBoards.map((b, k) => onion(b, k, '前'))}
      {view.nextOnionBoards.map((b, k) => onion(b, k, '后'))}
      {view.previewBoard && (
        <img src={view.previewBoard.bitmapDataUrl} alt="分镜播放预览" draggable={false} className="pointer-events-none absolute inset-0 h-full w-full" style={{ zIndex: 21 }} />
      )}
    </>
  );
}
