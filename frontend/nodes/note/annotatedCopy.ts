// The annotated copy of an image or video node: its picture at full size with the note's
// strokes drawn in, as a PNG data URL.
import { drawNoteStrokes, noteExportTransform, type NoteStroke } from './noteModel';

export const remoteReadRefused = '当前远程素材不允许读取画面，请先下载或导入本地后再导出标注副本';

interface AnnotatedCopyInput {
  mediaKind: 'image' | 'video';
  mediaSrc: string;
  videoElement?: HTMLVideoElement | null;
  strokes: readonly NoteStroke[];
  /** The drawing surface's laid-out size in CSS pixels (0 when it has none). */
  surfaceWidth: number;
  surfaceHeight: number;
}

function loadImage(src: string, crossOrigin: boolean): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    if (crossOrigin) image.crossOrigin = 'anonymous';
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('标注图片读取失败'));
    image.src = src;
  });
}

function loadVideoFrame(src: string): Promise<HTMLVideoElement> {
  return new Promise((resolve, reject) => {
    const video = document.createElement('video');
    video.crossOrigin = 'anonymous';
    video.muted = true;
    video.playsInline = true;
    video.preload = 'auto';
    video.onloadeddata = () => resolve(video);
    video.onerror = () => reject(new Error('标注视频画面读取失败'));
    video.src = src;
  });
}

async function picture(input: AnnotatedCopyInput): Promise<{ source: CanvasImageSource; width: number; height: number }> {
  if (input.mediaKind === 'video') {
    const shown = input.videoElement;
    const video = shown && shown.readyState >= 2 && shown.videoWidth && shown.videoHeight ? shown : await loadVideoFrame(input.mediaSrc);
    return { source: video, width: Math.max(1, video.videoWidth), height: Math.max(1, video.videoHeight) };
  }
  // A picture of another origin that sends no CORS answer still loads, so that the
  // refusal to read it is reported as such rather than as a failed load.
  const image = await loadImage(input.mediaSrc, true).catch(() => loadImage(input.mediaSrc, false));
  return { source: image, width: Math.max(1, image.naturalWidth), height: Math.max(1, image.naturalHeight) };
}

const isSecurityError = (e: unknown) => e instanceof DOMException && e.name === 'SecurityError';

export async function renderAnnotatedCopy(input: AnnotatedCopyInput): Promise<string> {
  const { source, width, height } = await picture(input);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext('2d');
  if (!g) throw new Error('无法创建标注图片');
  g.drawImage(source, 0, 0, width, height);
  const sw = input.surfaceWidth || width / (100 / 124);
  const sh = input.surfaceHeight || height / (100 / 140);
  drawNoteStrokes(g, input.strokes, noteExportTransform(width, height, sw, sh, input.mediaKind === 'video' ? 'cover' : 'contain'));
  try {
    return canvas.toDataURL('image/png');
  } catch (e) {
    throw isSecurityError(e) ? new Error(remoteReadRefused) : e;
  }
}
