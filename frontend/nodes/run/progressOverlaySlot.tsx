// Mounts the progress overlay last in every node's content area.
import { registerNodeFrameSlot, type NodeFrameView } from '../frame/slots';
import { NodeProgressOverlay } from './progressOverlay';

function ProgressOverlaySlot(view: NodeFrameView) {
  const status = view.node.generationStatus;
  const isBusy = view.isGenerating || status === 'pending' || status === 'processing';
  return <NodeProgressOverlay node={view.node} isBusy={isBusy} nodeWidth={view.sizeConfig.nodeWidth} isLight={view.isLight} />;
}

registerNodeFrameSlot('progressOverlay', ProgressOverlaySlot);
