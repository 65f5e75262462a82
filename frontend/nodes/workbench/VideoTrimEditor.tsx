// The trim bar of the media workbench: filmstrip track, selection handles, playhead,
// still-frame marks and the clip actions. It keeps only its filmstrip and the latest
// selection; the host owns the trim state and the player.
import { useEffect, useRef, type PointerEvent as ReactPointerEvent } from 'react';
import { Image as ImageIcon, Loader2, Play, RotateCcw, Scissors, X } from 'lucide-react';
import { GuardedButton } from './chrome/GuardedButton';
import { filmstripFrames, useFilmstrip } from './filmstrip';
import { formatTrimTime, isPlayableSelection, markPosition, timeAtPointer, trimHandleStep, trimScale, type TrimHandle, type TrimSelection } from './trimRules';

export interface VideoTrimEditorProps {
  source: string;
  duration: number;
  currentTime: number;
  startSeconds: number;
  endSeconds: number;
  isProcessing: boolean;
  onChange: (startSeconds: number, endSeconds: number) => void;
  onSeek: (seconds: number) => void;
  onPreview: () => void;
  onReset: () => void;
  onComplete: () => unknown;
  stillFrameMarkers: readonly number[];
  onCreateStillFrame: () => unknown;
  onClose: () => void;
}

const accent = '#ffd400';
const footerButton = 'inline-flex h-9 items-center gap-1.5 rounded-[10px] px-3 text-[12px] disabled:cursor-not-allowed';
const secondaryButton = `${footerButton} bg-white/10 text-white hover:bg-white/15 disabled:opacity-40`;

export default function VideoTrimEditor(props: VideoTrimEditorProps) {
  const { source, duration, currentTime, startSeconds, endSeconds, isProcessing, stillFrameMarkers } = props;
  const frames = useFilmstrip(source, duration);
  const trackRef = useRef<HTMLDivElement | null>(null);
  const latestProps = useRef(props);
  latestProps.current = props;

  // The latest selection: copied from the props, overwritten by each drag step so
  // consecutive moves build on each other before the host's props come back.
  const selectionRef = useRef<TrimSelection>({ startSeconds, endSeconds });
  const shownProps = useRef({ startSeconds, endSeconds });
  if (shownProps.current.startSeconds !== startSeconds || shownProps.current.endSeconds !== endSeconds) {
    shownProps.current = { startSeconds, endSeconds };
    selectionRef.current = { startSeconds, endSeconds };
  }

  const dragCleanup = useRef<(() => void) | null>(null);
  useEffect(() => () => dragCleanup.current?.(), []);

  const step = (handle: TrimHandle, clientX: number) => {
    const p = latestProps.current;
    const box = trackRef.current?.getBoundingClientRect();
    const m = timeAtPointer(clientX, box, p.duration);
    const { selection, seek } = trimHandleStep(handle, m, selectionRef.current, p.duration);
    selectionRef.current = selection;
    p.onChange(selection.startSeconds, selection.endSeconds);
    p.onSeek(seek);
  };

  const startHandleDrag = (handle: TrimHandle) => (e: ReactPointerEvent<HTMLButtonElement>) => {
    e.preventDefault();
    e.stopPropagation();
    dragCleanup.current?.();
    step(handle, e.clientX);
    const onMove = (ev: PointerEvent) => step(handle, ev.clientX);
    const onEnd = () => cleanup();
    const cleanup = () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onEnd);
      window.removeEventListener('pointercancel', onEnd);
      if (dragCleanup.current === cleanup) dragCleanup.current = null;
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onEnd);
    window.addEventListener('pointercancel', onEnd);
    dragCleanup.current = cleanup;
  };

  const onTrackPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.target instanceof Element && e.target.closest('[data-trim-handle]')) return;
    e.stopPropagation();
    props.onSeek(timeAtPointer(e.clientX, trackRef.current?.getBoundingClientRect(), duration));
  };

  const scale = trimScale(duration, { startSeconds, endSeconds }, currentTime);
  const playable = isPlayableSelection(scale.length);
  const shade = 'pointer-events-none absolute inset-y-0 bg-black/65';

  return (
    <div
      data-testid="video-trim-editor"
      data-media-control
      className="fixed left-1/2 -translate-x-1/2 rounded-2xl border border-white/12 p-3 text-white backdrop-blur-[24px]"
      style={{ bottom: 20, width: 'min(980px, calc(100vw - 40px))', zIndex: 10040, background: 'rgba(23,23,26,0.96)', boxShadow: '0 24px 70px rgba(0,0,0,0.5)' }}
      onPointerDown={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
      onWheel={(e) => e.stopPropagation()}
    >
      <div className="mb-2.5 flex items-center gap-2">
        <Scissors size={15} aria-hidden />
        <span className="text-[13px] font-semibold">裁剪片段</span>
        <span data-trim-chip className="rounded-full bg-white/10 px-2 py-0.5 text-[11px] tabular-nums text-white/75">
          {`${formatTrimTime(startSeconds)} – ${formatTrimTime(endSeconds)} · ${formatTrimTime(scale.length)}`}
        </span>
        <GuardedButton
          title="关闭裁剪"
          aria-label="关闭裁剪"
          className="ml-auto inline-flex h-8 w-8 items-center justify-center rounded-[10px] hover:bg-white/10 disabled:cursor-not-allowed disabled:opacity-40"
          disabled={isProcessing}
          onClick={() => props.onClose()}
        >
          <X size={16} aria-hidden />
        </GuardedButton>
      </div>

      <div
        ref={trackRef}
        data-trim-track
        className="relative w-full cursor-pointer overflow-hidden border border-white/10"
        style={{ height: 76, borderRadius: 14, background: '#252529' }}
        onPointerDown={onTrackPointerDown}
      >
        <div className="absolute inset-0 grid" style={{ gridTemplateColumns: `repeat(${filmstripFrames}, minmax(0, 1fr))` }}>
          {Array.from({ length: filmstripFrames }, (_, i) =>
            frames[i] ? (
              <img key={i} data-filmstrip-frame src={frames[i]} alt="" draggable={false} className="h-full w-full object-cover" />
            ) : (
              <div
                key={i}
                data-filmstrip-placeholder
                className="h-full border-r border-white/5"
                style={{ background: i % 2 === 0 ? 'rgba(255,255,255,0.055)' : 'rgba(255,255,255,0.025)' }}
              />
            ),
          )}
        </div>
        <div className={shade} style={{ left: 0, width: `${scale.start}%` }} />
        <div className={shade} style={{ left: `${scale.end}%`, right: 0 }} />
        <div
          data-trim-selection
          className="pointer-events-none absolute inset-y-0"
          style={{ left: `${scale.start}%`, width: `${Math.max(0, scale.end - scale.start)}%`, borderTop: `3px solid ${accent}`, borderBottom: `3px solid ${accent}` }}
        />
        <div
          data-trim-playhead
          className="pointer-events-none absolute inset-y-0 w-px bg-white"
          style={{ left: `${scale.playhead}%`, boxShadow: '0 0 5px rgba(0,0,0,0.8)' }}
        />
        <TrimHandleButton handle="start" position={scale.start} onPointerDown={startHandleDrag('start')} />
        <TrimHandleButton handle="end" position={scale.end} onPointerDown={startHandleDrag('end')} />
        {stillFrameMarkers.map((t, i) => (
          <div
            key={`${t}-${i}`}
            data-still-frame-marker
            title={`已导出静帧 ${formatTrimTime(t)}`}
            className="pointer-events-none absolute"
            style={{
              top: 4,
              left: `${markPosition(t, duration)}%`,
              width: 10,
              height: 10,
              marginLeft: -5,
              borderRadius: 2,
              transform: 'rotate(45deg)',
              background: '#66d9ff',
              boxShadow: '0 0 0 2px rgba(0,0,0,0.45)',
            }}
          />
        ))}
      </div>

      <div className="mt-3 flex items-center gap-2">
        <GuardedButton className={secondaryButton} disabled={isProcessing || !playable} onClick={() => props.onPreview()}>
          <Play size={14} fill="currentColor" aria-hidden />
          预览片段
        </GuardedButton>
        <div className="ml-auto flex items-center gap-2">
          <GuardedButton
            title="把当前预览位置导出为图片节点"
            className={secondaryButton}
            disabled={isProcessing || !(duration > 0)}
            onClick={() => {
              void props.onCreateStillFrame();
            }}
          >
            <ImageIcon size={14} aria-hidden />
            静帧
          </GuardedButton>
          <GuardedButton className={secondaryButton} disabled={isProcessing} onClick={() => props.onReset()}>
            <RotateCcw size={14} aria-hidden />
            还原
          </GuardedButton>
          <GuardedButton
            data-trim-complete
            className={`${footerButton} min-w-24 justify-center font-semibold text-[#1a1a1a] enabled:hover:bg-[#ffe04a] disabled:opacity-45`}
            style={{ background: accent }}
            disabled={isProcessing || !playable}
            onClick={() => {
              void props.onComplete();
            }}
          >
            {isProcessing ? <Loader2 size={14} className="animate-spin" aria-hidden /> : <Scissors size={14} aria-hidden />}
            {isProcessing ? '处理中' : '生成片段'}
          </GuardedButton>
        </div>
      </div>
    </div>
  );
}

function TrimHandleButton({ handle, position, onPointerDown }: { handle: TrimHandle; position: number; onPointerDown: (e: ReactPointerEvent<HTMLButtonElement>) => void }) {
  const isStart = handle === 'start';
  return (
    <button
      type="button"
      data-trim-handle={handle}
      aria-label={isStart ? '裁剪开始点' : '裁剪结束点'}
      className="absolute inset-y-0 flex items-center justify-center p-0"
      style={{
        width: 16,
        left: isStart ? `${position}%` : `calc(${position}% - 16px)`,
        background: '#ffd400',
        boxShadow: '0 2px 8px rgba(0,0,0,0.45)',
        cursor: 'ew-resize',
        borderRadius: isStart ? '10px 0 0 10px' : '0 10px 10px 0',
      }}
      onPointerDown={onPointerDown}
    >
      <span className="pointer-events-none block rounded-full" style={{ width: 2, height: 24, background: 'rgba(0,0,0,0.45)' }} />
    </button>
  );
}

// The lazy loader takes the view by its name.
export { VideoTrimEditor };
