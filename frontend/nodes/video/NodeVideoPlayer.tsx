// The video player of a node, in the node (compact, muted) and in the media workbench:
// self-hiding controls, seek bar, volume popover and the still-frame capture menu. Only
// one player plays at a time; posters of the first loaded frame are shared by address.
import { Camera, Loader2, Pause, Play, Volume2, VolumeX } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type MutableRefObject, type PointerEvent as ReactPointerEvent, type SyntheticEvent } from 'react';
import { captureMenuItems, captureTime, firstFrameSeek, formatVideoTime, playStart, readCachedPoster, storeCachedPoster, type CaptureKind } from './playerRules';
import { refReturnedEvent, useHeldFrame } from './heldFrame';
import { frameJpeg, shownFrameJpeg } from './shownFrame';
import { useStallWatch } from './stallWatch';
import './mediaRange.css';

const videoPlaybackEvent = 'mivo:video-playback-started';

interface NodeVideoPlayerProps {
  src: string;
  videoRef?: MutableRefObject<HTMLVideoElement | null>;
  compact?: boolean;
  autoPlay?: boolean;
  initiallyMuted?: boolean;
  className?: string;
  videoClassName?: string;
  crossOrigin?: 'anonymous' | 'use-credentials';
  testId?: string;
  onLoadedData?: () => void;
  onLoadedMetadata?: (video: HTMLVideoElement) => void;
  onCurrentTimeChange?: (seconds: number) => void;
  onDurationChange?: (seconds: number) => void;
  onError?: () => void;
  playbackRange?: { startSeconds: number; endSeconds: number };
  onCaptureFrame?: (seconds: number, video: HTMLVideoElement) => Promise<unknown>;
}

const hideAfterMs = 1700;
const hideAfterSourceMs = 2200;
const hideAfterLeaveMs = 260;
const menuCloseMs = 100;
const captureErrorMs = 3600;

function newPlayerId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return `video-${Date.now()}-${Math.random().toString(36).slice(2, 8).padEnd(6, '0')}`;
}

const stop = (e: SyntheticEvent) => e.stopPropagation();
const finite = (n: number) => (Number.isFinite(n) ? n : 0);

export function NodeVideoPlayer(props: NodeVideoPlayerProps) {
  const { src, compact = false, autoPlay = false, initiallyMuted = false, playbackRange, onCaptureFrame } = props;
  const latest = useRef(props);
  latest.current = props;
  const [playerId] = useState(newPlayerId);
  const videoEl = useRef<HTMLVideoElement | null>(null);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [duration, setDuration] = useState(0);
  const [volume, setVolume] = useState(initiallyMuted ? 0 : 1);
  const [muted, setMuted] = useState(initiallyMuted);
  const [controlsShown, setControlsShown] = useState(true);
  const [captureOpen, setCaptureOpen] = useState(false);
  const [volumeOpen, setVolumeOpen] = useState(false);
  const [captureError, setCaptureError] = useState<string | null>(null);
  const [poster, setPoster] = useState(() => (src ? readCachedPoster(src) : ''));
  const [ready, setReady] = useState(false);
  const [loadFailed, setLoadFailed] = useState(false);
  const hideTimer = useRef<number | null>(null);
  const menuTimer = useRef<number | null>(null);
  const errorTimer = useRef<number | null>(null);
  const captureRef = useRef<HTMLDivElement | null>(null);
  const volumeRef = useRef<HTMLDivElement | null>(null);
  const menuOpenRef = useRef(false);
  menuOpenRef.current = captureOpen || volumeOpen;
  const errorRef = useRef(false);
  errorRef.current = captureError !== null;
  const stateRef = useRef({ position, duration });
  stateRef.current = { position, duration };

  // The node's two players share one ref: the one mounted last holds it, and one that
  // goes away hands it back to the element it took it from.
  const heldBefore = useRef<HTMLVideoElement | null>(null);
  const setVideo = useCallback((el: HTMLVideoElement | null) => {
    const own = videoEl.current;
    videoEl.current = el;
    const ref = latest.current.videoRef;
    if (!ref) return;
    if (el) {
      if (ref.current !== el) {
        heldBefore.current = ref.current;
        ref.current = el;
      }
    } else if (ref.current === own) {
      const back = heldBefore.current;
      ref.current = back?.isConnected ? back : null;
      heldBefore.current = null;
      back?.dispatchEvent(new Event(refReturnedEvent));
    }
  }, []);

  const clear = (timer: MutableRefObject<number | null>) => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
  };
  const scheduleHide = useCallback((ms = hideAfterMs) => {
    clear(hideTimer);
    if (menuOpenRef.current) return;
    hideTimer.current = window.setTimeout(() => {
      hideTimer.current = null;
      if (!menuOpenRef.current && !errorRef.current) setControlsShown(false);
    }, ms);
  }, []);
  const showControls = useCallback(() => {
    setControlsShown(true);
    if (menuOpenRef.current) clear(hideTimer);
    else scheduleHide();
  }, [scheduleHide]);

  const { heldFrame, holdFrame: holdShownFrame, dropHeldFrame } = useHeldFrame({
    src,
    compact,
    videoEl,
    currentSrc: () => latest.current.src,
    onFrame: (address, frame) => keepPoster(address, frameJpeg(frame, posterWidth, posterQuality)),
  });

  useStallWatch(videoEl, src);

  // A new address starts over at loading, with its cached poster.
  useEffect(() => {
    const v = videoEl.current;
    const known = !!v && v.readyState >= 1 && Number.isFinite(v.duration) && v.duration > 0;
    setPosition(known && v ? v.currentTime : 0);
    setDuration(known && v ? v.duration : 0);
    setPlaying(false);
    setCaptureOpen(false);
    setVolumeOpen(false);
    setCaptureError(null);
    setReady(false);
    setLoadFailed(false);
    dropHeldFrame();
    setPoster(src ? readCachedPoster(src) : '');
    clear(menuTimer);
    setControlsShown(true);
    scheduleHide(hideAfterSourceMs);
  }, [src, scheduleHide, dropHeldFrame]);

  useEffect(() => {
    const v = videoEl.current;
    if (!v) return;
    v.volume = Math.min(1, Math.max(0, volume));
    v.muted = muted;
  }, [volume, muted]);

  // One player at a time: another player's start pauses this one.
  useEffect(() => {
    const onStarted = (e: Event) => {
      const id = (e as CustomEvent<{ playerId?: string }>).detail?.playerId;
      if (id && id !== playerId) videoEl.current?.pause();
    };
    document.addEventListener(videoPlaybackEvent, onStarted);
    return () => document.removeEventListener(videoPlaybackEvent, onStarted);
  }, [playerId]);

  useEffect(
    () => () => {
      clear(hideTimer);
      clear(menuTimer);
      clear(errorTimer);
    },
    [],
  );

  const posterWidth = 480;
  const posterQuality = 0.72;
  const keepPoster = (address: string, dataUrl: string | null) => {
    if (!dataUrl || latest.current.src !== address) return;
    const known = readCachedPoster(address);
    if (known) return setPoster(known);
    storeCachedPoster(address, dataUrl);
    setPoster(dataUrl);
  };
  const capturePoster = (v: HTMLVideoElement) => {
    if (!src) return;
    const cached = readCachedPoster(src);
    if (cached) return setPoster(cached);
    const address = src;
    // Only a drawing with pixels is taken: an empty read would cache a black poster.
    shownFrameJpeg(v, posterWidth, posterQuality)
      .then((dataUrl) => keepPoster(address, dataUrl))
      // A frame that may not be read keeps the poster as it was.
      .catch(() => undefined);
  };

  // The frame a paused seek landed on, held over the element in the node; the poster when none is cached.
  const holdFrame = (v: HTMLVideoElement) => {
    const cached = src ? readCachedPoster(src) : '';
    if (cached) setPoster(cached);
    holdShownFrame(v);
  };

  const seek = (seconds: number) => {
    const v = videoEl.current;
    if (!v) return;
    const limit = stateRef.current.duration || finite(v.duration);
    const at = Math.min(Math.max(0, seconds), limit);
    v.currentTime = at;
    setPosition(at);
    latest.current.onCurrentTimeChange?.(at);
    showControls();
  };

  const togglePlay = () => {
    const v = videoEl.current;
    if (!v) return;
    if (v.paused) {
      const range = playbackRange ?? { startSeconds: 0, endSeconds: finite(v.duration) };
      const from = playStart(range, v.currentTime, v.ended);
      if (from !== null) {
        v.currentTime = from;
        setPosition(from);
        latest.current.onCurrentTimeChange?.(from);
      }
      void v.play()?.catch(() => undefined);
    } else v.pause();
    showControls();
  };

  // Menus: open on hover or focus, close 100 ms after the pointer leaves.
  const openMenu = (which: 'capture' | 'volume') => {
    clear(menuTimer);
    clear(hideTimer);
    setControlsShown(true);
    setCaptureOpen(which === 'capture');
    setVolumeOpen(which === 'volume');
  };
  const closeMenuSoon = () => {
    clear(menuTimer);
    menuTimer.current = window.setTimeout(() => {
      menuTimer.current = null;
      setCaptureOpen(false);
      setVolumeOpen(false);
    }, menuCloseMs);
  };
  const menuOpen = captureOpen || volumeOpen;
  useEffect(() => {
    if (!menuOpen) return;
    const inside = (t: EventTarget | null) => t instanceof Node && (!!captureRef.current?.contains(t) || !!volumeRef.current?.contains(t));
    const down = (e: PointerEvent) => {
      if (inside(e.target)) return;
      clear(menuTimer);
      setCaptureOpen(false);
      setVolumeOpen(false);
      menuOpenRef.current = false;
      scheduleHide();
    };
    const move = (e: PointerEvent) => {
      if (inside(e.target)) clear(menuTimer);
      else if (menuTimer.current === null) closeMenuSoon();
    };
    document.addEventListener('pointerdown', down, true);
    document.addEventListener('pointermove', move, true);
    return () => {
      document.removeEventListener('pointerdown', down, true);
      document.removeEventListener('pointermove', move, true);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- closeMenuSoon works through a timer ref and state setters, the same on every render
  }, [menuOpen, scheduleHide]);

  const capture = async (kind: CaptureKind) => {
    const v = videoEl.current;
    const onCapture = latest.current.onCaptureFrame;
    setCaptureOpen(false);
    setCaptureError(null);
    clear(errorTimer);
    if (!v || !onCapture) return;
    const at = captureTime(kind, stateRef.current.duration || finite(v.duration), stateRef.current.position);
    try {
      await onCapture(at, v);
    } catch (error) {
      const message = (error instanceof Error && error.message) || '静帧图片节点创建失败';
      setCaptureError(message);
      errorRef.current = true;
      errorTimer.current = window.setTimeout(() => {
        errorTimer.current = null;
        setCaptureError(null);
        errorRef.current = false;
        scheduleHide();
      }, captureErrorMs);
    }
    showControls();
  };

  const followPointer = (e: ReactPointerEvent<HTMLInputElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    const d = stateRef.current.duration;
    if (!r.width || !d) return;
    const ratio = Math.min(1, Math.max(0, (e.clientX - r.left) / r.width));
    seek(ratio * d);
  };

  const button = compact ? 'h-5 w-5' : 'h-7 w-7';
  const icon = compact ? 12 : 14;
  const timeText = compact ? 'text-[8px]' : 'text-[9px]';
  const shownVolume = muted ? 0 : Math.round(volume * 100);
  const progress = duration > 0 ? (position / duration) * 100 : 0;
  const soundOff = muted || volume === 0;
  const iconButton = `flex ${button} shrink-0 items-center justify-center rounded-full text-white hover:bg-white/15`;

  return (
    <div
      className={`relative h-full w-full overflow-hidden ${props.className ?? ''}`}
      onPointerEnter={showControls}
      onPointerMove={showControls}
      onPointerLeave={() => {
        if (!menuOpenRef.current) scheduleHide(hideAfterLeaveMs);
      }}
    >
      <video
        ref={setVideo}
        src={src}
        autoPlay={autoPlay}
        muted={muted}
        playsInline
        preload="metadata"
        poster={poster || undefined}
        crossOrigin={props.crossOrigin}
        draggable={false}
        data-testid={props.testId}
        className={props.videoClassName ?? ''}
        onLoadedMetadata={(e) => {
          const v = e.currentTarget;
          const d = finite(v.duration);
          setDuration(d);
          setPosition(v.currentTime);
          latest.current.onDurationChange?.(d);
          latest.current.onCurrentTimeChange?.(v.currentTime);
          v.volume = Math.min(1, Math.max(0, volume));
          v.muted = muted;
          if (!autoPlay && v.currentTime === 0 && d > 0) v.currentTime = firstFrameSeek(d);
          latest.current.onLoadedMetadata?.(v);
        }}
        onLoadedData={(e) => {
          setReady(true);
          setLoadFailed(false);
          capturePoster(e.currentTarget);
          latest.current.onLoadedData?.();
        }}
        onCanPlay={() => {
          setReady(true);
          setLoadFailed(false);
        }}
        onSeeked={(e) => {
          setReady(true);
          if (compact && e.currentTarget.paused) holdFrame(e.currentTarget);
          else capturePoster(e.currentTarget);
        }}
        onTimeUpdate={(e) => {
          const v = e.currentTarget;
          const range = latest.current.playbackRange;
          if (range && v.currentTime >= range.endSeconds) {
            v.pause();
            v.currentTime = range.startSeconds;
            setPosition(range.startSeconds);
            latest.current.onCurrentTimeChange?.(range.startSeconds);
            return;
          }
          setPosition(v.currentTime);
          latest.current.onCurrentTimeChange?.(v.currentTime);
        }}
        onDurationChange={(e) => {
          const d = finite(e.currentTarget.duration);
          setDuration(d);
          latest.current.onDurationChange?.(d);
        }}
        onPlay={() => {
          dropHeldFrame();
          document.dispatchEvent(new CustomEvent(videoPlaybackEvent, { detail: { playerId } }));
          setPlaying(true);
          scheduleHide();
        }}
        onPause={() => {
          setPlaying(false);
          scheduleHide();
        }}
        onEnded={() => {
          setPlaying(false);
          setPosition(stateRef.current.duration);
          scheduleHide();
        }}
        onError={() => {
          dropHeldFrame();
          setLoadFailed(true);
          setReady(false);
          latest.current.onError?.();
        }}
      />
      {heldFrame && ready ? (
        <img
          src={heldFrame}
          alt=""
          aria-hidden
          draggable={false}
          data-testid="video-player-held-frame"
          className={`pointer-events-none absolute inset-0 h-full w-full ${/\bobject-/.test(props.videoClassName ?? '') ? props.videoClassName : 'object-contain'}`}
        />
      ) : null}
      {!ready ? (
        <div data-testid="video-player-cover" className="pointer-events-none absolute inset-0 flex flex-col items-center justify-center gap-1 bg-black/[0.72] text-[10px] text-white">
          {loadFailed ? (
            <button
              type="button"
              className="pointer-events-auto rounded-md bg-white/15 px-2 py-0.5 hover:bg-white/25"
              onClick={(e) => {
                e.stopPropagation();
                setLoadFailed(false);
                videoEl.current?.load();
              }}
            >
              重试视频预览
            </button>
          ) : (
            <>
              <Loader2 size={16} className="animate-spin" aria-hidden />
              <span>正在载入视频</span>
            </>
          )}
        </div>
      ) : !playing && controlsShown ? (
        <button
          type="button"
          aria-label="播放视频"
          data-media-control
          className={`absolute left-1/2 top-1/2 flex -translate-x-1/2 -translate-y-1/2 items-center justify-center rounded-full bg-black/55 text-white hover:bg-black/70 ${compact ? 'h-8 w-8' : 'h-12 w-12'}`}
          onMouseDown={stop}
          onClick={(e) => {
            e.stopPropagation();
            togglePlay();
          }}
        >
          <Play size={compact ? 14 : 20} aria-hidden />
        </button>
      ) : null}
      <div
        data-media-control
        data-testid="video-player-controls"
        data-shown={controlsShown ? 'true' : 'false'}
        className="absolute inset-x-0 bottom-0 flex items-center gap-1 bg-gradient-to-t from-black/70 to-transparent px-1.5 pb-1 pt-3 text-white"
        style={{
          transform: controlsShown ? 'translateY(0)' : 'translateY(100%)',
          opacity: controlsShown ? 1 : 0,
          pointerEvents: controlsShown ? 'auto' : 'none',
          transition: 'transform 180ms, opacity 180ms',
        }}
        onMouseDown={stop}
        onMouseMove={stop}
        onMouseUp={stop}
        onPointerMove={stop}
        onClick={stop}
        onDoubleClick={stop}
        onWheel={stop}
        onPointerDown={(e) => {
          e.stopPropagation();
          clear(hideTimer);
          setControlsShown(true);
        }}
        onPointerUp={(e) => {
          e.stopPropagation();
          if (!menuOpenRef.current) scheduleHide();
        }}
        onPointerCancel={(e) => {
          e.stopPropagation();
          if (!menuOpenRef.current) scheduleHide();
        }}
        onFocus={() => {
          clear(hideTimer);
          setControlsShown(true);
        }}
        onBlur={() => scheduleHide()}
      >
        <button type="button" aria-label={playing ? '暂停视频' : '播放视频'} title={playing ? '暂停' : '播放'} className={iconButton} onClick={togglePlay}>
          {playing ? <Pause size={icon} aria-hidden /> : <Play size={icon} aria-hidden />}
        </button>
        <span className={`${timeText} tabular-nums`}>{formatVideoTime(position)}</span>
        <input
          type="range"
          className="media-playback-range min-w-0 flex-1"
          min={0}
          max={duration}
          step={0.05}
          value={Math.min(position, duration)}
          aria-label="视频播放进度"
          aria-valuetext={`${formatVideoTime(position)} / ${formatVideoTime(duration)}`}
          style={{ ['--media-range-progress' as string]: `${progress}%` }}
          onInput={(e) => seek(Number(e.currentTarget.value))}
          onChange={(e) => seek(Number(e.currentTarget.value))}
          onPointerDown={(e) => {
            e.currentTarget.setPointerCapture?.(e.pointerId);
            followPointer(e);
          }}
          onPointerMove={(e) => {
            if (e.currentTarget.hasPointerCapture?.(e.pointerId)) followPointer(e);
          }}
        />
        <span className={`${timeText} tabular-nums`}>{formatVideoTime(duration)}</span>
        <div
          ref={volumeRef}
          className="relative"
          onPointerEnter={() => openMenu('volume')}
          onPointerLeave={closeMenuSoon}
          onFocus={() => openMenu('volume')}
        >
          <button
            type="button"
            aria-label={muted ? '打开声音' : '静音'}
            title={muted ? '打开声音' : '静音'}
            className={iconButton}
            onClick={() => {
              if (muted) {
                setMuted(false);
                if (volume === 0) setVolume(0.7);
              } else setMuted(true);
            }}
          >
            {soundOff ? <VolumeX size={icon} aria-hidden /> : <Volume2 size={icon} aria-hidden />}
          </button>
          {volumeOpen ? (
            <div data-testid="video-volume-popover" className="absolute bottom-full left-1/2 mb-1 flex h-24 w-8 -translate-x-1/2 flex-col items-center rounded-lg bg-black/80 py-1 text-[9px]">
              <span className="tabular-nums">{shownVolume}</span>
              <div className="relative flex flex-1 items-center justify-center">
                <input
                  type="range"
                  className="media-volume-range w-16"
                  min={0}
                  max={1}
                  step={0.01}
                  value={muted ? 0 : volume}
                  aria-label="视频音量"
                  aria-valuetext={`${shownVolume}%`}
                  style={{ ['--media-range-progress' as string]: `${shownVolume}%` }}
                  onChange={(e) => {
                    const v = Number(e.currentTarget.value);
                    setVolume(v);
                    setMuted(v <= 0);
                  }}
                />
              </div>
            </div>
          ) : null}
        </div>
        {onCaptureFrame ? (
          <div
            ref={captureRef}
            className="relative"
            onPointerEnter={() => openMenu('capture')}
            onPointerLeave={closeMenuSoon}
            onFocus={() => openMenu('capture')}
          >
            <button type="button" aria-label="截取静帧" title="截取静帧" data-testid="video-capture-button" className={iconButton} onClick={() => openMenu('capture')}>
              <Camera size={icon} aria-hidden />
            </button>
            {captureOpen ? (
              <div role="menu" data-testid="video-capture-menu" className="absolute bottom-full right-0 mb-1 flex flex-col overflow-hidden rounded-lg bg-black/85 py-1 text-[10px]">
                {captureMenuItems.map((item) => (
                  <button key={item.kind} type="button" role="menuitem" className="whitespace-nowrap px-3 py-1 text-left hover:bg-white/15" onClick={() => void capture(item.kind)}>
                    {item.label}
                  </button>
                ))}
              </div>
            ) : null}
            {captureError ? (
              <div role="alert" data-testid="video-capture-error" className="absolute bottom-full right-0 mb-1 w-max max-w-[180px] rounded-md bg-red-600/90 px-2 py-1 text-[10px] leading-snug">
                {captureError}
              </div>
            ) : null}
          </div>
        ) : null}
      </div>
    </div>
  );
}
