// The storyboard and drawing board: a full-window view over the workspace for one drawing
// node. It works on its own copy of the node's storyboard; nothing reaches the node before
// save and close. Each part adds its operations here (one hook each) and its components to
// the regions of the layout.
import { useRef } from 'react';
import { modelCatalog } from '../../generation/models/modelCatalog';
import { useI18n } from '../../shell/i18n/I18nProvider';
import { useDrawingCanvas } from './drawing/useDrawingCanvas';
import { useCanvasStage } from './stage/useCanvasStage';
import { useBoards } from './boards/useBoards';
import { useReview } from './review/useReview';
import { useImageSlots } from './slots/useImageSlots';
import { useReferences } from './references/useReferences';
import { useStory } from './story/useStory';
import { useOpeningSaving } from './opening/useOpeningSaving';
import { useHint, useReviewUpkeep, useSeparatorDrag, useTimelineWidth } from './frame/effects';
import { BoardLayout } from './frame/Layout';
import { StoryboardContext, type DoodleModalProps, type PartContext, type StoryboardHost, type StoryboardOps } from './frame/scope';
import { useBoardShortcuts, usePanelSwitches } from './frame/shortcuts';
import { applyValues, characterSlotCount, useStoryboardState } from './frame/state';
import { isLightTheme, storyboardTheme } from './frame/theme';
import { deriveBoardView } from './frame/view';

export type { DoodleModalProps } from './frame/scope';

const noNotice = () => undefined;

export function DoodleModal(props: DoodleModalProps) {
  const { isOpen } = props;
  const { t } = useI18n();
  const s = useStoryboardState();
  const isLight = isLightTheme(props.canvasTheme);
  const models = props.models ?? modelCatalog;
  const host: StoryboardHost = {
    isLight,
    theme: storyboardTheme(isLight),
    t: (key) => String(t(key)),
    models,
    globalApiEndpoint: props.globalApiEndpoint ?? '',
    notify: props.showToast ?? noNotice,
    onSave: props.onSave,
    onClose: props.onClose,
    keepGeneratedImage: props.onKeepGeneratedImage,
  };
  const view = deriveBoardView({
    boards: s.boards,
    activeBoardId: s.activeBoardId,
    referenceLayers: s.referenceLayers,
    promptReferenceIds: s.promptReferenceIds,
    heldReferenceLayerId: s.heldReferenceLayerId,
    characterSlotCount,
    models,
    generationModelId: s.generationModelId,
    showOnionSkin: s.showOnionSkin,
    onionLayerCount: s.onionLayerCount,
    isPreviewPlaying: s.isPreviewPlaying,
    previewBoardId: s.previewBoardId,
    frameRate: s.frameRate,
    reviewSelectedBoardIds: s.reviewSelectedBoardIds,
    reviewFocusBoardId: s.reviewFocusBoardId,
    reviewCanvasAnchor: s.reviewCanvasAnchor,
    canvasSize: s.canvasSize,
  });

  const opsRef = useRef<StoryboardOps | null>(null);
  const ops = useRef(() => opsRef.current as StoryboardOps).current;
  const part: PartContext = { s, host, ops, view };

  // Effects run in this order: panel switches, hint, opening, then the parts' own.
  usePanelSwitches(s, isOpen);
  useHint(s, isOpen);
  const openingSaving = useOpeningSaving(part, props);
  const drawing = useDrawingCanvas(part);
  const stage = useCanvasStage(part);
  const boards = useBoards(part);
  const review = useReview(part);
  const slots = useImageSlots(part);
  const references = useReferences(part);
  const story = useStory(part);
  useTimelineWidth(s, isOpen);
  useReviewUpkeep(s, isOpen, (patch) => applyValues(s, patch));
  useSeparatorDrag(s, ops, isOpen);
  useBoardShortcuts(s, ops, isOpen);

  const merged: StoryboardOps = { ...drawing, ...stage, ...boards, ...review, ...slots, ...references, ...story, ...openingSaving };
  opsRef.current = merged;

  if (!isOpen) return null;
  return (
    <StoryboardContext.Provider value={{ s, view, host, ops: merged }}>
      <BoardLayout />
    </StoryboardContext.Provider>
  );
}

export default DoodleModal;
