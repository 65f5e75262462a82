// What the registered node kinds say about connections and the agent: the types the agent
// may create, and the types offered for a new node at the loose end of a connection.
import { connectionRowOf, mediaKindOfNodeType } from '../core/nodeKinds';
import { builtinNodeKinds } from './kinds';

/** The node types the agent may create, in order: the kinds' own types (drawing and avatar-video nodes are not among them). */
export const basicNodeTypes: readonly string[] = Object.freeze(builtinNodeKinds.map((def) => def.kind));

export function connectableNodeTypes(sourceTypes: readonly string[]): readonly string[] {
  if (sourceTypes.length <= 1) return connectionRowOf(sourceTypes[0] ?? 'text');
  const mapped = sourceTypes.map(mediaKindOfNodeType);
  if (mapped.some((t) => t === 'video' || t === 'audio')) return ['video'];
  if (mapped.some((t) => t === 'image' || t === '3d') && mapped.every((t) => t === 'text' || t === 'image' || t === '3d')) {
    return ['image', 'video'];
  }
  return connectionRowOf(mapped[0]);
}
