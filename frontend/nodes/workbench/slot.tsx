// Mounts the media workbench in every node frame's workbench slot, from its first opening on.
import { registerNodeFrameSlot, useNeededOnce, type NodeFrameView } from '../frame/slots';
import { MediaWorkbench } from './MediaWorkbench';

function MediaWorkbenchSlot(view: NodeFrameView) {
  return useNeededOnce(view.mediaWorkbenchMode !== null) ? <MediaWorkbench {...view} /> : null;
}

registerNodeFrameSlot('mediaWorkbench', MediaWorkbenchSlot);
