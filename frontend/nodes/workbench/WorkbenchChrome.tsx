// The workbench's chrome around the media: tool strip, info panel, drawing rail, layers
// panel, crop controls and the bottom bar. The views in the middle are in views/.
import { CropControls } from './chrome/CropControls';
import { BottomArea } from './chrome/BottomArea';
import { LayersPanel } from './chrome/LayersPanel';
import { LeftRail } from './chrome/LeftRail';
import { TopBox } from './chrome/TopBox';
import { useSelected } from './store';
import { modeOf, type PartProps } from './viewProps';

export { approximateRatio, workbenchTools, type WorkbenchControls } from './chrome/TopBox';
export { workbenchModelMenuPlacement } from './chrome/BottomArea';
export { LiveStrokes } from './views/LiveStrokes';
export { WorkbenchImageView } from './views/WorkbenchImageView';
export { WorkbenchVideoView } from './views/WorkbenchVideoView';

export function WorkbenchChrome(p: PartProps) {
  const cropMode = useSelected(p.wb.store.crop, (c) => c.cropMode);
  return (
    <>
      <TopBox {...p} />
      <LeftRail {...p} />
      <LayersPanel {...p} />
      {modeOf(p.frame) === 'image' && cropMode ? <CropControls {...p} /> : null}
      <BottomArea {...p} />
    </>
  );
}
