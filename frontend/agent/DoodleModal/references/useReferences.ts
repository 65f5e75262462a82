// Operations of the reference column, the prompt references, the markers dropped on the
// board and the board image generation.
import type { DragEvent as ReactDragEvent } from 'react';
import { generateSingleImage, resumeImageTask } from '../../../generation/requests/images';
import { recoverImageRequest } from '../../../generation/requests/recovery';
import { resolveRelay } from '../../../generation/models/relaySettings';
import { logInfo } from '../../../shell/appLog';
import { getGlobalApiKey } from '../../../store/modelApiKeys';
import type { BoardImageSlot, ReferenceLayer } from '../document/document';
import type { PartContext } from '../frame/scope';
import { isImageFile, readFileAsDataUrl } from '../slots/imageSlots';
import { activeBoardOf } from '../slots/useImageSlots';
import {
  addReferenceToPrompt,
  applyGeneratedImage,
  characterEntry,
  droppedReference,
  boardTaskTexts,
  generationFailureMessage,
  layerToReference,
  markerBox,
  markerSlot,
  moveCharacterSlot,
  placeCharacterEntries,
  placeMarkerInBoard,
  planBoardGeneration,
  removeCharacterSlot,
  removeReferenceFromPrompt,
  requestBoardImage,
  toggleHeldReference,
  updateReferenceLayer,
  type GenerationServices,
} from './references';

export interface ReferenceOps {
  /** Images chosen in the hidden input of the character panel. */
  handleCharacterFiles: (files: File[]) => void;
  /** A reference dragged over or dropped on the board surface. */
  handleSurfaceDragOver: (e: ReactDragEvent) => void;
  handleSurfaceDrop: (e: ReactDragEvent) => void;
  pickCharacterImages: (index: number) => void;
  removeCharacterSlot: (index: number, id: string) => void;
  moveCharacterSlot: (from: number, to: number) => void;
  updateReferenceLayer: (id: string, fields: Partial<ReferenceLayer>) => void;
  addReferenceToPrompt: (id: string) => void;
  removeReferenceFromPrompt: (id: string) => void;
  toggleHeldReference: (id: string) => void;
  placeReferenceMarker: (layer: ReferenceLayer, clientX: number, clientY: number) => void;
  /** "入库": a board layer's picture into the reference column. */
  addLayerToReferences: (slot: BoardImageSlot) => void;
  generateBoardImage: () => Promise<void>;
}

export const generationServices: GenerationServices = { getGlobalApiKey, resolveRelay, generateSingleImage, recoverImageRequest, resumeImageTask };

export function createReferences(part: PartContext, services: GenerationServices = generationServices): ReferenceOps {
  const { s, host } = part;
  const notify = (message: string) => host.notify(message);
  const mounted = () => part.alive?.() ?? true;
  // One request at a time, also between a click and the render that disables the button.
  let generating = false;

  const updateLayer = (id: string, fields: Partial<ReferenceLayer>) => s.setReferenceLayers((list) => updateReferenceLayer(list, id, fields));

  const placeReferenceMarker = (layer: ReferenceLayer, clientX: number, clientY: number) => {
    const { boards, activeBoardId, canvasSize } = s.get();
    const board = activeBoardOf(boards, activeBoardId);
    if (!board) return;
    const rect = s.boardSurfaceRef.current?.getBoundingClientRect() ?? null;
    const marker = markerSlot(layer, markerBox(canvasSize, clientX, clientY, rect));
    s.setBoards((list) => placeMarkerInBoard(list, board.id, marker));
    s.setPromptReferenceIds((ids) => (ids.includes(layer.id) ? ids : [...ids, layer.id]));
    updateLayer(layer.id, { visible: true });
    notify('参考图已标记到当前画板');
  };

  return {
    handleCharacterFiles: (files) => {
      const n = s.pendingCharacterSlotRef.current;
      s.pendingCharacterSlotRef.current = null;
      const images = files.filter(isImageFile);
      if (n === null || n < 0 || !images.length) return;
      void Promise.all(images.map(readFileAsDataUrl)).then((urls) => {
        const entries = urls.flatMap((url, i) => (url ? [characterEntry(images[i].name, url)] : []));
        if (entries.length) s.setReferenceLayers((list) => placeCharacterEntries(list, n, entries));
      });
    },
    handleSurfaceDragOver: (e) => {
      e.preventDefault();
      e.stopPropagation();
      e.dataTransfer.dropEffect = 'copy';
    },
    handleSurfaceDrop: (e) => {
      e.preventDefault();
      e.stopPropagation();
      const layer = droppedReference(s.get().referenceLayers, e.dataTransfer.getData('text/plain'));
      if (layer) placeReferenceMarker(layer, e.clientX, e.clientY);
    },
    pickCharacterImages: (index) => {
      s.pendingCharacterSlotRef.current = index;
      s.characterFileInputRef.current?.click();
    },
    // Applied to the latest lists, so characters still being read in are kept.
    removeCharacterSlot: (index, id) => {
      s.setReferenceLayers((list) => removeCharacterSlot(list, [], index, id).referenceLayers);
      s.setPromptReferenceIds((ids) => removeReferenceFromPrompt(ids, id));
    },
    moveCharacterSlot: (from, to) => s.setReferenceLayers((list) => moveCharacterSlot(list, from, to)),
    updateReferenceLayer: updateLayer,
    addReferenceToPrompt: (id) => {
      const layers = s.get().referenceLayers;
      s.setPromptReferenceIds((ids) => addReferenceToPrompt(ids, layers, id));
    },
    removeReferenceFromPrompt: (id) => s.setPromptReferenceIds((ids) => removeReferenceFromPrompt(ids, id)),
    toggleHeldReference: (id) => s.setHeldReferenceLayerId((held) => toggleHeldReference(held, id)),
    placeReferenceMarker,
    addLayerToReferences: (slot) => {
      const { referenceLayers, extractedAssets, generationPrompt } = s.get();
      const taken = layerToReference(slot, referenceLayers, extractedAssets, generationPrompt);
      if (taken.ok) s.setReferenceLayers((list) => [...list, taken.layer]);
      notify(taken.message);
    },
    generateBoardImage: async () => {
      if (generating) return;
      const v = s.get();
      const board = activeBoardOf(v.boards, v.activeBoardId);
      const planned = planBoardGeneration({
        activeBoardId: board?.id,
        model: part.view.activeGenerationModel,
        storyText: v.storyText,
        stylePreset: v.stylePreset,
        cameraPreset: v.cameraPreset,
        shotPreset: v.shotPreset,
        promptReferenceLayers: part.view.promptReferenceLayers,
        activeBoardSlots: part.view.activeBoardSlots,
        generationPrompt: v.generationPrompt,
        canvasSize: v.canvasSize,
        extractedAssets: v.extractedAssets,
        referenceLayers: v.referenceLayers,
      });
      if (!planned.ok) {
        if (planned.message) notify(planned.message);
        return;
      }
      const { plan } = planned;
      generating = true;
      s.setBoardGenerationStatus('pending');
      const prompt = v.generationPrompt.trim() || undefined;
      try {
        const url = await requestBoardImage(plan, host.globalApiEndpoint, services, undefined, () => {
          if (mounted()) notify(boardTaskTexts.waiting);
        });
        // A board closed or deleted meanwhile: the charged picture goes where every other
        // generated picture is kept, the history and the asset library.
        const closed = !mounted();
        if (closed || !s.get().boards.some((b) => b.id === plan.boardId)) {
          logInfo('general', 'Board image kept in the history and library: its board is gone', { boardId: plan.boardId, closed });
          host.keepGeneratedImage?.({ url, name: plan.slotName, prompt, modelId: plan.model.id, requestModelId: plan.requestModelId, modelName: plan.model.name });
          if (!closed) notify('生成完成，但目标画板已删除，结果已保存到历史记录和素材库');
          return;
        }
        s.setBoards((list) => applyGeneratedImage(list, plan.boardId, url, plan.slotName));
        notify('生成结果已放入当前画板第一层');
      } catch (error) {
        console.error('Doodle image generation failed:', error);
        if (mounted()) notify(generationFailureMessage(error));
      } finally {
        generating = false;
        if (mounted()) s.setBoardGenerationStatus('idle');
      }
    },
  };
}
