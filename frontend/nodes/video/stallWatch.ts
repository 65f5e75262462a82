// A playing video whose position stands still over data it already holds is started again.
// WebKit's GStreamer player pauses its pipeline for buffering on a late "buffering" message of
// the on-disk download buffer (a low figure posted as the download ends, read after the 100 %
// that came before it when the page's thread is behind) and drops the 100 % that follows while
// that pause is still under way: the element then plays (not paused, the whole file buffered)
// while its pipeline stays paused at its first frames, and no later message wakes it. Seeking
// leaves the pipeline paused; a pause and a play set it playing again.
import { useEffect, type MutableRefObject } from 'react';
import { logWarn } from '../../shell/appLog';

/** How often a playing video's position is looked at. */
export const stallCheckMs = 250;
/** A position that stands this long over held data is a stalled pipeline. */
export const stallAfterMs = 1000;
/** Starts again at one position before the watch gives up on it (something else holds it). */
const restartsAtOnePosition = 3;
/** Held data this far past the position (or to the end) means nothing is waited for. */
const heldAheadS = 0.5;

/** True when the buffered data covers the position and what follows it (or to the end). */
export function holdsDataAhead(video: HTMLVideoElement): boolean {
  const t = video.currentTime;
  const end = Number.isFinite(video.duration) ? video.duration : Infinity;
  const need = Math.min(end, t + heldAheadS);
  const ranges = video.buffered;
  for (let i = 0; i < ranges.length; i++) if (ranges.start(i) <= t + 0.001 && ranges.end(i) >= need - 0.001) return true;
  return false;
}

const playing = (v: HTMLVideoElement) => !v.paused && !v.ended && !v.seeking && v.readyState >= HTMLMediaElement.HAVE_METADATA;

/** Watches the player's element while it plays and starts a stalled pipeline again (see above). */
export function useStallWatch(videoEl: MutableRefObject<HTMLVideoElement | null>, src: string) {
  useEffect(() => {
    const v = videoEl.current;
    if (!v || !src) return;
    let timer: number | null = null;
    let last = { at: NaN, since: 0 };
    let restarts = 0;
    const stop = () => {
      if (timer !== null) window.clearInterval(timer);
      timer = null;
    };
    const check = () => {
      if (!playing(v)) return stop();
      const now = performance.now();
      if (v.currentTime !== last.at) {
        if (v.currentTime > last.at || Number.isNaN(last.at)) restarts = 0;
        last = { at: v.currentTime, since: now };
        return;
      }
      if (now - last.since < stallAfterMs || !holdsDataAhead(v) || restarts >= restartsAtOnePosition) return;
      restarts++;
      last.since = now;
      logWarn('general', 'Video playback stood still over buffered data; starting it again', { at: v.currentTime, readyState: v.readyState, networkState: v.networkState });
      v.pause();
      void v.play()?.catch(() => undefined);
    };
    const start = () => {
      if (timer !== null) return;
      last = { at: v.currentTime, since: performance.now() };
      timer = window.setInterval(check, stallCheckMs);
    };
    const reset = () => {
      restarts = 0;
    };
    v.addEventListener('playing', start);
    v.addEventListener('play', start);
    v.addEventListener('seeked', start);
    v.addEventListener('emptied', reset);
    if (playing(v)) start();
    return () => {
      stop();
      v.removeEventListener('playing', start);
      v.removeEventListener('play', start);
      v.removeEventListener('seeked', start);
      v.removeEventListener('emptied', reset);
    };
  }, [videoEl, src]);
}
