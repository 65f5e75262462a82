// Still frames: a video frame taken at its full pixel size as a PNG and handed to the
// workspace as a new image node; the node keeps the times it took frames at.
import { useCallback, useRef, useState, type MutableRefObject } from 'react';
import type { StillFrame } from '../../core/nodeApi';
import { addStillFrameMarker } from './playerRules';
import { currentFrameReady, drawFrameNow, drawShownFrame } from './shownFrame';

export const videoNotReady = '当前视频还没有准备好，请先播放到想要的画面';
const stillFramePrefix = '静帧图片节点创建失败';
const stillFrameSeekWaitMs = 900;
/** The frame never came with pixels: nothing is saved. */
export const frameNotShown = '当前视频画面还没有显示出来，请稍后再试';

interface StillFrameContext {
  nodeId: string;
  /** The node's current video element. */
  getVideoElement: () => HTMLVideoElement | null;
  onCreateStillFrame?: (nodeId: string, frame: StillFrame) => Promise<boolean>;
  /** Runs after a frame became a node (the workbench turns drawing off). */
  afterCapture?: () => void;
}

/** A capture failure as reported: prefixed, except the not-ready case and already prefixed texts. */
export function stillFrameError(error: unknown): Error {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  if (message.startsWith(stillFramePrefix)) return new Error(message);
  return new Error(`${stillFramePrefix}：${message || '未知错误'}`);
}

function seekAndWait(video: HTMLVideoElement, seconds: number): Promise<void> {
  return new Promise((resolve) => {
    let timer = 0;
    const done = () => {
      window.clearTimeout(timer);
      video.removeEventListener('seeked', done);
      resolve();
    };
    video.addEventListener('seeked', done);
    timer = window.setTimeout(done, stillFrameSeekWaitMs);
    video.pause();
    video.currentTime = seconds;
  });
}

/**
 * Takes the frame at `seconds`, else the one the element holds now (a playing video plays on), and
 * asks the workspace for an image node; answers the element's position at the drawing, which a
 * playing video has left behind by the time the node is made.
 */
export async function createStillFrameNode(context: StillFrameContext, seconds?: number, videoElement?: HTMLVideoElement | null): Promise<number> {
  const video = videoElement ?? context.getVideoElement();
  // A seek or a load under way is waited for: the frame at the playhead, never a refusal meanwhile.
  if (!video || !(await currentFrameReady(video)) || !video.videoHeight) throw new Error(videoNotReady);
  let takenAt: number;
  try {
    const canvas = document.createElement('canvas');
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
    const g = canvas.getContext('2d');
    if (!g) throw new Error('浏览器无法读取当前视频画面');
    if (typeof seconds === 'number' && Number.isFinite(seconds)) {
      const duration = Number.isFinite(video.duration) ? video.duration : 0;
      const at = Math.min(Math.max(0, seconds), duration);
      if (Math.abs(video.currentTime - at) > 0.02) await seekAndWait(video, at);
    }
    // The frame on screen, drawn in the same turn as the position is read: any wait would let a
    // playing video move on (or its range's end send it back to the start).
    takenAt = video.currentTime;
    if (!drawFrameNow(video, canvas, g)) {
      // No pixels yet (a paused video after a seek, now and then later too): read again, and an
      // empty picture is refused rather than saved.
      if (!(await drawShownFrame(video, canvas, g))) throw new Error(frameNotShown);
      takenAt = video.currentTime;
    }
    const dataUrl = canvas.toDataURL('image/png');
    if (!context.onCreateStillFrame) throw new Error('画布没有提供图片节点入口');
    const ok = await context.onCreateStillFrame(context.nodeId, { dataUrl, width: canvas.width, height: canvas.height });
    if (!ok) throw new Error('画布未能创建静帧图片节点');
  } catch (error) {
    throw stillFrameError(error);
  }
  context.afterCapture?.();
  return takenAt;
}

export interface StillFrames {
  createStillFrameNode: (seconds?: number, videoElement?: HTMLVideoElement | null) => Promise<number>;
  handleStillFrameCapture: (seconds?: number, videoElement?: HTMLVideoElement | null) => Promise<number>;
  /** Capture times of this node, ascending; they last while the node is mounted. */
  stillFrameMarkers: readonly number[];
  /** What runs after each capture (set by the workbench while drawing is on). */
  afterCaptureRef: MutableRefObject<(() => void) | null>;
}

/** A node's still frames: both of its players and the trim bar capture through it. */
export function useStillFrames(nodeId: string, videoRef: MutableRefObject<HTMLVideoElement | null>, onCreateStillFrame: StillFrameContext['onCreateStillFrame']): StillFrames {
  const [stillFrameMarkers, setMarkers] = useState<readonly number[]>([]);
  const afterCaptureRef = useRef<(() => void) | null>(null);
  const latest = useRef({ nodeId, onCreateStillFrame });
  latest.current = { nodeId, onCreateStillFrame };
  const create = useCallback(
    (seconds?: number, videoElement?: HTMLVideoElement | null) =>
      createStillFrameNode(
        {
          nodeId: latest.current.nodeId,
          getVideoElement: () => videoRef.current,
          onCreateStillFrame: latest.current.onCreateStillFrame,
          afterCapture: () => afterCaptureRef.current?.(),
        },
        seconds,
        videoElement,
      ),
    [videoRef],
  );
  const handle = useCallback(
    async (seconds?: number, videoElement?: HTMLVideoElement | null) => {
      const at = await create(seconds, videoElement);
      if (Number.isFinite(at)) setMarkers((prev) => addStillFrameMarker(prev, at));
      return at;
    },
    [create],
  );
  return { createStillFrameNode: create, handleStillFrameCapture: handle, stillFrameMarkers, afterCaptureRef };
}
