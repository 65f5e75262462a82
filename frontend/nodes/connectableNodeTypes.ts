// What the registered node kinds say about connections and the agent: the types the agent
// may create, and the types offered for a new node at the loose end of a connection.
import { nodeKindOf, nodeTypeFacts } from '../core/nodeKinds';
import { builtinNodeKinds } from './kinds';

/** The node types the agent may create, in order: the kinds' own types (drawing and avatar-video nodes are not among them). */
export const basicNodeTypes: readonly string[] = Object.freeze(builtinNodeKinds.map((def) => def.kind));

/** The connection row of a type: the types offered for a new node connected from one node of it. */
export const connectionTargetsOf = (type: string): readonly string[] => nodeTypeFacts(type).connectsTo ?? [];

/** "image" for a drawing, "video" for an avatar video: the kind that draws a type, else the type itself. */
export function mediaKindOfNodeType(type: string): string {
  return nodeKindOf(type)?.kind ?? type;
}

export function connectableNodeTypes(sourceTypes: readonly string[]): readonly string[] {
  if (sourceTypes.length <= 1) return connectionTargetsOf(sourceTypes[0] ?? 'text');
  const mapped = sourceTypes.map(mediaKindOfNodeType);
  if (mapped.some((t) => t === 'video' || t === 'audio')) return ['video'];
  if (mapped.some((t) => t === 'image' || t === '3d') && mapped.every((t) => t === 'text' || t === 'image' || t === '3d')) {
    return ['image', 'video'];
  }
  return connectionTargetsOf(mapped[0]);
}
