// The body of a video node: a picture when its media is an image data URL, else the
// node's video player, and the loading and failure views.
import { Film } from 'lucide-react';
import { useRef } from 'react';
import type { NodeBodyProps } from '../../core/nodeKinds';
import { useI18n } from '../../shell/i18n/I18nProvider';
import { readString } from '../api/fields';
import { isGeneratedNode } from '../media/mediaLabels';
import { openVideoExternally } from '../media/openVideo';
import { PreparingLine, reportMediaError, RetryPreviewButton } from '../media/MediaFailureParts';
import { playableMediaSource } from '../../store/media/playableMedia';
import { NodeVideoPlayer } from './NodeVideoPlayer';

const isWeb = (s: string) => /^https?:\/\//i.test(s);

export function VideoBody({ node, api, media, onNaturalSize, videoRef, onCaptureFrame }: NodeBodyProps) {
  const { t } = useI18n();
  const latest = useRef(node);
  latest.current = node;
  const src = media?.effectiveMediaSrc ?? null;
  const resolved = media?.resolvedMediaSrc ?? null;
  const failed = !!media?.videoLoadFailed;
  const generated = isGeneratedNode(node);

  if (src && src.startsWith('data:image/')) {
    return (
      <img
        className="h-full w-full object-cover"
        src={src}
        alt={readString(node.name)}
        draggable={false}
        onLoad={() => media?.markPreviewLoaded('video')}
        onError={() => media?.schedulePreviewRetry('video')}
      />
    );
  }
  if (src && !failed && media) {
    // A remote video whose stable preview failed plays without CORS and offers no still frame.
    const remoteDegraded = !!media.stableWebPreviewError && isWeb(src);
    const onError = () => reportMediaError(media, 'video', latest.current, api, t);
    // In the desktop build video plays through the loopback media server, frames readable.
    const playable = playableMediaSource(src);
    return (
      <div className="relative h-full w-full" style={{ contain: 'layout' }}>
        <NodeVideoPlayer
          src={playable.src}
          videoRef={videoRef}
          compact
          initiallyMuted
          crossOrigin={playable.crossOrigin ?? (!remoteDegraded && isWeb(src) ? 'anonymous' : undefined)}
          testId="canvas-node-video"
          videoClassName="h-full w-full object-cover"
          onCaptureFrame={remoteDegraded ? undefined : onCaptureFrame}
          onLoadedData={() => media.markPreviewLoaded('video')}
          onLoadedMetadata={(v) => onNaturalSize?.(v.videoWidth && v.videoHeight ? { width: v.videoWidth, height: v.videoHeight } : null)}
          onError={onError}
        />
      </div>
    );
  }
  const preparing = !!media?.isPreparingStableWebPreview;
  return (
    <div className="flex h-full w-full flex-col items-center justify-center gap-1.5 p-3 text-center text-xs opacity-80" style={{ contain: 'layout' }}>
      {preparing ? (
        <PreparingLine text={`正在准备视频预览 ${media?.stableWebPreviewProgress ?? 0}%`} />
      ) : (
        <Film size={22} aria-hidden />
      )}
      {generated && failed && resolved && !preparing ? (
        <>
          <span>生成完成</span>
          <span className="opacity-70">{media?.stableWebPreviewError ? `预览准备失败：${media.stableWebPreviewError}` : '当前视频无法直接内嵌预览。'}</span>
          <div className="flex gap-2" data-node-interaction>
            {media ? <RetryPreviewButton onClick={media.retryStableWebPreview} /> : null}
            <button type="button" data-testid="canvas-node-open-video" className="rounded-md bg-white/10 px-2 py-0.5" onClick={() => openVideoExternally(resolved, api.showToast)}>
              打开视频
            </button>
          </div>
        </>
      ) : null}
    </div>
  );
}
