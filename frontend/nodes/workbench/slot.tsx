// Mounts the media workbench in every node frame's workbench slot, from its first opening on.
import { useNeededOnce, type NodeFrameView } from '../frame/slots';
import { MediaWorkbench } from './MediaWorkbench';

export function MediaWorkbenchSlot(view: NodeFrameView) {
  return useNeededOnce(view.mediaWorkbenchMode !== null) ? <MediaWorkbench {...view} /> : null;
}
