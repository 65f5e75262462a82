// Frames and pictures read out of a node's media elements, and the address a media
// element can play.

export { playableMediaUrl } from '../../store/media/playableMedia';

export interface StillFrame {
  dataUrl: string;
  width: number;
  height: number;
}

export const videoNotReady = '当前视频还没有准备好，请先播放到想要的画面';
export const stillFramePrefix = '静帧图片节点创建失败';

/** The video's current frame as a PNG at its full pixel size. */
export function captureVideoFrame(video: HTMLVideoElement | null | undefined): StillFrame {
  if (!video || video.readyState < 2 || !video.videoWidth || !video.videoHeight) throw new Error(videoNotReady);
  const canvas = document.createElement('canvas');
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('浏览器无法读取当前视频画面');
  context.drawImage(video, 0, 0, canvas.width, canvas.height);
  return { dataUrl: canvas.toDataURL('image/png'), width: canvas.width, height: canvas.height };
}

/** A capture failure as the node reports it: prefixed, except the not-ready case. */
export function stillFrameError(error: unknown): string {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  if (message === videoNotReady || message.startsWith(stillFramePrefix)) return message;
  return `${stillFramePrefix}：${message || '未知错误'}`;
}

/** The picture of an image element drawn onto a canvas, optionally mirrored left to right. */
export function drawPicture(image: HTMLImageElement | null | undefined, mirror = false): HTMLCanvasElement {
  if (!image || !image.complete || !image.naturalWidth || !image.naturalHeight) throw new Error('当前没有可处理的图片');
  const canvas = document.createElement('canvas');
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('当前没有可处理的图片');
  if (mirror) {
    context.translate(canvas.width, 0);
    context.scale(-1, 1);
  }
  context.drawImage(image, 0, 0);
  return canvas;
}

export const canvasToPngBlob = (canvas: HTMLCanvasElement) =>
  new Promise<Blob>((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('当前没有可处理的图片'))), 'image/png'),
  );
