// The built-in node kinds, registered in the node-kind table when this module loads.
// STAND-IN bodies: the node view task replaces each kind's body with its own module.
import { useEffect, useRef } from 'react';
import { registerNodeKind, type NodeBodyProps, type NodeKindDefinition } from '../core/nodeKinds';
import type { NodeSizeDefaults } from '../core/records';
import { StandinImageBody, StandinVideoBody } from './standin/StandinMediaBodies';
import { playableMediaUrl } from './standin/mediaCapture';
import { AudioBody } from './audio/AudioBody';
import { ThreeDBody } from './3d/ThreeDBody';

function isDirectMedia(ref: string): boolean {
  return /^(data:|blob:|https?:)/i.test(ref);
}

/** A media node's body; also drawn for stored types no kind claims. */
export function MediaBody({ node, isSelected, api }: Pick<NodeBodyProps, 'node' | 'isSelected' | 'api'>) {
  const ref = typeof node.content === 'string' ? node.content : '';
  const src = !ref ? null : isDirectMedia(ref) ? ref : api.getRuntimePreviewUrl(ref);
  if (!src) return <div className="flex h-full items-center justify-center text-xs opacity-50">{node.type}</div>;
  if (node.type === 'video') return <StandinVideoBody node={node} src={src} isSelected={isSelected} callbacks={api} />;
  if (node.type === 'audio') return <audio className="w-full" src={playableMediaUrl(src)} controls />;
  return <StandinImageBody node={node} src={src} isSelected={isSelected} callbacks={api} />;
}

function TextBody({ node, api, isEditing, setIsEditing, fontSize }: NodeBodyProps) {
  const textRef = useRef<HTMLTextAreaElement | null>(null);
  useEffect(() => {
    if (isEditing) textRef.current?.focus();
  }, [isEditing]);
  const text = typeof node.content === 'string' ? node.content : '';
  if (!isEditing) {
    return (
      <div className="h-full w-full overflow-hidden whitespace-pre-wrap p-3" style={{ fontSize }} onDoubleClick={() => setIsEditing(true)}>
        {text}
      </div>
    );
  }
  return (
    <textarea
      ref={textRef}
      className="h-full w-full resize-none bg-transparent p-3 outline-none"
      style={{ fontSize }}
      value={text}
      onChange={(e) => api.onContentChange(node.id, e.target.value)}
      onBlur={() => setIsEditing(false)}
    />
  );
}

const standard = (s: NodeSizeDefaults) => ({ width: s.nodeWidth, height: s.nodeHeight });

export const builtinNodeKinds: readonly NodeKindDefinition[] = [
  { kind: 'text', Body: TextBody, defaultSize: standard, capabilities: { media: null, editsTextInPlace: true, promptBar: true } },
  { kind: 'image', storedTypes: ['doodle'], Body: MediaBody, defaultSize: standard, capabilities: { media: 'image', editsTextInPlace: false, promptBar: true } },
  { kind: 'video', storedTypes: ['avatar_video'], Body: MediaBody, defaultSize: standard, capabilities: { media: 'video', editsTextInPlace: false, promptBar: true } },
  {
    kind: 'audio',
    Body: AudioBody,
    defaultSize: (s) => ({ width: s.nodeWidth, height: s.audioHeight }),
    capabilities: { media: 'audio', editsTextInPlace: false, promptBar: false },
  },
  { kind: '3d', Body: ThreeDBody, defaultSize: standard, capabilities: { media: null, editsTextInPlace: false, promptBar: false } },
];

for (const def of builtinNodeKinds) registerNodeKind(def);
