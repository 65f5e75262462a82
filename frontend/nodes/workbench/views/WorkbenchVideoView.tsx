// The workbench's video player in the middle and the trim bar below it.
import type { PointerEvent as ReactPointerEvent } from 'react';
import { playableMediaSource } from '../../../store/media/playableMedia';
import { NodeVideoPlayer } from '../../video/NodeVideoPlayer';
import { LazyVideoTrimEditor } from '../lazyViews';
import { useRecord } from '../store';
import { transformOf, type PartProps } from '../viewProps';

export function WorkbenchVideoView({ wb, frame }: PartProps) {
  const { trim, view } = wb;
  const transform = transformOf(useRecord(wb.store.view));
  const t = useRecord(wb.store.trim);
  const src = frame.media?.effectiveMediaSrc || '';
  const endSeconds = t.endSeconds || t.duration;
  const pan = view.panHandlers;
  const onDown = (e: ReactPointerEvent) => {
    if ((e.target as Element).closest?.('[data-media-control]')) return;
    pan.onPointerDown(e);
  };
  // In the desktop build video plays through the loopback media server, frames readable.
  const playable = playableMediaSource(src);
  return (
    <>
      <div className="absolute inset-0 flex items-center justify-center" style={{ zIndex: 10 }} {...pan} onPointerDown={onDown}>
        <div style={{ transform, willChange: 'transform', touchAction: 'none' }}>
          <div className="relative inline-block">
            <NodeVideoPlayer
              src={playable.src}
              videoRef={frame.videoRef}
              autoPlay
              initiallyMuted={false}
              crossOrigin={playable.crossOrigin ?? (/^https?:/i.test(src) ? 'anonymous' : undefined)}
              testId="media-workbench-video"
              videoClassName={`block max-w-[78vw] ${t.isTrimMode ? 'max-h-[58vh]' : 'max-h-[70vh]'}`}
              playbackRange={t.isTrimMode ? { startSeconds: t.startSeconds, endSeconds } : undefined}
              onCaptureFrame={frame.api.onCreateStillFrame ? (seconds, video) => trim.captureStill(seconds, video) : undefined}
              onCurrentTimeChange={trim.setTime}
              onDurationChange={(d) => {
                if (Number.isFinite(d)) trim.setDuration(d);
              }}
              onLoadedMetadata={(v) => wb.store.chrome.set({ mediaNaturalSize: v.videoWidth && v.videoHeight ? { width: v.videoWidth, height: v.videoHeight } : null })}
            />
          </div>
        </div>
      </div>
      {t.isTrimMode ? (
        <LazyVideoTrimEditor
          source={src && playable.src}
          duration={t.duration}
          currentTime={t.currentTime}
          startSeconds={t.startSeconds}
          endSeconds={endSeconds}
          isProcessing={t.isClipProcessing}
          stillFrameMarkers={frame.stillFrames.stillFrameMarkers}
          onChange={trim.setRange}
          onSeek={trim.seek}
          onPreview={() => void trim.preview()}
          onReset={trim.reset}
          onComplete={() => void trim.complete()}
          onCreateStillFrame={() => void trim.captureStill()}
          onClose={trim.close}
        />
      ) : null}
    </>
  );
}
