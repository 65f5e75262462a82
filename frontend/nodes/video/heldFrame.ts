// The picture a node's paused video holds over its element. WebKit often leaves a paused video
// unpainted after a seek (nearly always the first seek of a new page) although the frame decodes,
// and may stop painting it after the workbench's layer lay over it: the frame a paused seek lands
// on is shown as a picture until the video plays or seeks elsewhere.
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';
import { frameJpeg, shownFrameCanvas } from './shownFrame';

/** Sent to a node's element when the workbench's player that held its ref goes away. */
export const refReturnedEvent = 'mivo:video-ref-returned';
const retryMs = 1000;
const tries = 4;

interface HeldFrameOptions {
  src: string;
  compact: boolean;
  videoEl: MutableRefObject<HTMLVideoElement | null>;
  /** The player's address now (a read that ends after a change of address is dropped). */
  currentSrc: () => string;
  /** Each frame read, for the poster. */
  onFrame: (address: string, frame: HTMLCanvasElement) => void;
}

export function useHeldFrame({ src, compact, videoEl, currentSrc, onFrame }: HeldFrameOptions) {
  const [heldFrame, setHeldFrame] = useState('');
  const timer = useRef<number | null>(null);
  const heldAt = useRef<number | null>(null);
  const stop = useCallback(() => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
  }, []);

  /** Reads the frame the paused element shows; one that did not come (a loaded machine) is read again a few times. */
  const hold = (v: HTMLVideoElement, triesLeft = tries) => {
    stop();
    const address = src;
    const at = v.currentTime;
    shownFrameCanvas(v, 960)
      .then((frame) => {
        if (frame && address) onFrame(address, frame);
        // A later seek or a play takes its own turn.
        if (currentSrc() !== address || !v.paused || v.seeking || v.currentTime !== at) return;
        if (frame) {
          heldAt.current = at;
          setHeldFrame(frameJpeg(frame, 960, 0.9));
          return;
        }
        // A picture held at this very position stays; one of another position goes.
        if (heldAt.current !== at) setHeldFrame('');
        if (triesLeft > 1) timer.current = window.setTimeout(() => hold(v, triesLeft - 1), retryMs);
      })
      .catch(() => setHeldFrame(''));
  };
  const drop = useCallback(() => {
    stop();
    heldAt.current = null;
    setHeldFrame('');
  }, [stop]);

  const latest = useRef(hold);
  latest.current = hold;
  // Back from the workbench: the node's element shows its frame anew.
  useEffect(() => {
    const v = videoEl.current;
    if (!v || !compact) return;
    const again = () => {
      if (v.paused && !v.seeking && v.readyState >= 2) latest.current(v);
    };
    v.addEventListener(refReturnedEvent, again);
    return () => v.removeEventListener(refReturnedEvent, again);
  }, [compact, videoEl]);
  useEffect(() => stop, [stop]);

  return { heldFrame, holdFrame: hold, dropHeldFrame: drop };
}
