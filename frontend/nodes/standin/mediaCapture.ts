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
