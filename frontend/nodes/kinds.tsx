// The built-in node kinds, registered in the node-kind table when this module loads. Each
// kind's facts (body, size, capabilities, name word, menu entry, connection row) live in
// its own folder; a kind is added here with one line.
import { registerNodeKind, type NodeBodyProps, type NodeKindDefinition } from '../core/nodeKinds';
import { textKind } from './text/kind';
import { imageKind } from './image/kind';
import { videoKind } from './video/kind';
import { audioKind } from './audio/kind';
import { threeDKind } from './3d/kind';
// The prompt bar and the connection handles mount in the node frame's slots.
import './promptBar/slot';
import './frame/handlesSlot';
import './upload/NodeUploadButton';
import './note/noteSlot';
// The media workbench mounts in the node frame's slot.
import './workbench/slot';
// The certification badge mounts in the node box.
import './certification/slot';

/** The body of a stored type no kind claims. */
export function UnknownBody({ node }: Pick<NodeBodyProps, 'node'>) {
  return <div className="flex h-full items-center justify-center text-xs opacity-50">{node.type}</div>;
}

export const builtinNodeKinds: readonly NodeKindDefinition[] = [
  textKind,
  imageKind,
  videoKind,
  audioKind,
  threeDKind,
];

for (const def of builtinNodeKinds) registerNodeKind(def);
