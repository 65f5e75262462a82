// The built-in node kinds and the parts the node frame mounts in its slots. The app hands
// them to the node-kind table once at start-up (app/workspace.tsx), as do the tests and
// the node test page. Each kind's facts (body, size, capabilities, name word, menu entry,
// connection row, run steps) live in its own folder; a kind is added here with one line.
import type { ComponentType } from 'react';
import { registerNodeKind, type NodeBodyProps, type NodeKindDefinition } from '../core/nodeKinds';
import { registerNodeFrameSlot, type NodeFrameSlot, type NodeFrameView } from './frame/slots';
import { textKind } from './text/kind';
import { imageKind } from './image/kind';
import { videoKind } from './video/kind';
import { audioKind } from './audio/kind';
import { threeDKind } from './3d/kind';
import { PromptBarSlot } from './promptBar/slot';
import { NodeHandles } from './frame/handlesSlot';
import { NodeUploadButton } from './upload/NodeUploadButton';
import { NoteLayerSlot } from './note/noteSlot';
import { MediaWorkbenchSlot } from './workbench/slot';
import { CertificationBadge } from './certification/CertificationBadge';
import { ProgressOverlaySlot } from './run/progressOverlaySlot';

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

/** What the frame mounts besides header and body, by slot. */
const builtinFrameSlots: readonly (readonly [NodeFrameSlot, ComponentType<NodeFrameView>])[] = [
  ['promptBar', PromptBarSlot],
  ['handles', NodeHandles],
  ['toolbarUpload', NodeUploadButton],
  ['noteLayer', NoteLayerSlot],
  ['mediaWorkbench', MediaWorkbenchSlot],
  ['certificationBadge', CertificationBadge],
  ['progressOverlay', ProgressOverlaySlot],
];

let registered = false;

/** Registers the built-in kinds and frame slots; later calls do nothing. */
export function registerBuiltinNodeKinds(): void {
  if (registered) return;
  registered = true;
  for (const def of builtinNodeKinds) registerNodeKind(def);
  for (const [slot, Component] of builtinFrameSlots) registerNodeFrameSlot(slot, Component);
}
