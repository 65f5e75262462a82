// The compact player of an audio node: play button, times, a waveform seek bar and
// a volume control. Its events stay inside, so using it never drags the node.
import { useEffect, useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent, type SyntheticEvent } from 'react';
import { Pause, Play, Volume1, Volume2, VolumeX } from 'lucide-react';
import { playableMediaSource } from '../../store/media/playableMedia';
import { formatPlaybackTime } from '../media/audioTracks';
import { fallbackWaveform, loadWaveform, waveformBarCount, type WaveformReader } from './waveform';

interface NodeAudioPlayerProps {
  src: string;
  isLight: boolean;
  onLoadedData?: () => void;
  onError?: () => void;
  /** Reads the sound's bytes for the waveform instead of fetching `src` (desktop project files). */
  readWaveformBytes?: WaveformReader;
}

const colours = {
  light: { filled: 'rgba(48,48,52,0.9)', empty: 'rgba(48,48,52,0.2)', thumb: '#343438' },
  dark: { filled: 'rgba(255,255,255,0.94)', empty: 'rgba(255,255,255,0.27)', thumb: '#fff' },
};

const stop = (e: SyntheticEvent) => e.stopPropagation();
const stopAll = {
  onMouseDown: stop, onMouseMove: stop, onMouseUp: stop, onPointerDown: stop, onPointerMove: stop, onPointerUp: stop,
  onClick: stop, onDoubleClick: stop, onWheel: stop,
};
const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

export function NodeAudioPlayer({ src, isLight, onLoadedData, onError, readWaveformBytes }: NodeAudioPlayerProps) {
  const audioRef = useRef<HTMLAudioElement | null>(null);
  const [playing, setPlaying] = useState(false);
  const [duration, setDuration] = useState(0);
  const [current, setCurrent] = useState(0);
  const [volume, setVolumeState] = useState(0.8);
  const lastAudible = useRef(0.8);
  const [popover, setPopover] = useState(false);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [bars, setBars] = useState(() => fallbackWaveform(src));
  const [decoded, setDecoded] = useState(false);
  const latest = useRef({ onLoadedData, onError, volume, readWaveformBytes });
  latest.current = { onLoadedData, onError, volume, readWaveformBytes };

  useEffect(() => {
    setPlaying(false);
    setDuration(0);
    setCurrent(0);
    setBars(fallbackWaveform(src));
    setDecoded(false);
    setPopover(false);
    if (!src) return;
    const abort = new AbortController();
    loadWaveform(playableMediaSource(src).src, abort.signal, undefined, latest.current.readWaveformBytes).then(
      (next) => {
        if (abort.signal.aborted) return;
        setBars(next);
        setDecoded(true);
      },
      () => {
        if (abort.signal.aborted) return;
        setBars(fallbackWaveform(src));
        setDecoded(false);
      },
    );
    return () => abort.abort();
  }, [src]);

  useEffect(() => () => {
    if (hideTimer.current) clearTimeout(hideTimer.current);
  }, []);

  const seek = (t: number) => {
    const el = audioRef.current;
    if (!el || !Number.isFinite(t)) return;
    const limit = duration || (Number.isFinite(el.duration) ? el.duration : 0) || 0;
    const to = Math.min(limit, Math.max(0, t));
    el.currentTime = to;
    setCurrent(to);
  };

  const seekToPointer = (e: ReactPointerEvent<HTMLInputElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    if (!(box.width > 0) || !(duration > 0)) return;
    seek(clamp01((e.clientX - box.left) / box.width) * duration);
  };

  const setVolume = (v: number) => {
    const next = clamp01(v);
    if (audioRef.current) audioRef.current.volume = next;
    if (next > 0) lastAudible.current = next;
    setVolumeState(next);
    setPopover(true);
  };

  const toggleMute = () => {
    const next = volume > 0 ? 0 : Math.max(0.2, lastAudible.current);
    if (volume > 0) lastAudible.current = volume;
    if (audioRef.current) audioRef.current.volume = next;
    setVolumeState(next);
  };

  const openPopover = () => {
    if (hideTimer.current) clearTimeout(hideTimer.current);
    hideTimer.current = null;
    setPopover(true);
  };
  const closePopoverSoon = () => {
    if (hideTimer.current) clearTimeout(hideTimer.current);
    hideTimer.current = setTimeout(() => setPopover(false), 260);
  };

  const p = duration > 0 ? clamp01(current / duration) : 0;
  const c = isLight ? colours.light : colours.dark;
  const rangeStyle = (progress: number) =>
    ({ '--media-range-progress': `${progress * 100}%`, '--media-range-filled': c.filled, '--media-range-empty': c.empty, '--media-range-thumb': c.thumb }) as CSSProperties;
  const { src: playable, crossOrigin } = playableMediaSource(src);
  const VolumeIcon = volume === 0 ? VolumeX : volume < 0.55 ? Volume1 : Volume2;
  const timeText = `${formatPlaybackTime(current)} / ${formatPlaybackTime(duration)}`;

  return (
    <div
      data-media-control
      data-testid="canvas-audio-player"
      className={`flex h-10 w-full items-center gap-1.5 rounded-xl px-2 ${isLight ? 'bg-black/[0.045] text-[#444]' : 'bg-black/25 text-[#eee]'}`}
      {...stopAll}
    >
      <audio
        ref={audioRef}
        src={playable || undefined}
        crossOrigin={crossOrigin}
        preload="metadata"
        draggable={false}
        onLoadedMetadata={(e) => {
          const d = e.currentTarget.duration;
          setDuration(Number.isFinite(d) ? d : 0);
          e.currentTarget.volume = latest.current.volume;
          latest.current.onLoadedData?.();
        }}
        onDurationChange={(e) => {
          const d = e.currentTarget.duration;
          if (Number.isFinite(d)) setDuration(d);
        }}
        onTimeUpdate={(e) => setCurrent(e.currentTarget.currentTime)}
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onEnded={() => {
          setPlaying(false);
          setCurrent(duration);
        }}
        onError={() => latest.current.onError?.()}
      />
      <button
        type="button"
        aria-label={playing ? '暂停音频' : '播放音频'}
        className="flex h-6 w-6 shrink-0 items-center justify-center rounded-full bg-current/10"
        onClick={() => {
          const el = audioRef.current;
          if (!el) return;
          if (el.paused) void el.play().catch(() => undefined);
          else el.pause();
        }}
      >
        {playing ? <Pause size={12} aria-hidden /> : <Play size={12} aria-hidden />}
      </button>
      <span className="w-7 shrink-0 text-right text-[8px] tabular-nums">{formatPlaybackTime(current)}</span>
      <div
        className="relative h-6 min-w-0 flex-1"
        data-waveform-source={decoded ? 'decoded' : 'fallback'}
        aria-label={decoded ? '音频波形' : '音频进度'}
      >
        <div className="pointer-events-none absolute inset-x-0 top-0 flex h-[13px] items-center gap-px">
          {bars.slice(0, waveformBarCount).map((v, i) => (
            <span
              key={i}
              className="flex-1 rounded-full"
              style={{ height: Math.max(2, v * 12), background: i / waveformBarCount <= p ? c.filled : c.empty, transition: 'background-color 100ms' }}
            />
          ))}
        </div>
        <input
          type="range"
          className="media-playback-range absolute inset-x-0 bottom-0 w-full"
          min={0}
          max={Math.max(duration, 0)}
          step={0.01}
          value={Math.min(current, duration || 0)}
          aria-label="音频时间进度条"
          aria-valuetext={timeText}
          style={rangeStyle(p)}
          onChange={(e) => seek(Number(e.target.value))}
          onPointerDown={(e) => {
            e.stopPropagation();
            e.currentTarget.setPointerCapture(e.pointerId);
            seekToPointer(e);
          }}
          onPointerMove={(e) => {
            if (e.currentTarget.hasPointerCapture(e.pointerId)) seekToPointer(e);
          }}
          onPointerUp={(e) => {
            seekToPointer(e);
            if (e.currentTarget.hasPointerCapture(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
          }}
          onPointerCancel={(e) => {
            if (e.currentTarget.hasPointerCapture(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
          }}
        />
      </div>
      <span className="w-7 shrink-0 text-[8px] tabular-nums">{formatPlaybackTime(duration)}</span>
      <div className="relative shrink-0" onPointerEnter={openPopover} onPointerLeave={closePopoverSoon} onFocus={openPopover} onBlur={closePopoverSoon}>
        {popover ? (
          <div
            className={`absolute bottom-7 left-1/2 flex h-[68px] w-[18px] -translate-x-1/2 flex-col items-center rounded-full ${isLight ? 'bg-white' : 'bg-neutral-800'}`}
            onPointerDown={(e) => {
              e.stopPropagation();
              openPopover();
            }}
          >
            <span className="text-[8px] tabular-nums">{Math.round(volume * 100)}</span>
            <input
              type="range"
              className="media-volume-range h-12"
              style={{ ...rangeStyle(volume), writingMode: 'vertical-lr', direction: 'rtl' }}
              min={0}
              max={1}
              step={0.01}
              value={volume}
              aria-label="音量"
              aria-valuetext={`${Math.round(volume * 100)}%`}
              onChange={(e) => setVolume(Number(e.target.value))}
            />
          </div>
        ) : null}
        <button
          type="button"
          aria-label={volume > 0 ? '静音' : '取消静音'}
          aria-expanded={popover}
          className="flex h-6 w-6 items-center justify-center rounded-full"
          onClick={toggleMute}
        >
          <VolumeIcon size={12} aria-hidden />
        </button>
      </div>
    </div>
  );
}
