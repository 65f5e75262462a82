// Mounts the prompt bar in every node frame's prompt bar slot.
import { registerNodeFrameSlot, type NodeFrameView } from '../frame/slots';
import { NodePromptBar, type PromptBarView } from './NodePromptBar';

function PromptBarSlot(view: NodeFrameView) {
  // Drawings and 3d nodes carry no bar; the frame's rule says when it shows.
  const bar: PromptBarView = view;
  return <NodePromptBar {...bar} />;
}

registerNodeFrameSlot('promptBar', PromptBarSlot);
