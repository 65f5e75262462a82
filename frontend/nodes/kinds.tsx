// The built-in node kinds, registered in the node-kind table when this module loads:
// body, default size, toolbar, media handling and what the prompt bar may offer.
import { registerNodeKind, type NodeBodyProps, type NodeKindDefinition } from '../core/nodeKinds';
import type { NodeSizeDefaults } from '../core/records';
import { AudioBody, audioMediaSource } from './audio/AudioBody';
import { ThreeDBody } from './3d/ThreeDBody';
import { ImageBody } from './image/ImageBody';
import { TextBody } from './text/TextBody';
import { VideoBody } from './video/VideoBody';
import { audioRunSteps } from './audio/run';
import { imageRunSteps } from './image/run';
import { textRunSteps } from './text/run';
import { videoRunSteps } from './video/run';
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

const standard = (s: NodeSizeDefaults) => ({ width: s.nodeWidth, height: s.nodeHeight });

export const builtinNodeKinds: readonly NodeKindDefinition[] = [
  {
    kind: 'text',
    Body: TextBody,
    defaultSize: standard,
    // Text has no media: nothing to resolve.
    mediaSource: () => '',
    run: textRunSteps,
    capabilities: { media: null, editsTextInPlace: true, promptBar: true, upload: { accept: '.txt,.md,.doc,.docx', labelKey: 'importText' } },
  },
  {
    kind: 'image',
    storedTypes: ['doodle'],
    Body: ImageBody,
    defaultSize: standard,
    run: imageRunSteps,
    capabilities: { media: 'image', editsTextInPlace: false, promptBar: true, workbench: 'image', upload: { accept: 'image/*', labelKey: 'uploadImage' } },
  },
  {
    kind: 'video',
    storedTypes: ['avatar_video'],
    Body: VideoBody,
    defaultSize: standard,
    run: videoRunSteps,
    capabilities: { media: 'video', editsTextInPlace: false, promptBar: true, workbench: 'video', upload: { accept: 'video/*', labelKey: 'uploadVideo' } },
  },
  {
    kind: 'audio',
    Body: AudioBody,
    defaultSize: (s) => ({ width: s.nodeWidth, height: s.audioHeight }),
    mediaSource: audioMediaSource,
    annotationSource: audioMediaSource,
    run: audioRunSteps,
    capabilities: { media: 'audio', editsTextInPlace: false, promptBar: true, upload: { accept: 'audio/*', labelKey: 'uploadAudio' } },
  },
  {
    kind: '3d',
    Body: ThreeDBody,
    defaultSize: standard,
    mediaSource: () => '',
    capabilities: { media: null, editsTextInPlace: false, promptBar: false, toolbar: false, upload: { accept: '', labelKey: 'upload' } },
  },
];

for (const def of builtinNodeKinds) registerNodeKind(def);
