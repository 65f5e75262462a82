// The node types the agent may create, in order; drawing and avatar-video nodes are not among them.
export const basicNodeTypes = Object.freeze(['text', 'image', 'video', 'audio', '3d'] as const);

// Node types offered for a new node at the loose end of a connection.
export const connectionTargetTypes: Readonly<Record<string, readonly string[]>> = Object.freeze({
  text: ['text', 'image', 'video', 'audio', '3d'],
  image: ['text', 'image', 'video', 'doodle', '3d'],
  video: ['text', 'video'],
  audio: ['audio', 'video'],
  '3d': ['image', 'video'],
  doodle: ['text', 'image', 'video', 'doodle', '3d'],
  avatar_video: [],
});

const rowOf = (type: string): readonly string[] =>
  Object.prototype.hasOwnProperty.call(connectionTargetTypes, type) ? connectionTargetTypes[type] : [];

export function mediaKindOfNodeType(type: string): string {
  if (type === 'doodle') return 'image';
  if (type === 'avatar_video') return 'video';
  return type;
}

export function connectableNodeTypes(sourceTypes: readonly string[]): readonly string[] {
  if (sourceTypes.length <= 1) return rowOf(sourceTypes[0] ?? 'text');
  const mapped = sourceTypes.map(mediaKindOfNodeType);
  if (mapped.some((t) => t === 'video' || t === 'audio')) return ['video'];
  if (mapped.some((t) => t === 'image' || t === '3d') && mapped.every((t) => t === 'text' || t === 'image' || t === '3d')) {
    return ['image', 'video'];
  }
  return rowOf(mapped[0]);
}
