// The tile of one upstream reference in the prompt bar's strip: a small preview of the
// referenced node, its per-type number and a remove button.
import { Image as ImageIcon, Play, AudioLines, X } from 'lucide-react';
import { useRef, type KeyboardEvent, type MouseEvent as ReactMouseEvent } from 'react';
import { useI18n } from '../../shell/i18n/I18nProvider';
import { useRetryingMedia } from '../media/useRetryingMedia';
import { isDirectSource, textTileGlyph } from './referenceColors';
import { playableMediaSource } from '../../store/media/playableMedia';

/** The members of an upstream reference the tile reads; the whole reference goes to the hover preview. */
interface ReferenceTileRef {
  id?: string;
  type: string;
  label: string;
  index?: number;
  content?: string;
  name?: string;
  [member: string]: unknown;
}

interface ReferenceThumbnailProps<R extends ReferenceTileRef = ReferenceTileRef> {
  refNode: R;
  currentProjectId: string;
  runtimePreviewUrl?: string | null;
  isLight: boolean;
  onInsertTag: () => void;
  onRemove: () => void;
  onHoverPreview: (reference: R | null, rect: DOMRect | null) => void;
  selected?: boolean;
  borderRadius?: number;
}

const keepFromNode = (e: ReactMouseEvent) => e.stopPropagation();

export function ReferenceThumbnail<R extends ReferenceTileRef>({
  refNode,
  currentProjectId,
  runtimePreviewUrl,
  isLight,
  onInsertTag,
  onRemove,
  onHoverPreview,
  selected = false,
  borderRadius,
}: ReferenceThumbnailProps<R>) {
  const { t } = useI18n();
  const tileRef = useRef<HTMLDivElement | null>(null);
  const isMedia = refNode.type !== 'text' && refNode.type !== 'audio';
  const media = useRetryingMedia({
    currentProjectId,
    nodeId: refNode.id || refNode.label,
    content: isMedia ? (refNode.content ?? '') : '',
    runtimePreviewUrl: runtimePreviewUrl ?? null,
    mediaKind: refNode.type === 'video' ? 'video' : 'image',
  });
  const src = media.effectiveMediaSrc;
  const direct = !!src && isDirectSource(src);
  const imageUnavailable = !src || (media.imageLoadFailed && !direct);
  const videoUnavailable = !src || (media.videoLoadFailed && !direct);
  const radius = Math.max(4, Math.round(borderRadius ?? 8));

  let inner;
  if (refNode.type === 'text') inner = <span className="text-[11px] font-semibold">{textTileGlyph(refNode)}</span>;
  else if (refNode.type === 'audio') inner = <AudioLines size={18} aria-hidden />;
  else if (refNode.type === 'video')
    inner = videoUnavailable ? (
      <Play size={11} aria-hidden />
    ) : (
      <video
        className="h-full w-full object-cover"
        {...(src ? playableMediaSource(src) : {})}
        muted
        playsInline
        preload="metadata"
        onLoadedData={() => media.markPreviewLoaded('video')}
        onError={() => media.schedulePreviewRetry('video')}
      />
    );
  else
    inner = imageUnavailable ? (
      <ImageIcon size={12} aria-hidden />
    ) : (
      <img
        className="h-full w-full object-cover"
        src={src ?? undefined}
        alt=""
        draggable={false}
        onLoad={() => media.markPreviewLoaded('image')}
        onError={() => media.schedulePreviewRetry('image')}
      />
    );

  const insert = (e: ReactMouseEvent | KeyboardEvent) => {
    e.stopPropagation();
    onInsertTag();
  };
  return (
    <div data-testid="ref-thumbnail" className="group relative shrink-0" style={{ padding: 3, margin: -3 }}>
      <div
        ref={tileRef}
        role="button"
        tabIndex={0}
        title={`${t('clickToRef')} ${refNode.label}`}
        className={`flex h-7 w-7 items-center justify-center overflow-hidden border ${
          selected
            ? `${isLight ? 'border-black/40 bg-black/10' : 'border-white/60 bg-white/15'} ring-1 ${isLight ? 'ring-black/20' : 'ring-white/30'}`
            : isLight
              ? 'border-black/10 bg-black/5'
              : 'border-white/10 bg-white/5'
        }`}
        style={{ borderRadius: radius }}
        onMouseDown={keepFromNode}
        onClick={insert}
        onKeyDown={(e) => {
          if (e.key !== 'Enter' && e.key !== ' ') return;
          e.preventDefault();
          insert(e);
        }}
        onPointerEnter={() => {
          const rect = tileRef.current?.getBoundingClientRect() ?? null;
          const content = refNode.type === 'text' ? refNode.content : (src ?? refNode.content);
          onHoverPreview({ ...refNode, content }, rect);
        }}
        onPointerLeave={() => onHoverPreview(null, null)}
      >
        {inner}
      </div>
      <span className="pointer-events-none absolute right-0 top-0 min-w-[12px] rounded-full bg-black/75 px-[3px] text-center text-[8px] leading-[12px] text-white transition-opacity group-hover:opacity-0">
        {String(refNode.index ?? 1)}
      </span>
      <button
        type="button"
        data-testid="ref-thumbnail-remove"
        title={t('removeRef')}
        className="absolute right-0 top-0 flex h-3 w-3 items-center justify-center rounded-full bg-black/80 text-white opacity-0 transition-opacity group-hover:opacity-100"
        onMouseDown={keepFromNode}
        onClick={(e) => {
          e.preventDefault();
          e.stopPropagation();
          onRemove();
        }}
      >
        <X size={8} aria-hidden />
      </button>
    </div>
  );
}
