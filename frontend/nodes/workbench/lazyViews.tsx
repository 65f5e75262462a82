// The crop overlay and the trim bar load on first use; nothing shows while they load.
import { lazy, Suspense } from 'react';
import type { ImageCropOverlayProps } from './ImageCropOverlay';
import type { VideoTrimEditorProps } from './VideoTrimEditor';

export type { CropRect } from './cropRect';
export type { ImageCropOverlayProps } from './ImageCropOverlay';
export type { VideoTrimEditorProps } from './VideoTrimEditor';

const ImageCropOverlayView = lazy(() => import('./ImageCropOverlay'));
const VideoTrimEditorView = lazy(() => import('./VideoTrimEditor'));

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
