// Reading a video's frame back. WebKit's drawImage of a <video> gives transparent pixels
// until the element has presented a frame (after loading or a seek), and now and then
// even later while it is paused, so a read is taken again until it has pixels, bounded,
// and otherwise reports that it has none.

/** How long a read waits for the shown frame before it gives up. */
export const shownFrameWaitMs = 3000;
const retryMs = 120;
const probeSize = 16;

/** True when the drawing of `source` has a pixel that is not transparent (decoded frames are opaque). */
export function hasPixels(source: CanvasImageSource): boolean {
  const probe = document.createElement('canvas');
  probe.width = probeSize;
  probe.height = probeSize;
  const g = probe.getContext('2d', { willReadFrequently: true });
  if (!g) return false;
  g.drawImage(source, 0, 0, probeSize, probeSize);
  const data = g.getImageData(0, 0, probeSize, probeSize).data;
  for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) return true;
  return false;
}

type FrameCallbackVideo = HTMLVideoElement & {
  requestVideoFrameCallback?: (callback: (now: number, frame: { mediaTime: number }) => void) => number;
  cancelVideoFrameCallback?: (handle: number) => void;
};

/** Resolves when the element presents its next frame, or after `ms` where none comes (a paused video may present none). */
function presentedFrame(video: FrameCallbackVideo, ms: number): Promise<void> {
  return new Promise((resolve) => {
    let handle: number | null = null;
    const finish = () => {
      window.clearTimeout(timer);
      if (handle !== null) video.cancelVideoFrameCallback?.(handle);
      resolve();
    };
    const timer = window.setTimeout(finish, ms);
    if (typeof video.requestVideoFrameCallback === 'function') handle = video.requestVideoFrameCallback(() => {
      handle = null;
      finish();
    });
  });
}

/** Draws the frame the element holds now over the whole canvas; false when that drawing has no pixels. A frame that may not be read throws. */
export function drawFrameNow(video: HTMLVideoElement, canvas: HTMLCanvasElement, g: CanvasRenderingContext2D): boolean {
  if (video.readyState < 2 || !video.videoWidth) return false;
  g.clearRect(0, 0, canvas.width, canvas.height);
  g.drawImage(video, 0, 0, canvas.width, canvas.height);
  return hasPixels(canvas);
}

/**
 * Draws the video's current frame over the whole canvas, again until a drawing has pixels
 * (a paused video's reads come and go between its frame and nothing); false when none came
 * within `waitMs`. A frame that may not be read throws.
 */
export async function drawShownFrame(video: HTMLVideoElement, canvas: HTMLCanvasElement, g: CanvasRenderingContext2D, waitMs = shownFrameWaitMs): Promise<boolean> {
  const deadline = performance.now() + waitMs;
  for (;;) {
    if (drawFrameNow(video, canvas, g)) return true;
    const left = deadline - performance.now();
    if (left <= 0 || !video.isConnected) return false;
    await presentedFrame(video, Math.min(retryMs, left));
  }
}

const frameEvents = ['loadeddata', 'seeked', 'canplay'] as const;

/**
 * Resolves true once the element has its current frame decoded (not seeking, with data and a
 * pixel size), waiting up to `waitMs` for it (a seek or a load under way); false when it does not
 * come, or when the element has no source at all.
 */
export function currentFrameReady(video: HTMLVideoElement, waitMs = shownFrameWaitMs): Promise<boolean> {
  const ready = () => video.readyState >= 2 && video.videoWidth > 0 && !video.seeking;
  if (ready()) return Promise.resolve(true);
  if (video.networkState === HTMLMediaElement.NETWORK_EMPTY) return Promise.resolve(false);
  return new Promise((resolve) => {
    const finish = (answer: boolean) => {
      window.clearTimeout(timer);
      window.clearInterval(poll);
      for (const name of frameEvents) video.removeEventListener(name, check);
      resolve(answer);
    };
    const check = () => {
      if (ready()) finish(true);
      else if (!video.isConnected) finish(false);
    };
    const timer = window.setTimeout(() => finish(ready()), waitMs);
    const poll = window.setInterval(check, retryMs);
    for (const name of frameEvents) video.addEventListener(name, check);
  });
}


/**
 * The video's current frame on an opaque canvas at most `maxWidth` wide, once a drawing has
 * pixels (see `drawShownFrame`); null when none came or no canvas could be made.
 */
export async function shownFrameCanvas(video: HTMLVideoElement, maxWidth: number): Promise<HTMLCanvasElement | null> {
  if (!video.videoWidth || !video.videoHeight) return null;
  const k = Math.min(1, maxWidth / video.videoWidth);
  const frame = document.createElement('canvas');
  frame.width = Math.max(1, Math.round(video.videoWidth * k));
  frame.height = Math.max(1, Math.round(video.videoHeight * k));
  const g = frame.getContext('2d');
  // The drawing keeps its transparency until it is read, so that an empty read is seen as one.
  if (!g || !(await drawShownFrame(video, frame, g))) return null;
  const canvas = document.createElement('canvas');
  canvas.width = frame.width;
  canvas.height = frame.height;
  const opaque = canvas.getContext('2d', { alpha: false });
  if (!opaque) return null;
  opaque.drawImage(frame, 0, 0);
  return canvas;
}

/** A frame canvas as a JPEG data URL at most `maxWidth` wide. A frame that may not be read throws. */
export function frameJpeg(frame: HTMLCanvasElement, maxWidth: number, quality: number): string {
  if (frame.width <= maxWidth) return frame.toDataURL('image/jpeg', quality);
  const k = maxWidth / frame.width;
  const small = document.createElement('canvas');
  small.width = Math.max(1, Math.round(frame.width * k));
  small.height = Math.max(1, Math.round(frame.height * k));
  small.getContext('2d', { alpha: false })?.drawImage(frame, 0, 0, small.width, small.height);
  return small.toDataURL('image/jpeg', quality);
}

/**
 * The video's current frame as a JPEG data URL at most `maxWidth` wide (see
 * `shownFrameCanvas`); null when none came. A frame that may not be read throws.
 */
export async function shownFrameJpeg(video: HTMLVideoElement, maxWidth: number, quality: number): Promise<string | null> {
  const frame = await shownFrameCanvas(video, maxWidth);
  return frame ? frameJpeg(frame, maxWidth, quality) : null;
}
