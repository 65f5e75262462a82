// Mounts the prompt bar in every node frame's prompt bar slot.
import { useNeededOnce, type NodeFrameView } from '../frame/slots';
import { DormantPromptBar, NodePromptBar, type PromptBarView } from './NodePromptBar';

export function PromptBarSlot(view: NodeFrameView) {
  // Drawings and 3d nodes carry no bar; the frame's rule says when it shows. Until a bar is
  // first needed (shown, or run from the open media workbench) it keeps only the prompt's
  // upkeep, so the views that a pan mounts ask no model route and build no request preview.
  const bar: PromptBarView = view;
  const needed = useNeededOnce(view.showPromptBar || view.mediaWorkbenchMode !== null);
  return needed ? <NodePromptBar {...bar} /> : <DormantPromptBar {...bar} />;
}
