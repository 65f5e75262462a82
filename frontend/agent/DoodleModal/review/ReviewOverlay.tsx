// Review mode's full-window view: one board where it stood, two to four in a grid,
// five or more on a carousel, with the bar of review actions at the bottom.
import { useEffect, useRef, type CSSProperties, type ReactNode } from 'react';
import { motion } from 'framer-motion';
import { Check, ChevronLeft, ChevronRight, Minus, RotateCcw, ScanEye, X } from 'lucide-react';
import type { StoryboardBoard } from '../document/document';
import { ToolButton } from '../frame/controls';
import { useStoryboard } from '../frame/scope';
import { carouselPlacement, reviewButtonTitle, reviewStatusText } from './reviewRules';
import type { ReviewOps } from './useReview';

type Ops = ReviewOps;

const blockedEvents = ['wheel', 'pointerdown', 'pointermove', 'pointerup', 'mousedown', 'mousemove', 'mouseup'] as const;

/** The footer's review button, between the strip-mode and the onion-skin buttons. */
export function ReviewButton() {
  const { s, view, ops } = useStoryboard<Ops>();
  const count = view.reviewBoardIds.length;
  return (
    <ToolButton title={reviewButtonTitle(count)} chosen={s.isReviewMode} style={{ width: 36, height: 36, position: 'relative' }} onClick={ops.openReview}>
      <ScanEye size={16} />
      {count > 1 && <span data-testid="storyboard-review-dot" className="absolute top-1.5 right-1.5 h-1.5 w-1.5 rounded-full bg-sky-400" />}
    </ToolButton>
  );
}

export function ReviewOverlay() {
  const { s, view } = useStoryboard<Ops>();
  if (!s.isReviewMode || !view.reviewFocusBoard) return null;
  return <ReviewView />;
}

function ReviewView() {
  const { s, view, ops } = useStoryboard<Ops>();
  const rootRef = useRef<HTMLDivElement>(null);

  // The stage below listens natively (zoom, drawing): stop the review's input before it.
  useEffect(() => {
    const root = rootRef.current;
    if (!root) return;
    const stop = (e: Event) => e.stopPropagation();
    for (const type of blockedEvents) root.addEventListener(type, stop);
    return () => {
      for (const type of blockedEvents) root.removeEventListener(type, stop);
    };
  }, []);

  const n = view.reviewBoards.length;
  const several = n > 1;
  const focusId = view.reviewFocusBoard?.id;

  return (
    <motion.div
      ref={rootRef}
      data-testid="storyboard-review"
      className="fixed inset-0 z-[320] overflow-hidden bg-[#303030] text-white"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      transition={{ duration: 0.3 }}
    >
      {n === 1 ? (
        <ReviewCard
          board={view.reviewBoards[0]}
          position={0}
          focused
          aspectRatio={view.reviewBoardAspectRatio}
          onFocus={ops.focusReviewBoard}
          style={{ position: 'absolute', left: view.reviewAnchorLeft, top: view.reviewAnchorTop, width: view.reviewAnchorWidth, height: view.reviewAnchorHeight, transform: 'translate(-50%, -50%)' }}
        />
      ) : view.reviewIsDeskLayout ? (
        <div className="absolute inset-0 flex items-center justify-center px-24 pb-24 pt-16">
          <div className="grid w-full max-w-[1480px] grid-cols-2 justify-items-center gap-6">
            {view.reviewBoards.map((board, k) => (
              <ReviewCard
                key={board.id}
                board={board}
                position={k}
                focused={board.id === focusId}
                aspectRatio={view.reviewBoardAspectRatio}
                onFocus={ops.focusReviewBoard}
                style={{ width: `min(100%, 38vw, 680px, calc((100vh - 260px) / 2 * ${s.canvasSize.w / Math.max(1, s.canvasSize.h)}))` }}
              />
            ))}
          </div>
        </div>
      ) : (
        <div className="absolute inset-0" style={{ perspective: 1200 }}>
          {view.reviewBoards.map((board, k) => {
            const place = carouselPlacement(k, n, view.reviewFocusIndex, view.reviewCarouselRadiusX, view.reviewCarouselRadiusY);
            return (
              <ReviewCard
                key={board.id}
                board={board}
                position={k}
                focused={place.focused}
                aspectRatio={view.reviewBoardAspectRatio}
                onFocus={ops.focusReviewBoard}
                style={{
                  position: 'absolute',
                  left: view.reviewAnchorLeft,
                  top: view.reviewAnchorTop,
                  width: view.reviewAnchorWidth,
                  height: view.reviewAnchorHeight,
                  transform: `translate(-50%, -50%) translate(${place.dx}px, ${place.dy}px) rotateY(${place.rotateY}deg) scale(${place.scale})`,
                  opacity: place.opacity,
                  filter: `brightness(${place.brightness})`,
                  zIndex: place.zIndex,
                  pointerEvents: place.clickable ? 'auto' : 'none',
                  transition: 'transform 300ms ease, opacity 300ms ease, filter 300ms ease',
                }}
              />
            );
          })}
        </div>
      )}

      {/* Below the account bar, which the app keeps above every view. */}
      <button
        type="button"
        title="退出审阅模式"
        aria-label="退出审阅模式"
        onClick={ops.closeReview}
        className="absolute top-[72px] right-6 z-50 flex h-10 w-10 items-center justify-center rounded-full bg-white/10 hover:bg-white/20"
      >
        <X size={18} />
      </button>
      {several ? (
        <>
          <button type="button" title="上一张" aria-label="上一张" onClick={() => ops.stepReview(-1)} className="absolute left-6 top-1/2 z-50 flex h-14 w-14 -translate-y-1/2 items-center justify-center rounded-full bg-white/10 hover:bg-white/20">
            <ChevronLeft size={26} />
          </button>
          <button type="button" title="下一张" aria-label="下一张" onClick={() => ops.stepReview(1)} className="absolute right-6 top-1/2 z-50 flex h-14 w-14 -translate-y-1/2 items-center justify-center rounded-full bg-white/10 hover:bg-white/20">
            <ChevronRight size={26} />
          </button>
        </>
      ) : null}

      <div data-testid="storyboard-review-bar" className="absolute bottom-6 left-1/2 z-50 flex max-w-[calc(100vw-48px)] -translate-x-1/2 flex-wrap items-center justify-center gap-2 rounded-2xl bg-black/40 px-3 py-2 text-xs backdrop-blur">
        <BarButton label="上一张" disabled={!several} onClick={() => ops.stepReview(-1)}>
          <ChevronLeft size={14} />
        </BarButton>
        <BarButton label="下一张" disabled={!several} onClick={() => ops.stepReview(1)}>
          <ChevronRight size={14} />
        </BarButton>
        <BarButton label="移除" title="从本次审阅中移出，不删除画板" onClick={ops.removeFromReview}>
          <Minus size={14} />
        </BarButton>
        <BarButton label="恢复" title="恢复最近移出的画板" disabled={s.reviewRemovedBoardIds.length === 0} onClick={ops.restoreToReview}>
          <RotateCcw size={14} />
        </BarButton>
        <BarButton label="设为当前并退出" onClick={ops.makeReviewFocusCurrent}>
          <Check size={14} />
        </BarButton>
        <span data-testid="storyboard-review-status" className="px-2 text-white/70">
          {reviewStatusText(view.reviewFocusIndex, n)}
        </span>
      </div>
    </motion.div>
  );
}

function BarButton({ label, title, disabled, onClick, children }: { label: string; title?: string; disabled?: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={title ?? label}
      disabled={disabled}
      onClick={onClick}
      className="flex h-8 items-center gap-1 rounded-lg px-2.5 hover:bg-white/10 disabled:cursor-default disabled:opacity-35 disabled:hover:bg-transparent"
    >
      {children}
      <span>{label}</span>
    </button>
  );
}

function ReviewCard({
  board,
  position,
  focused,
  aspectRatio,
  onFocus,
  style,
}: {
  board: StoryboardBoard;
  position: number;
  focused: boolean;
  aspectRatio: string;
  onFocus: (id: string) => void;
  style: CSSProperties;
}) {
  return (
    <div data-testid="storyboard-review-card" data-board-id={board.id} data-focused={focused ? 'true' : undefined} className="relative" style={style} onClick={() => onFocus(board.id)}>
      <div
        className={`flex w-full items-center justify-center overflow-hidden rounded-lg bg-white ${focused ? 'border-2 border-white ring-4 ring-white/25' : 'border-2 border-transparent'}`}
        style={{ aspectRatio }}
      >
        <img src={board.bitmapDataUrl} alt={board.name} draggable={false} className="max-h-full max-w-full object-contain" />
      </div>
      <span className="absolute left-1/2 top-full mt-1 -translate-x-1/2 text-xs tabular-nums text-white/75">{position + 1}</span>
    </div>
  );
}
