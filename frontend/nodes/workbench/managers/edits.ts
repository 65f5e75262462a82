// Image edits in the workbench: crop mode and its ratio, turning and mirroring, the picture
// composed with its layers, and its saving into the node or as a new node.
import { mediaRefToDataUrl } from '../../../store/media/mediaRefs';
import { readString } from '../../api/fields';
import { inlineLayerPictures, layerPictureDataUrl } from '../../media/layerPictures';
import {
  applyImageOperation,
  canvasToPngBlob,
  composeLayers,
  cropOverlayRatio,
  cropRectForRatio,
  imageAspectOf,
  messageOf,
  operationKeyOf,
  wholeImage,
  type CropRatioId,
  type ImageOperation,
} from '../imageOperations';
import { setLiveComposite } from '../liveComposite';
import type { WorkbenchStore } from '../store';
import { layerHasContent } from '../strokes';
import type { DrawingManager } from './drawing';
import { apiOf, nodeOf, type WorkbenchInputs } from './inputs';
import type { LayersManager } from './layers';
import type { ViewManager } from './view';

export function createEditsManager(
  store: Pick<WorkbenchStore, 'crop' | 'chrome' | 'layers'>,
  inputs: WorkbenchInputs,
  parts: { drawing: DrawingManager; layers: LayersManager; view: ViewManager },
) {
  const { crop } = store;
  const { drawing, layers, view } = parts;
  let running = false;

  const imageAspect = () => imageAspectOf(store.chrome.get().mediaNaturalSize, nodeOf(inputs));
  /** The ratio the crop overlay keeps, or null for any. */
  const overlayRatio = () => cropOverlayRatio(crop.get().cropRatioId, imageAspect());

  const setCropRatio = (id: CropRatioId) => {
    crop.set({ cropRatioId: id });
    if (id === 'free') return;
    const aspect = imageAspect();
    const ratio = cropOverlayRatio(id, aspect);
    if (ratio !== null) crop.set({ cropRect: cropRectForRatio(aspect, ratio) });
  };
  const toggleCrop = () => {
    if (crop.get().cropMode) {
      crop.set({ cropMode: false });
      return;
    }
    crop.set({ cropRatioId: 'original', cropRect: wholeImage });
    drawing.toolsOff();
    crop.set({ cropMode: true });
  };
  const cancelCrop = () => crop.set({ cropMode: false });

  /** The shown picture (for a video, the active or first layer's picture) with the committed layers over it, or null. */
  const composeCanvas = async (): Promise<HTMLCanvasElement | null> => {
    const n = nodeOf(inputs);
    let source = inputs.frame.media?.effectiveMediaSrc || '';
    if (n.type === 'video') {
      const list = store.layers.get().drawLayers;
      const active = store.layers.get().activeLayerId;
      source = list.find((l) => l.id === active)?.dataUrl || list.find((l) => l.dataUrl)?.dataUrl || '';
    }
    if (!source) return null;
    const projectId = inputs.frame.currentProjectId;
    // Read from the press on: the shown address is the one of this moment.
    const picture = n.type === 'video' ? layerPictureDataUrl(projectId, source) : mediaRefToDataUrl(source, readString(n.mediaMimeType) || 'image/png');
    picture.catch(() => undefined);
    const committed = await layers.commitActive();
    let dataUrl: string;
    let pictures: typeof committed;
    try {
      dataUrl = await picture;
      pictures = await inlineLayerPictures(projectId, committed);
    } catch (e) {
      throw new Error(messageOf(e, '无法读取图片数据'), { cause: e });
    }
    const fallback = store.chrome.get().mediaNaturalSize ?? (typeof n.width === 'number' && typeof n.height === 'number' ? { width: n.width, height: n.height } : null);
    return composeLayers(dataUrl, pictures, fallback);
  };

  const composeDataUrl = async () => {
    const canvas = await composeCanvas();
    return canvas ? canvas.toDataURL('image/png') : '';
  };

  /** The address of the node's picture, as the view is to show it. */
  const pictureSrc = () => inputs.frame.media?.effectiveMediaSrc || '';

  /**
   * Resolves once the view shows the node's picture that replaced `from` (drawn, or failed to
   * load), or shows none, or the workbench has closed: until then a save would not store the
   * picture on screen.
   */
  const pictureShown = (from: string) =>
    new Promise<void>((resolve) => {
      const check = () => {
        const now = pictureSrc();
        const { shownPicture, isMediaEditMode } = store.chrome.get();
        if (isMediaEditMode && now && (now === from || shownPicture !== now)) return;
        off();
        resolve();
      };
      const off = store.chrome.subscribe(check);
      check();
    });

  /** Live layers with content make the node's picture the composed one. */
  const publishLiveComposite = (hasLiveContent: boolean) => {
    const id = nodeOf(inputs).id;
    setLiveComposite(id, hasLiveContent ? composeDataUrl : null);
    return () => setLiveComposite(id, null);
  };

  const runImageOperation = async (op: ImageOperation) => {
    if (nodeOf(inputs).type !== 'image' || running || crop.get().awaitingPicture) return;
    const commit = apiOf(inputs).onCommitImageComposite;
    if (!commit) {
      apiOf(inputs).showToast('当前版本无法保存编辑后的图片素材');
      return;
    }
    const key = operationKeyOf(op);
    const flip = key === 'flip-horizontal' || key === 'flip-vertical' ? key : null;
    const from = pictureSrc();
    running = true;
    crop.set({ imageOperationKey: key, flipShown: flip ? { src: from, flip } : null });
    const setFlipPreview = inputs.frame.setFlipPreview;
    if (flip) setFlipPreview(flip);
    try {
      const canvas = await composeCanvas();
      if (!canvas) throw new Error('当前没有可处理的图片');
      const result = await applyImageOperation(canvas, op);
      if (!(await commit(nodeOf(inputs).id, result))) throw new Error('图片处理结果保存失败');
      // The node shows its new picture from here; the workbench's view shows the old one flipped until then.
      setFlipPreview(null);
      layers.storedTakenIn();
      layers.clearLive();
      drawing.resetSelection();
      drawing.resetInteraction();
      drawing.toolsOff();
      crop.set({ cropMode: false });
      view.reset();
      // The operation ends (and its tools take presses again) once its result is on screen.
      await pictureShown(from);
    } catch (e) {
      apiOf(inputs).showToast(messageOf(e, '图片处理失败，请稍后重试'));
    } finally {
      running = false;
      crop.set({ imageOperationKey: null, flipShown: null });
      setFlipPreview(null);
    }
  };

  const applyCrop = () => void runImageOperation({ type: 'crop', rect: crop.get().cropRect });

  /** Flattens the layers into the node's picture; true when done or when there was nothing to do. */
  const commitEditedImage = async (): Promise<boolean> => {
    if (nodeOf(inputs).type !== 'image') return true;
    const committed = await layers.commitActive();
    if (!committed.some(layerHasContent)) return true;
    const commit = apiOf(inputs).onCommitImageComposite;
    if (!commit) throw new Error('当前版本无法保存编辑后的图片素材');
    const canvas = await composeCanvas();
    if (!canvas) throw new Error('无法生成编辑后的图片素材');
    const image = await canvasToPngBlob(canvas);
    const from = pictureSrc();
    if (!(await commit(nodeOf(inputs).id, image))) throw new Error('编辑后的图片素材保存失败');
    layers.storedTakenIn();
    layers.clearLive();
    // Until the flattened picture is on screen a save or an edit would take the picture without the layers.
    crop.set({ awaitingPicture: true });
    void pictureShown(from).then(() => crop.set({ awaitingPicture: false }));
    return true;
  };

  const saveEditAsNewNode = async () => {
    const n = nodeOf(inputs);
    const create = apiOf(inputs).onCreateDerivedImage;
    if (n.type !== 'image' || !create) throw new Error('当前素材暂不支持另存为编辑节点');
    const content = await composeDataUrl();
    if (!content) throw new Error('当前没有可保存的编辑结果');
    const name = `${readString(n.name).trim() || '图片'} 编辑结果`;
    if (!create(n.id, { content, name, promptText: readString(n.promptText) })) throw new Error('编辑结果节点创建失败');
    apiOf(inputs).showToast('已创建新的编辑结果节点');
  };

  return { overlayRatio, setCropRatio, toggleCrop, cancelCrop, applyCrop, composeCanvas, composeDataUrl, publishLiveComposite, runImageOperation, commitEditedImage, saveEditAsNewNode };
}

export type EditsManager = ReturnType<typeof createEditsManager>;
