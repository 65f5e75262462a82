// The body of an image node: its picture with the visible layer pictures over it, the
// drawing badge, the fit to the picture once after an upload or a run, and the
// loading and failure views.
import { ImageIcon, PenTool } from 'lucide-react';
import { useEffect, useRef } from 'react';
import type { NodeBodyProps } from '../../core/nodeKinds';
import { useI18n } from '../../shell/i18n/I18nProvider';
import { fitMediaNodeSize } from '../../store/media/mediaKinds';
import { readList, readNumber, readString } from '../api/fields';
import { useLayerPictureUrls } from '../media/layerPictures';
import { PreparingLine, reportMediaError, RetryPreviewButton } from '../media/MediaFailureParts';
import { flipPreviewStyle } from './flipPreview';

interface LayerLike {
  visible?: unknown;
  dataUrl?: unknown;
}

/** The pictures of the visible layers, in list order. */
function visibleLayerPictures(layers: unknown): string[] {
  return readList<LayerLike>(layers)
    .filter((l) => l && typeof l === 'object' && l.visible !== false)
    .map((l) => readString(l.dataUrl))
    .filter(Boolean);
}

/** The size an auto-fitted node takes for a picture, or null for a picture without size. */
function autoFitSize(natural: { width: number; height: number }, node: { width: number; height: number }) {
  if (!natural.width || !natural.height) return null;
  return fitMediaNodeSize(natural.width, natural.height, Math.min(node.width, node.height));
}

export function ImageBody({ node, api, isDoodle, media, onNaturalSize, flipPreview, currentProjectId }: NodeBodyProps) {
  const { t } = useI18n();
  const imageRef = useRef<HTMLImageElement | null>(null);
  const fitted = useRef(false);
  const latest = useRef(node);
  latest.current = node;
  useEffect(() => {
    if (!node.autoFitImageOnLoad) fitted.current = false;
  }, [node.autoFitImageOnLoad]);

  const layers = useLayerPictureUrls(currentProjectId, visibleLayerPictures(node.doodleLayers));
  const src = media?.effectiveMediaSrc ?? null;
  const failed = !!media?.imageLoadFailed;

  const onLoad = (img: HTMLImageElement) => {
    media?.markPreviewLoaded('image');
    const natural = { width: img.naturalWidth, height: img.naturalHeight };
    onNaturalSize?.(natural.width && natural.height ? natural : null);
    const n = latest.current;
    if (!n.autoFitImageOnLoad || fitted.current) return;
    const box = { width: readNumber(n.width) ?? img.parentElement?.clientWidth ?? 0, height: readNumber(n.height) ?? img.parentElement?.clientHeight ?? 0 };
    const size = autoFitSize(natural, box);
    if (!size) return;
    fitted.current = true;
    api.onResize(n.id, size.width, size.height);
    api.onUpdateNode(n.id, { autoFitImageOnLoad: undefined });
  };
  const onError = () => {
    if (media) reportMediaError(media, 'image', latest.current, api, t);
  };

  return (
    <div className="relative h-full w-full" style={{ contain: 'layout' }}>
      {src && !failed ? (
        <img
          ref={imageRef}
          data-testid="canvas-node-image"
          className="h-full w-full object-contain"
          style={flipPreviewStyle(flipPreview)}
          src={src}
          alt={readString(node.name)}
          draggable={false}
          onLoad={(e) => onLoad(e.currentTarget)}
          onError={onError}
        />
      ) : (
        <div className="flex h-full w-full flex-col items-center justify-center gap-2 text-xs opacity-70">
          {media?.isPreparingStableWebPreview ? (
            <PreparingLine text={`正在准备图片预览 ${media.stableWebPreviewProgress ?? 0}%`} />
          ) : (
            <>
              {isDoodle ? <PenTool size={22} aria-hidden /> : <ImageIcon size={22} aria-hidden />}
              {failed && media?.stableWebPreviewError ? <RetryPreviewButton onClick={media.retryStableWebPreview} /> : null}
            </>
          )}
        </div>
      )}
      {layers.map((picture, i) => (
        picture ? <img key={i} data-testid="canvas-node-layer" className="pointer-events-none absolute inset-0 h-full w-full object-contain" src={picture} alt="" draggable={false} /> : null
      ))}
      {isDoodle ? (
        <div data-testid="doodle-node-badge" className="pointer-events-none absolute left-2 top-2 flex items-center gap-1 rounded-md bg-black/55 px-1.5 py-0.5 text-[10px] text-white">
          <PenTool size={10} aria-hidden />
          {`${t('doodle')} · 双击编辑`}
        </div>
      ) : null}
    </div>
  );
}
