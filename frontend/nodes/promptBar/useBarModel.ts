// What one shown (or woken) prompt bar is made of: the node's references, model choice and
// settings, the bar's sizes, menus and run, the request preview with its point estimate,
// the hover preview, the translation and the audio workbench. The bar's parts read what
// they show from it and act through it.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { requestModelIdOf, type ModelConfig } from '../../generation/models/modelCatalog';
import { chatCompletion } from '../../generation/requests/chat';
import { resolveRelay } from '../../generation/models/relaySettings';
import { useI18n } from '../../shell/i18n/I18nProvider';
import { resolveMediaUrlSafe } from '../../store/media/mediaRefs';
import { getGlobalApiKey } from '../../store/modelApiKeys';
import { audioSettingsOf, hasAudioTransformSource } from '../audio/audioSettings';
import type { ControlLook } from '../controls/BarControls';
import { barFonts, menuSizes, promptEditorHeights } from '../controls/placement';
import { promptFieldsPatch, referencedIds, withoutReference, type PromptSegment } from '../prompt/segments';
import { buildGenerationInput } from '../run/generationInput';
import { imageSettingsOf, modelChangePatch, shapeRatioOf } from '../run/imageSettings';
import { modelMenuWidth } from '../run/modelChoice';
import { quoteRequest, requestPreviewText, type RequestPreviewContext } from '../run/requestPreview';
import { isImageEditMode, upstreamKindsOf, videoGenerationModeOf } from '../run/upstreamInputs';
import { useGenerationQuote } from '../run/useGenerationQuote';
import { useModelChoice } from '../run/useModelChoice';
import { effectiveVideoCapability } from '../video/referenceLimits';
import { videoSettingsOf } from '../video/videoSettings';
import { useBarRun } from './barRun';
import type { PromptReference } from './editorDom';
import type { PromptBarView, PromptUpkeep } from './NodePromptBar';
import { usePromptBarLayout } from './PromptBar';
import type { PromptEditorHandle } from './PromptEditor';
import { pointEstimateView } from './pointEstimate';
import type { HoverPreview } from './ReferenceStrip';
import { translatePrompt, translateTooltip, translationModel } from './translation';
import { useBarMenus } from './useBarMenus';

const str = (v: unknown) => (typeof v === 'string' ? v : '');

export type BarModel = ReturnType<typeof useBarModel>;

export function useBarModel(view: PromptBarView, upkeep: PromptUpkeep) {
  const { node, api, sizeConfig, currentProjectId } = view;
  const { t, lang } = useI18n();
  const nodeType = node.type;
  const { upstream, references, segments, update, frames } = upkeep;
  const promptReferences = useMemo<PromptReference[]>(
    () =>
      references.map((r) => ({
        nodeId: r.id,
        label: r.label,
        type: r.type,
        color: r.color,
        previewUrl: r.content ? api.getRuntimePreviewUrl(r.content) || resolveMediaUrlSafe(currentProjectId, r.content) || r.content : '',
      })),
    [references, api, currentProjectId],
  );
  const segmentIds = useMemo(() => new Set(referencedIds(segments)), [segments]);

  // Model choice and route
  const upstreamKinds = useMemo(() => upstreamKindsOf(upstream), [upstream]);
  const choice = useModelChoice({
    nodeId: node.id,
    nodeType,
    generationModelId: str(node.generationModelId),
    videoModerationStrategy: node.videoModerationStrategy,
    models: view.models,
    selection: view.projectModelPreferences,
    upstreamKinds,
    onUpdateNode: (_id, patch) => update(patch),
  });
  const chosen = choice.chosen;
  const requestModel = chosen ? requestModelIdOf(chosen) : '';

  // Frames of a first-and-last-frame video node
  const isFirstLast = nodeType === 'video' && videoGenerationModeOf(node) === 'first-last-frame';

  // Sizes and settings
  const fonts = barFonts(sizeConfig);
  const heights = promptEditorHeights(fonts.barFont);
  const layout = usePromptBarLayout(node.id, str(node.promptText), heights.compact, heights.expanded);
  const look: ControlLook = { isLight: view.isLight, controlFont: fonts.controlFont, optionFont: fonts.optionFont, iconSize: sizeConfig.promptBtnIconSize, padding: sizeConfig.promptBtnPadding, radius: fonts.controlRadius };
  const nodeSizes = { nodeWidth: sizeConfig.nodeWidth, nodeHeight: sizeConfig.nodeHeight, audioHeight: sizeConfig.audioHeight };
  const image = nodeType === 'image' ? imageSettingsOf(node, requestModel, nodeSizes) : null;
  const audio = nodeType === 'audio' ? audioSettingsOf(node, requestModel) : null;
  const videoCapability = nodeType === 'video' ? effectiveVideoCapability(requestModel, choice.routeCapabilities) : null;
  const video = videoCapability
    ? videoSettingsOf({ node, requestModelId: requestModel, capability: videoCapability, moderationStrategies: choice.routeCapabilities.moderationStrategies, shapeRatio: shapeRatioOf(node, videoCapability.ratios, nodeSizes) })
    : null;
  const hasTransform = hasAudioTransformSource(node, upstream.map((u) => u.type));

  // Menus, registered as the node's `closeEditorDropdowns`
  const menus = useBarMenus(view.isSelected);
  const { registerDropdownCloser } = view;
  useEffect(() => registerDropdownCloser?.(menus.closeEditorDropdowns), [registerDropdownCloser, menus.closeEditorDropdowns]);
  const modelRequest = menuSizes.model(choice.offered.length, modelMenuWidth(choice.offered.map((m) => m.name), fonts.controlFont, look.iconSize), fonts.controlFont, look.padding);

  // The transform menu opens 180 px tall and is placed again at 260.
  const { resizeMenu } = menus;
  useEffect(() => {
    if (menus.open.audio === 'transform') resizeMenu('audio', menuSizes.audio('transform', true));
  }, [menus.open.audio, resizeMenu]);

  // The run
  const editorRef = useRef<PromptEditorHandle | null>(null);
  const latest = useRef(view);
  latest.current = view;
  const busy = view.isGenerating || node.generationStatus === 'pending' || node.generationStatus === 'processing';
  const requestNodeRun = useBarRun({ latest, editorRef, chosen, routeCapabilities: choice.routeCapabilities, lang, t, image, video, frames, nodeSizes });

  // The workbench's bottom bar runs and picks models through the bar.
  const chooseModel = (m: ModelConfig) => update(modelChangePatch(node, requestModelIdOf(m), requestModel, nodeSizes));
  useLayoutEffect(() => {
    view.runChannel?.publish({ requestNodeRun, offered: choice.offered, chosen, chooseModel, image, video });
  });

  // Request preview and point estimate
  const previewContext: RequestPreviewContext = {
    node,
    nodes: [node, ...upstream],
    edges: view.neighbours.incoming.map((l) => l.edge),
    model: chosen,
    promptSegments: segments,
    referenceTypes: references.map((r) => r.type),
    frames,
    image: image ?? undefined,
    video: video ?? undefined,
    audio: audio ?? undefined,
  };
  const finalText = buildGenerationInput({ target: node, nodes: previewContext.nodes, edges: previewContext.edges, model: requestModel, mode: 'text', promptSegments: segments }).prompt.finalText;
  const previewText = requestPreviewText(previewContext);
  const [showInspector, setShowInspector] = useState(false);
  // Only a shown bar asks for its estimate: the views mounted as the canvas scrolls ask nothing.
  const quote = chosen && view.showPromptBar ? quoteRequest(previewContext, previewText, finalText, nodeType === 'image' && isImageEditMode(node, upstream)) : null;
  const quoteState = useGenerationQuote(quote, `${finalText}\u0000${previewText}`);
  const estimate = pointEstimateView({ relay: !!chosen?.customRelayEnabled, points: typeof quoteState.quote?.estimatedPoints === 'number' ? quoteState.quote.estimatedPoints : undefined, loading: quoteState.isLoading });

  // Hover preview
  const [hover, setHover] = useState<HoverPreview | null>(null);
  useEffect(() => {
    if (!view.showPromptBar) setHover(null);
  }, [view.showPromptBar]);

  const removePromptReference = (id: string) => {
    const current: PromptSegment[] = editorRef.current ? editorRef.current.getSegments() : segments;
    update(promptFieldsPatch(withoutReference(current, id)));
    api.onRemoveEdge(id, node.id);
  };

  // Translation
  const [isTranslatingPrompt, setIsTranslatingPrompt] = useState(false);
  const translator = translationModel(node, chosen, view.models);
  const latestSegments = useRef(segments);
  latestSegments.current = segments;
  const runTranslation = () =>
    void translatePrompt({
      readSegments: () => (editorRef.current ? editorRef.current.getSegments() : latestSegments.current),
      model: translator,
      globalApiEndpoint: view.globalApiEndpoint,
      getGlobalApiKey,
      resolveRelay,
      chatCompletion: (base, key, model, messages) => chatCompletion(base, key, model, messages),
      write: (patch) => latest.current.api.onUpdateNode(node.id, patch),
      toast: (text) => latest.current.api.showToast?.(text),
      setBusy: setIsTranslatingPrompt,
    });

  // Audio workbench: mounted only while open, also while the bar itself is hidden.
  const [isAudioWorkbenchOpen, setIsAudioWorkbenchOpen] = useState(false);

  // Stable strip actions reading the latest state, so the strip redraws only when what it shows changes.
  const stripLatest = useRef({ removePromptReference, references, frames, update, api });
  stripLatest.current = { removePromptReference, references, frames, update, api };
  const stripActions = useMemo(
    () => ({
      onInsert: (id: string) => editorRef.current?.insertReference(id),
      onRemove: (id: string) => stripLatest.current.removePromptReference(id),
      onAddReference: () => {
        if (!stripLatest.current.references.length) {
          stripLatest.current.api.showToast?.('请先连接一个上游素材节点');
          return;
        }
        editorRef.current?.focus();
        editorRef.current?.openReferenceMenu();
      },
      onEmptySlot: (slot: string) => stripLatest.current.api.showToast?.(`请先连接${slot}图片节点`),
      onSwapFrames: () => {
        const f = stripLatest.current.frames;
        stripLatest.current.update({ videoFirstFrameNodeId: f.lastFrameNodeId, videoLastFrameNodeId: f.firstFrameNodeId });
      },
    }),
    [],
  );

  return {
    view,
    node,
    nodeType,
    t,
    lang,
    update,
    references,
    segments,
    frames,
    promptReferences,
    segmentIds,
    isFirstLast,
    choice,
    chosen,
    requestModel,
    fonts,
    layout,
    look,
    nodeSizes,
    image,
    audio,
    video,
    videoCapability,
    hasTransform,
    menus,
    modelRequest,
    editorRef,
    latest,
    busy,
    requestNodeRun,
    chooseModel,
    previewText,
    estimate,
    inspector: { shown: showInspector, setShown: setShowInspector },
    hover,
    setHover,
    translation: { busy: isTranslatingPrompt, tooltip: translateTooltip(translator), run: runTranslation },
    audioWorkbench: { open: isAudioWorkbenchOpen, setOpen: setIsAudioWorkbenchOpen },
    stripActions,
  };
}
