// Workbench components on the test page, hosted the way the node view hosts them.
import { LazyImageCropOverlay, LazyVideoTrimEditor, type CropRect } from '../../nodes/workbench/lazyViews';
import { recorder, type HarnessView } from './recording';

const CropHost: HarnessView = ({ params, props, setProps }) => {
  const rect = (props.rect as CropRect | undefined) ?? { x: 0.1, y: 0.1, width: 0.8, height: 0.8 };
  const zoom = Number(params.get('zoom') ?? 1);
  const ratio = props.aspectRatio === undefined ? null : (props.aspectRatio as number | null);
  return (
    <div style={{ position: 'absolute', left: 0, top: 0, zoom }}>
      <div data-testid="crop-image-box" style={{ position: 'absolute', left: 100, top: 80, width: 400, height: 300, background: 'linear-gradient(45deg, #345, #a73)' }}>
        <LazyImageCropOverlay rect={rect} aspectRatio={ratio} onChange={recorder('onChange', (r) => setProps({ rect: r }))} />
      </div>
    </div>
  );
};

const num = (v: unknown, fallback = 0) => (typeof v === 'number' ? v : fallback);

const TrimHost: HarnessView = ({ props, setProps }) => (
  <LazyVideoTrimEditor
    source={typeof props.source === 'string' ? props.source : ''}
    duration={num(props.duration)}
    currentTime={num(props.currentTime)}
    startSeconds={num(props.startSeconds)}
    endSeconds={num(props.endSeconds)}
    isProcessing={props.isProcessing === true}
    stillFrameMarkers={(props.stillFrameMarkers as number[] | undefined) ?? []}
    onChange={recorder('onChange', (s, e) => setProps({ startSeconds: s, endSeconds: e }))}
    onSeek={recorder('onSeek', (t) => setProps({ currentTime: t }))}
    onPreview={recorder('onPreview')}
    onReset={recorder('onReset')}
    onComplete={recorder('onComplete')}
    onCreateStillFrame={recorder('onCreateStillFrame')}
    onClose={recorder('onClose')}
  />
);

export const workbenchViews: Record<string, HarnessView> = { crop: CropHost, trim: TrimHost };
