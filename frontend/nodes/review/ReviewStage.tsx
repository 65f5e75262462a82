// The review stage ("看片台"): chosen nodes side by side as cards over the whole window,
// a focus moved from card to card, star ratings and the discarded mark. It stores nothing
// of its own: ratings and marks are node fields changed through the host.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type SyntheticEvent } from 'react';
import { createPortal } from 'react-dom';
import { ChevronLeft, ChevronRight, Film, Star, X } from 'lucide-react';
import type { CanvasNodeRecord } from '../../core/records';
import { useRetryingMedia } from '../media/useRetryingMedia';
import {
  compactCards,
  ratingAfterClick,
  reviewCardLayouts,
  reviewKeyAction,
  reviewLayoutKind,
  reviewMediaKind,
  reviewMediaView,
  starActive,
  wrappedFocus,
  type CardPlacement,
} from './reviewLayout';
import { playableMediaSource } from '../../store/media/playableMedia';

interface ReviewStageProps {
  isOpen: boolean;
  nodes: readonly CanvasNodeRecord[];
  projectId: string;
  onClose: () => void;
  onRateNode: (nodeId: string, rating: number | undefined) => void;
  onSetDiscarded: (nodeId: string, discarded: boolean) => void;
}

const motionEase = '620ms cubic-bezier(0.22, 0.72, 0.18, 1)';

interface ReviewCardProps {
  node: CanvasNodeRecord;
  projectId: string;
  focused: boolean;
  placement: CardPlacement;
  mediaAspectRatio: string;
  compact: boolean;
  onFocus: () => void;
  onRate: (rating: number | undefined) => void;
  onVideoPlay: (nodeId: string, video: HTMLVideoElement) => void;
}

export function ReviewCard({ node, projectId, focused, placement, mediaAspectRatio, compact, onFocus, onRate, onVideoPlay }: ReviewCardProps) {
  const content = typeof node.content === 'string' ? node.content : '';
  const { effectiveMediaSrc } = useRetryingMedia({ currentProjectId: projectId, nodeId: node.id, content, mediaKind: reviewMediaKind(node.type) });
  const view = reviewMediaView(node, effectiveMediaSrc);
  const discarded = node.isDiscarded === true;
  const name = typeof node.name === 'string' && node.name ? node.name : '';
  const scale = placement.scale.toFixed(4);
  return (
    <div
      className="absolute"
      style={{
        left: placement.left,
        top: placement.top,
        transform: placement.transform,
        zIndex: placement.zIndex,
        width: placement.width,
        transition: `left ${motionEase}, top ${motionEase}, transform ${motionEase}`,
        willChange: 'left, top, transform',
      }}
      onClick={onFocus}
    >
      <div
        data-review-card-id={node.id}
        data-review-card-focused={focused ? 'true' : 'false'}
        data-review-card-scale={scale}
        className="w-full overflow-hidden rounded-[10px] bg-[#18181b]"
        style={{
          transform: `scale(${scale})`,
          transformOrigin: 'center',
          filter: `blur(${placement.blurPx}px)${discarded ? ' grayscale(1)' : ''}`,
          opacity: discarded ? 0.45 : 1,
          boxShadow: focused ? '0 26px 90px rgba(0,0,0,0.68)' : '0 20px 70px rgba(0,0,0,0.48)',
          transition: `transform ${motionEase}, opacity ${motionEase}, filter ${motionEase}, box-shadow ${motionEase}`,
          willChange: 'transform, opacity, filter',
        }}
      >
        <div className={`flex items-center gap-2 ${compact ? 'px-2 py-1.5 text-[10px]' : 'px-3 py-2.5 text-[12px]'}`}>
          <span className="min-w-0 flex-1 truncate text-white/85">{name || '未命名节点'}</span>
          {discarded && <span className="shrink-0 text-[9px] text-white/45">已淘汰</span>}
        </div>
        <div className="flex w-full items-center justify-center overflow-hidden bg-black/55" style={{ aspectRatio: mediaAspectRatio }}>
          {view === 'image' && <img src={effectiveMediaSrc!} alt={name || '看片台图片'} draggable={false} className="h-full w-full object-contain" />}
          {view === 'video' && (
            <video
              {...playableMediaSource(effectiveMediaSrc!)}
              className="h-full w-full bg-black object-contain"
              playsInline
              preload="metadata"
              controls={focused}
              muted={!focused}
              onPlay={(e) => onVideoPlay(node.id, e.currentTarget)}
            />
          )}
          {view === 'audio' && <audio {...playableMediaSource(effectiveMediaSrc!)} preload="metadata" controls={focused} style={{ width: '86%' }} />}
          {view === 'text' && <div className="h-full w-full overflow-hidden p-3 text-[11px] leading-5 whitespace-pre-wrap text-white/75">{content}</div>}
          {view === 'empty-text' && <span className="text-[11px] text-white/75">空文本节点</span>}
          {view === 'none' && <span className="text-[11px] text-white/30">无预览内容</span>}
        </div>
        <div className={`flex items-center ${compact ? 'px-1 py-1.5' : 'gap-1 px-3 py-2.5'}`}>
          {[1, 2, 3, 4, 5].map((star) => {
            const active = starActive(node.rating, star);
            return (
              <button
                key={star}
                type="button"
                title={`${star} 星`}
                aria-label={`${star} 星`}
                aria-pressed={active}
                className={`flex items-center justify-center p-0.5 transition-colors ${active ? 'text-amber-400' : 'text-white/22 hover:text-white/55'}`}
                onClick={(e) => {
                  // Rating a card does not focus it.
                  e.stopPropagation();
                  onRate(ratingAfterClick(node.rating, star));
                }}
              >
                <Star size={compact ? 10 : 13} strokeWidth={1.6} fill={active ? 'currentColor' : 'none'} />
              </button>
            );
          })}
        </div>
      </div>
    </div>
  );
}

// Presses and wheel turns on the stage stay on it.
const keep = (e: SyntheticEvent) => e.stopPropagation();

export function ReviewStage({ isOpen, nodes, projectId, onClose, onRateNode, onSetDiscarded }: ReviewStageProps) {
  const [focus, setFocus] = useState(0);
  const count = nodes.length;
  const focusIndex = Math.min(focus, Math.max(0, count - 1));
  const videos = useRef(new Map<string, HTMLVideoElement>());

  useLayoutEffect(() => {
    if (isOpen) setFocus(0);
  }, [isOpen]);
  useEffect(() => {
    if (focus !== focusIndex) setFocus(focusIndex);
  }, [focus, focusIndex]);

  const moveTo = useCallback(
    (target: number) => {
      const next = wrappedFocus(target, count);
      if (next !== null) setFocus((f) => (f === next ? f : next));
    },
    [count],
  );

  const latest = useRef({ nodes, focusIndex, onClose, onRateNode, onSetDiscarded, moveTo });
  latest.current = { nodes, focusIndex, onClose, onRateNode, onSetDiscarded, moveTo };

  useEffect(() => {
    if (!isOpen) return undefined;
    const onKey = (e: KeyboardEvent) => {
      const l = latest.current;
      const focused = l.nodes[l.focusIndex];
      const action = reviewKeyAction(e, !!focused);
      if (!action) return;
      e.preventDefault();
      if (action.type === 'close') {
        e.stopImmediatePropagation();
        l.onClose();
      } else if (action.type === 'move') l.moveTo(l.focusIndex + action.by);
      else if (action.type === 'discard') l.onSetDiscarded(focused.id, action.discarded);
      else l.onRateNode(focused.id, action.rating);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [isOpen]);

  // Closing pauses every video the stage started.
  useEffect(() => {
    const registry = videos.current;
    const stop = () => {
      registry.forEach((v) => v.pause());
      registry.clear();
    };
    if (!isOpen) stop();
    return stop;
  }, [isOpen]);

  const onVideoPlay = useCallback((nodeId: string, video: HTMLVideoElement) => {
    videos.current.forEach((other) => {
      if (other !== video && !other.paused) other.pause();
    });
    videos.current.set(nodeId, video);
  }, []);

  const layouts = useMemo(() => reviewCardLayouts(nodes, focusIndex), [nodes, focusIndex]);
  const kind = useMemo(() => reviewLayoutKind(nodes), [nodes]);

  if (!isOpen || typeof document === 'undefined') return null;
  const compact = compactCards(count);
  const navButton = 'absolute top-1/2 z-[1000] flex h-10 w-10 -translate-y-1/2 items-center justify-center rounded-lg bg-white/5 text-white/70 transition-colors hover:bg-white/10 hover:text-white';
  return createPortal(
    <div
      data-review-stage-root="true"
      data-testid="review-stage"
      className="fixed inset-0 overflow-hidden text-white"
      style={{ zIndex: 100050, background: 'rgba(9, 9, 11, 0.97)', backdropFilter: 'blur(40px)', WebkitBackdropFilter: 'blur(40px)' }}
      onMouseDown={keep}
      onPointerDown={keep}
      onClick={keep}
      onDoubleClick={keep}
      onWheel={keep}
      onContextMenu={keep}
    >
      <div className="absolute top-0 right-0 left-0 z-[1000] flex items-center justify-between px-5 py-4">
        <div className="flex items-center gap-2">
          <Film size={18} />
          <span className="text-[14px] font-semibold">看片台</span>
          <span data-testid="review-stage-count" className="text-[11px] text-white/40">
            {count}
          </span>
        </div>
        <button
          type="button"
          title="关闭看片台"
          aria-label="关闭看片台"
          data-testid="review-stage-close"
          className="flex h-9 w-9 items-center justify-center rounded-lg text-white/70 transition-colors hover:bg-white/10 hover:text-white"
          onClick={onClose}
        >
          <X size={17} />
        </button>
      </div>
      <div role="region" aria-label="看片台卡牌空间" data-review-layout={kind} className="absolute inset-0">
        {nodes.map((node, i) => (
          <ReviewCard
            key={node.id}
            node={node}
            projectId={projectId}
            focused={i === focusIndex}
            placement={layouts[i].placement}
            mediaAspectRatio={layouts[i].mediaAspectRatio}
            compact={compact}
            onFocus={() => moveTo(i)}
            onRate={(rating) => onRateNode(node.id, rating)}
            onVideoPlay={onVideoPlay}
          />
        ))}
      </div>
      <button type="button" title="上一张" aria-label="上一张" data-testid="review-stage-prev" className={`${navButton} left-4`} onClick={() => moveTo(focusIndex - 1)}>
        <ChevronLeft size={20} />
      </button>
      <button type="button" title="下一张" aria-label="下一张" data-testid="review-stage-next" className={`${navButton} right-4`} onClick={() => moveTo(focusIndex + 1)}>
        <ChevronRight size={20} />
      </button>
    </div>,
    document.body,
  );
}
