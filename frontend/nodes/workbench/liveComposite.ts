// The node's picture as its other views (the trusted-asset upload) must send it: while the
// workbench holds drawing layers with content, its composer; otherwise the picture with
// the stored visible layers that the node shows over it.
import type { CanvasNodeRecord } from '../../core/records';
import { mediaRefToDataUrl } from '../../store/media/mediaRefs';
import { readNumber, readString } from '../api/fields';
import { inlineLayerPictures } from '../media/layerPictures';
import { composeLayers, messageOf } from './imageOperations';
import { readLayers } from './strokes';

const composers = new Map<string, () => Promise<string>>();

export function setLiveComposite(nodeId: string, compose: (() => Promise<string>) | null): void {
  if (compose) composers.set(nodeId, compose);
  else composers.delete(nodeId);
}

const liveCompositeOf = (nodeId: string) => composers.get(nodeId) ?? null;

/** The shown picture with the node's stored visible layer pictures as a PNG data address; '' when no such layer exists. */
async function composeStoredLayers(node: CanvasNodeRecord, shownSrc: string, projectId: string): Promise<string> {
  const layers = readLayers(node.doodleLayers).filter((l) => l.visible && l.dataUrl);
  const source = shownSrc || readString(node.content).trim();
  if (!layers.length || !source) return '';
  let picture: string;
  let pictures: typeof layers;
  try {
    picture = await mediaRefToDataUrl(source, readString(node.mediaMimeType) || 'image/png');
    pictures = await inlineLayerPictures(projectId, layers);
  } catch (e) {
    throw new Error(messageOf(e, '无法读取图片数据'), { cause: e });
  }
  const width = readNumber(node.width);
  const height = readNumber(node.height);
  const canvas = await composeLayers(picture, pictures, width && height ? { width, height } : null);
  return canvas.toDataURL('image/png');
}

/** What the node's picture is with its layers: the live composition, else the stored one, else ''. */
export async function composedNodePicture(node: CanvasNodeRecord, shownSrc: string, projectId: string): Promise<string> {
  const live = liveCompositeOf(node.id);
  return live ? live() : composeStoredLayers(node, shownSrc, projectId);
}
