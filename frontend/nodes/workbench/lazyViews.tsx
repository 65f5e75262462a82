// The crop overlay and the trim bar load on first use; nothing shows while they load.
import { Suspense } from 'react';
import type { ImageCropOverlayProps } from './ImageCropOverlay';
import type { VideoTrimEditorProps } from './VideoTrimEditor';
import { lazyView } from '../../shell/preloadChunk';

export type { CropRect } from './cropRect';
export type { ImageCropOverlayProps } from './ImageCropOverlay';
export type { VideoTrimEditorProps } from './VideoTrimEditor';

const ImageCropOverlayView = lazyView('ImageCropOverlay', () => import('./ImageCropOverlay'));
const VideoTrimEditorView = lazyView('VideoTrimEditor', () => import('./VideoTrimEditor'));

export function LazyImageCropOverlay(props: ImageCropOverlayProps) {
  return (
    <Suspense fallback={null}>
      <ImageCropOverlayView {...props} />
    </Suspense>
  );
}

export function LazyVideoTrimEditor(props: VideoTrimEditorProps) {
  return (
    <Suspense fallback={null}>
      <VideoTrimEditorView {...props} />
    </Suspense>
  );
}
