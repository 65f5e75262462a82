// Mounts the prompt bar in every node frame's prompt bar slot.
import type { ComponentType } from 'react';
import { registerNodeFrameSlot, type NodeFrameView } from '../frame/slots';
import { ReferenceThumbnail } from '../reference/ReferenceThumbnail';
import { NodePromptBar, type PromptBarView } from './NodePromptBar';
import type { TileProps } from './ReferenceStrip';

const Tile = ReferenceThumbnail as ComponentType<TileProps>;

function PromptBarSlot(view: NodeFrameView) {
  // Drawings and 3d nodes carry no bar; the frame's rule says when it shows.
  const bar: PromptBarView = { ...view, ReferenceTile: Tile };
  return <NodePromptBar {...bar} />;
}

registerNodeFrameSlot('promptBar', PromptBarSlot);
