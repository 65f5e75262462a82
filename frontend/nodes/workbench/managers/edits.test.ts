import { describe, expect, test, vi } from 'vitest';
import type { CanvasNodeRecord } from '../../../core/records';
import type { NodeFrameView } from '../../frame/slots';
import type { DoodleLayer } from '../strokes';
import { workbenchTools, type WorkbenchControls } from '../chrome/TopBox';
import { createWorkbench } from './workbench';

// No canvas in jsdom: the picture work answers at once, so only the waits for the screen are left.
vi.mock('../imageOperations', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../imageOperations')>()),
  composeLayers: async () => document.createElement('canvas'),
  applyImageOperation: async () => ({ blob: new Blob(['x'], { type: 'image/png' }), width: 4, height: 4, mimeType: 'image/png' }),
  canvasToPngBlob: async () => ({ blob: new Blob(['x'], { type: 'image/png' }), width: 4, height: 4, mimeType: 'image/png' }),
}));

const before = 'data:image/png;base64,OLD';
const after = 'data:image/png;base64,NEW';

/** A workbench open on an image the view shows; a commit gives the node its new picture. */
function open(node: Partial<CanvasNodeRecord> = {}) {
  const commits: string[] = [];
  const media = { effectiveMediaSrc: before };
  const frame = {
    node: { id: 'n', type: 'image', x: 0, y: 0, ...node },
    media,
    currentProjectId: 'p',
    mediaWorkbenchMode: 'image',
    setMediaWorkbenchMode: vi.fn(),
    setFlipPreview: vi.fn(),
    api: {
      onUpdateNode: vi.fn(),
      showToast: vi.fn(),
      onCreateDerivedImage: () => true,
      onCommitImageComposite: async (id: string) => {
        commits.push(id);
        media.effectiveMediaSrc = after;
        return true;
      },
    },
  } as unknown as NodeFrameView;
  const wb = createWorkbench({ frame, firstLayerName: '图层 1', overlay: { current: null }, image: { current: null } });
  wb.store.chrome.set({ isMediaEditMode: true, shownPicture: before });
  const controls = (): WorkbenchControls => ({
    node: frame.node,
    api: frame.api,
    src: media.effectiveMediaSrc,
    resolvedSrc: media.effectiveMediaSrc,
    mode: 'image',
    isInfoPopoverOpen: false,
    isTrimMode: false,
    cropMode: false,
    imageOperationKey: wb.store.crop.get().imageOperationKey,
    awaitingPicture: wb.store.crop.get().awaitingPicture,
    wb,
  });
  /** The strip's tools that are greyed now. */
  const greyed = () => workbenchTools(controls()).filter((t) => t.disabled).map((t) => t.label);
  return { wb, media, commits, greyed };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const edits = ['裁切', '保存为新节点', '左转', '右转', '水平镜像', '垂直镜像'];

describe('an edit ends once the view shows its result', () => {
  test('水平镜像 keeps the tools and 保存为新节点 greyed, the old picture shown flipped, until its picture is on screen', async () => {
    const { wb, commits, greyed } = open();
    const mirror = wb.edits.runImageOperation({ type: 'flip', axis: 'horizontal' });
    await settle();
    expect(commits).toEqual(['n']);
    expect(wb.store.crop.get()).toMatchObject({ imageOperationKey: 'flip-horizontal', flipShown: { src: before, flip: 'flip-horizontal' } });
    expect(greyed()).toEqual(edits);
    // The node holds the new picture, the view does not show it yet: no second edit starts.
    await wb.edits.runImageOperation({ type: 'rotate', degrees: 90 });
    expect(commits).toEqual(['n']);
    wb.store.chrome.set({ shownPicture: after });
    await mirror;
    expect(wb.store.crop.get()).toMatchObject({ imageOperationKey: null, flipShown: null });
    expect(greyed()).toEqual([]);
  });

  test('a closed workbench ends the wait', async () => {
    const { wb } = open();
    const turn = wb.edits.runImageOperation({ type: 'rotate', degrees: 90 });
    await settle();
    expect(wb.store.crop.get().imageOperationKey).toBe('rotate-right');
    wb.store.chrome.set({ isMediaEditMode: false });
    await turn;
    expect(wb.store.crop.get().imageOperationKey).toBeNull();
  });

  test('保存当前图层 greys the tools until the flattened picture shows, and its layers do not come back', async () => {
    const layer: DoodleLayer = { id: 'a', name: '图层 1', dataUrl: 'data:image/png;base64,AAAA', visible: true, strokes: [] };
    const { wb, media, commits, greyed } = open({ doodleLayers: [layer] });
    wb.layers.loadStored();
    expect(await wb.edits.commitEditedImage()).toBe(true);
    expect(commits).toEqual(['n']);
    expect(wb.store.crop.get().awaitingPicture).toBe(true);
    expect(greyed()).toEqual(edits);
    await wb.edits.runImageOperation({ type: 'flip', axis: 'vertical' });
    expect(commits).toEqual(['n']);
    // The node record still holds the layers until the workspace's change is drawn.
    wb.layers.loadStored();
    expect(wb.store.layers.get().drawLayers).toEqual([]);
    wb.store.chrome.set({ shownPicture: media.effectiveMediaSrc });
    await settle();
    expect(wb.store.crop.get().awaitingPicture).toBe(false);
    expect(greyed()).toEqual([]);
  });
});
