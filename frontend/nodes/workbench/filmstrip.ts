// Ten letterboxed frames of a video for the trim bar's track, read through a
// detached muted video element.
import { useEffect, useState } from 'react';
import { playableMediaSource } from '../../store/media/playableMedia';

export const filmstripFrames = 10;
const filmstripWidth = 144;
const filmstripHeight = 81;
const eventTimeoutMs = 3500;

interface FilmstripRun {
  cancelled: boolean;
}

/** Address and CORS mode of the detached element: http(s) is read anonymously so its pixels stay readable. */
function filmstripSource(source: string): { src: string; crossOrigin: 'anonymous' | undefined } {
  const playable = playableMediaSource(source);
  const crossOrigin = playable.crossOrigin ?? (/^https?:/i.test(playable.src) ? 'anonymous' : undefined);
  return { src: playable.src, crossOrigin };
}

function waitFor(video: HTMLVideoElement, event: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const done = (fail?: Error) => {
      clearTimeout(timer);
      video.removeEventListener(event, onEvent);
      video.removeEventListener('error', onError);
      if (fail) reject(fail);
      else resolve();
    };
    const onEvent = () => done();
    const onError = () => done(new Error('Video thumbnail failed'));
    const timer = setTimeout(() => done(new Error(`Video ${event} timed out`)), eventTimeoutMs);
    video.addEventListener(event, onEvent);
    video.addEventListener('error', onError);
  });
}

/** Pauses the element and drops its address so it lets the media go. */
function release(video: HTMLVideoElement) {
  try {
    video.pause();
    video.removeAttribute('src');
    video.load();
  } catch {
    // Nothing more to release.
  }
}

/** The frame times: the middle of each tenth, never later than 0.05 s before the end. */
const filmstripTimes = (duration: number) =>
  Array.from({ length: filmstripFrames }, (_, i) => Math.min(Math.max(0, duration - 0.05), (duration * (i + 0.5)) / filmstripFrames));

/**
 * Makes the ten frames. Resolves to the list, to [] when there is nothing to show
 * or a step failed, or to null when the list should stay as it was (cancelled, or
 * no 2D context). `onElement` hands the element to the caller so a cancel can release it.
 */
async function makeFilmstrip(source: string, duration: number, run: FilmstripRun, onElement?: (video: HTMLVideoElement) => void): Promise<string[] | null> {
  if (!source || !(duration > 0)) return [];
  const video = document.createElement('video');
  onElement?.(video);
  const { src, crossOrigin } = filmstripSource(source);
  if (crossOrigin) video.crossOrigin = crossOrigin;
  video.muted = true;
  video.preload = 'auto';
  video.playsInline = true;
  video.src = src;
  try {
    if (video.readyState < 1) await waitFor(video, 'loadedmetadata');
    if (run.cancelled) return null;
    const canvas = document.createElement('canvas');
    canvas.width = filmstripWidth;
    canvas.height = filmstripHeight;
    const context = canvas.getContext('2d');
    if (!context) return null;
    const frames: string[] = [];
    for (const t of filmstripTimes(duration)) {
      if (run.cancelled) return null;
      const seeked = waitFor(video, 'seeked');
      video.currentTime = t;
      await seeked;
      if (run.cancelled) return null;
      context.fillStyle = '#111';
      context.fillRect(0, 0, filmstripWidth, filmstripHeight);
      const scale = Math.min(filmstripWidth / Math.max(video.videoWidth, 1), filmstripHeight / Math.max(video.videoHeight, 1));
      const w = video.videoWidth * scale;
      const h = video.videoHeight * scale;
      context.drawImage(video, (filmstripWidth - w) / 2, (filmstripHeight - h) / 2, w, h);
      frames.push(canvas.toDataURL('image/jpeg', 0.72));
    }
    return run.cancelled ? null : frames;
  } catch {
    return run.cancelled ? null : [];
  } finally {
    release(video);
  }
}

/** The filmstrip of a source, made again on every change of source or duration; a newer run cancels the older. */
export function useFilmstrip(source: string, duration: number): string[] {
  const [frames, setFrames] = useState<string[]>([]);
  useEffect(() => {
    const run: FilmstripRun = { cancelled: false };
    let element: HTMLVideoElement | null = null;
    void makeFilmstrip(source, duration, run, (video) => {
      element = video;
    }).then((list) => {
      if (!run.cancelled && list) setFrames(list);
    });
    return () => {
      run.cancelled = true;
      if (element) release(element);
    };
  }, [source, duration]);
  return frames;
}
