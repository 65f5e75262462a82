// The note layer in the node frame: mounted by the frame while the node's note is open.
import { nodeKindOf } from '../../core/nodeKinds';
import type { NodeFrameView } from '../frame/slots';
import { NodeNoteLayer } from './NodeNoteLayer';

export function NoteLayerSlot({ node, api, isSelected, noteControlsVisible, media, videoRef }: NodeFrameView) {
  const kind = nodeKindOf(node.type)?.capabilities.media;
  const mediaKind = kind === 'image' || kind === 'video' ? kind : null;
  const mediaSrc = mediaKind ? media?.effectiveMediaSrc || media?.resolvedMediaSrc || null : null;
  const derive = api.onCreateDerivedImage;
  return (
    <NodeNoteLayer
      node={node}
      onChange={(note) => api.onChangeNote?.(node.id, note)}
      controlsVisible={noteControlsVisible}
      shortcutActive={isSelected}
      mediaKind={mediaKind}
      mediaSrc={mediaSrc}
      getVideoElement={() => videoRef.current}
      onExportImage={derive ? (payload) => derive(node.id, payload) : undefined}
      onExportError={api.showToast}
    />
  );
}
