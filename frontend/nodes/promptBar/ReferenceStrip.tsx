// The top row's reference strip: tiles of the upstream references (or the first and
// last frame slots of a first-and-last-frame video node), the add-reference button and
// the hover preview of a tile or token.
import { ArrowLeftRight, AudioLines, Image as ImageIcon, Play, Plus } from 'lucide-react';
import { memo, useEffect, useRef, type ComponentType, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { isSafePreviewUrl } from './editorDom';
import type { UpstreamReference } from '../prompt/segments';
import { playableMediaSource } from '../../store/media/playableMedia';

export interface TileProps {
  refNode: UpstreamReference;
  currentProjectId: string;
  runtimePreviewUrl?: string | null;
  isLight: boolean;
  onInsertTag: () => void;
  onRemove: () => void;
  onHoverPreview: (reference: UpstreamReference | null, rect: DOMRect | null) => void;
  selected?: boolean;
  borderRadius?: number;
}

export interface HoverPreview {
  reference: { type: string; label: string; content?: string; color?: string };
  rect: { left: number; bottom: number };
}

/** The scrolling row: wheels scroll it sideways when it overflows and never reach the canvas or the page. */
function StripScroll({ children }: { children: ReactNode }) {
  const ref = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (el.scrollWidth <= el.clientWidth) return;
      el.scrollLeft += Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, []);
  const stop = (e: { stopPropagation(): void }) => e.stopPropagation();
  return (
    <div ref={ref} className="reference-strip-scroll flex min-w-0 items-center gap-1.5 overflow-x-auto overflow-y-hidden [scrollbar-width:none]" style={{ maxWidth: 440 }} onPointerDown={stop} onMouseDown={stop} onTouchStart={stop}>
      {children}
    </div>
  );
}

interface ReferenceStripProps {
  nodeType: string;
  references: readonly UpstreamReference[];
  referencedIds: ReadonlySet<string>;
  isFirstLastFrame: boolean;
  firstFrameNodeId?: string;
  lastFrameNodeId?: string;
  currentProjectId: string;
  isLight: boolean;
  nodeBorderRadius: number;
  runtimePreviewUrl: (content: string) => string | null | undefined;
  Tile: ComponentType<TileProps>;
  onInsert: (nodeId: string) => void;
  onRemove: (nodeId: string) => void;
  onHoverPreview: (preview: HoverPreview | null) => void;
  onAddReference: () => void;
  onEmptySlot: (slot: string) => void;
  onSwapFrames: () => void;
  /** Shown after the add button (the song title field of a music node). */
  trailing?: ReactNode;
  /** Replaces the whole strip content (the source chip of an audio transform). */
  replacement?: ReactNode;
}

const kindOrder = (type: string) => (type === 'image' || type === 'doodle' ? 0 : type === 'video' ? 1 : type === 'audio' ? 2 : 3);

export const ReferenceStrip = memo(function ReferenceStrip(props: ReferenceStripProps) {
  const { references, isLight, Tile, nodeBorderRadius } = props;
  const radius = Math.max(4, Math.round(nodeBorderRadius * 0.65));
  const hover = (reference: UpstreamReference | null, rect: DOMRect | null) =>
    props.onHoverPreview(reference && rect ? { reference, rect: { left: rect.left, bottom: rect.bottom } } : null);
  const tile = (r: UpstreamReference) => (
    <Tile
      key={`${r.id}:${r.content}`}
      refNode={r}
      currentProjectId={props.currentProjectId}
      runtimePreviewUrl={r.content ? props.runtimePreviewUrl(r.content) ?? null : null}
      isLight={isLight}
      borderRadius={radius}
      selected={props.referencedIds.has(r.id)}
      onInsertTag={() => props.onInsert(r.id)}
      onRemove={() => props.onRemove(r.id)}
      onHoverPreview={hover}
    />
  );
  const addRadius = Math.max(6, Math.round(nodeBorderRadius * 0.65));
  const addButton = (
    <button
      type="button"
      aria-label="选择引用素材"
      title={references.length ? '选择引用素材' : '连接上游节点后可在此引用'}
      data-testid="prompt-add-reference"
      className={`flex h-7 w-7 flex-none items-center justify-center border ${isLight ? 'border-black/10 hover:bg-black/5' : 'border-white/10 hover:bg-white/10'}`}
      style={{ borderRadius: addRadius }}
      onMouseDown={(e) => e.preventDefault()}
      onClick={(e) => {
        e.stopPropagation();
        props.onAddReference();
      }}
    >
      <Plus size={14} />
    </button>
  );

  let content: ReactNode;
  if (props.replacement) content = props.replacement;
  else if (props.nodeType === 'video' && props.isFirstLastFrame) {
    const byId = new Map(references.map((r) => [r.id, r] as const));
    const slot = (which: '首帧' | '尾帧', id: string | undefined, testId: string) => {
      const chosen = id ? byId.get(id) : undefined;
      return (
        <div data-testid={testId} data-reference-node-id={chosen ? chosen.id : ''} title={which} className="flex h-7 w-7 flex-none items-center justify-center">
          {chosen ? (
            tile(chosen)
          ) : (
            <button
              type="button"
              aria-label={`添加${which}图片`}
              title={`添加${which}图片`}
              className={`flex h-7 w-7 items-center justify-center border border-dashed ${isLight ? 'border-black/25' : 'border-white/25'}`}
              style={{ borderRadius: radius }}
              onClick={(e) => {
                e.stopPropagation();
                props.onEmptySlot(which);
              }}
            >
              <Plus size={12} />
            </button>
          )}
        </div>
      );
    };
    const both = !!(props.firstFrameNodeId && props.lastFrameNodeId && byId.has(props.firstFrameNodeId) && byId.has(props.lastFrameNodeId));
    content = (
      <>
        {slot('首帧', props.firstFrameNodeId, 'video-first-frame-slot')}
        <button
          type="button"
          data-testid="video-frame-swap"
          aria-label="互换首帧和尾帧"
          title="互换首帧和尾帧"
          disabled={!both}
          className="flex h-7 w-6 flex-none items-center justify-center disabled:opacity-30"
          onClick={(e) => {
            e.stopPropagation();
            if (both) props.onSwapFrames();
          }}
        >
          <ArrowLeftRight size={13} />
        </button>
        {slot('尾帧', props.lastFrameNodeId, 'video-last-frame-slot')}
      </>
    );
  } else if (props.nodeType === 'video') {
    const ordered = [...references].sort((a, b) => kindOrder(a.type) - kindOrder(b.type));
    content = (
      <>
        <div data-testid="video-multi-reference-strip" className="flex items-center gap-1.5">
          {ordered.map(tile)}
        </div>
        {addButton}
      </>
    );
  } else {
    content = (
      <>
        {references.map(tile)}
        {addButton}
        {props.trailing}
      </>
    );
  }
  return (
    <div data-testid="canvas-node-reference-strip" className="flex min-h-7 min-w-0 items-center">
      <StripScroll>{content}</StripScroll>
    </div>
  );
});

/** The larger preview of a hovered tile or token, transparent to the pointer. */
export function ReferenceHoverPreview({ preview }: { preview: HoverPreview | null }) {
  if (!preview) return null;
  const { reference, rect } = preview;
  const content = reference.content ?? '';
  let body: ReactNode;
  if (reference.type === 'audio') {
    body = (
      <div className="flex h-[120px] items-center justify-center" style={{ color: reference.color }}>
        <AudioLines size={36} />
      </div>
    );
  } else if (reference.type === 'text') {
    body = <div className="max-h-40 overflow-hidden whitespace-pre-wrap break-all p-2 text-xs">{content || reference.label}</div>;
  } else if (isSafePreviewUrl(content)) {
    body =
      reference.type === 'video' ? (
        <video {...playableMediaSource(content)} muted className="max-h-40 max-w-40 object-contain" />
      ) : (
        <img src={content} alt="" className="max-h-40 max-w-40 object-contain" />
      );
  } else {
    body = <div className="flex h-24 items-center justify-center opacity-60">{reference.type === 'video' ? <Play size={24} /> : <ImageIcon size={24} />}</div>;
  }
  return createPortal(
    <div data-testid="reference-hover-preview" className="pointer-events-none fixed overflow-hidden rounded-xl border border-white/10 bg-neutral-900 text-neutral-100 shadow-2xl" style={{ left: rect.left, top: rect.bottom + 8, width: 160, zIndex: 9999 }}>
      {body}
    </div>,
    document.body,
  );
}
