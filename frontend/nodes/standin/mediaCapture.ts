// Pictures read out of a node's image elements, and the address a media element can play.

export { playableMediaUrl } from '../../store/media/playableMedia';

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
