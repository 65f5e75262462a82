// A node's prompt bar with everything behind it: references and segments kept in step
// with the graph, the chosen model and its route, frame choices, the menus, the point
// estimate and the run. Mounted once a node's bar is first needed (shown, or its media
// workbench open) and kept while the view is; the bar itself shows by the frame's rule.
import { Globe, Maximize2, PencilLine, AudioLines, BookOpen, Languages, Loader2, AudioWaveform } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ComponentType } from 'react';
import type { NodeApi, NodeCreditLedger } from '../../core/nodeApi';
import type { NodeMediaState } from '../../core/nodeKinds';
import type { CanvasNodeRecord } from '../../core/records';
import { requestModelIdOf, type ModelConfig } from '../../generation/models/modelCatalog';
import { useI18n } from '../../shell/i18n/I18nProvider';
import { resolveMediaUrlSafe } from '../../store/media/mediaRefs';
import type { NodeRecordLike } from '../api/fields';
import type { NodeSummary } from '../api/neighbours';
import type { NodeFrameView } from '../frame/slots';
import { buildGenerationInput } from '../run/generationInput';
import { aspectRatioPatch, imageSettingsOf, imageSizeSummary, modelChangePatch, shapeRatioOf } from '../run/imageSettings';
import { videoSettingsOf } from '../video/videoSettings';
import { effectiveVideoCapability, multiReferenceLimitError, multiReferenceLimits, multiReferenceLimitSummary } from '../video/referenceLimits';
import { VideoSettingsButton, VideoSettingsMenu } from '../video/VideoSettingsMenu';
import { AudioControls } from '../audio/AudioControls';
import { RequestInspector } from '../run/RequestInspector';
import { AudioOptionMenu } from './AudioOptionMenu';
import { modelDisplayName, modelLabel, modelMenuWidth } from '../run/modelChoice';
import { createRunGuard, projectStillOpen, runNodeGeneration, type RunEntryMode } from '../run/runNode';
import { runSunoAdvancedAction } from '../run/audioActions';
import { resumeAttentionTask } from '../run/useTaskRecovery';
import { chooseFrames, frameCandidatesOf, frameWriteBackPatch, isImageEditMode, upstreamKindsOf, videoGenerationModeOf } from '../run/upstreamInputs';
import { useModelChoice } from '../run/useModelChoice';
import { audioSettingsOf, hasAudioTransformSource } from '../audio/audioSettings';
import { quoteRequest, requestPreviewText, type RequestPreviewContext } from '../run/requestPreview';
import { useGenerationQuote } from '../run/useGenerationQuote';
import { lyricsModePatch, instrumentalPatch } from '../api/fields';
import { ColorButton, ColorMenu, kindIcon, ModelButton, ModelMenu, PresetMenu, RunButton, SizeButton, SizeMenu, ToolButton, type ControlLook } from '../controls/BarControls';
import type { PromptReference } from './editorDom';
import { barFonts, menuSizes, promptEditorHeights, type MenuKey } from '../controls/placement';
import { barOffsetTop, PromptBar, usePromptBarLayout } from './PromptBar';
import { PromptEditor, type PromptEditorHandle } from './PromptEditor';
import { ReferenceThumbnail } from '../reference/ReferenceThumbnail';
import { ReferenceHoverPreview, ReferenceStrip, type HoverPreview, type TileProps } from './ReferenceStrip';
import { effectivePromptSegments, promptFieldsPatch, pruneReferenceSegments, referencedIds, upstreamReferencesOf, withoutReference, type PromptSegment } from '../prompt/segments';
import { pointEstimateView } from './pointEstimate';
import { useBarMenus } from './useBarMenus';
import { AudioWorkbenchHost } from './AudioWorkbenchHost';
import { translatePrompt, translateTooltip, translationModel } from './translation';
import { chatCompletion } from '../../generation/requests/chat';
import { resolveRelay } from '../../generation/models/relaySettings';
import { getGlobalApiKey } from '../../store/modelApiKeys';

/** What the bar uses of the workspace's node callbacks. */
export type PromptBarApi = Pick<NodeApi, 'onUpdateNode' | 'onContentChange' | 'getRuntimePreviewUrl' | 'getNodes' | 'getEdges' | 'getProjectId' | 'onRemoveEdge'> &
  Partial<Pick<NodeApi, 'onHistoryAdd' | 'onAssetAdd' | 'showToast' | 'onOpenPresetManager'> & NodeCreditLedger>;

type FrameFields =
  | 'node'
  | 'isDoodle'
  | 'currentProjectId'
  | 'isSelected'
  | 'scale'
  | 'sizeConfig'
  | 'canvasTheme'
  | 'isLight'
  | 'models'
  | 'projectModelPreferences'
  | 'globalApiEndpoint'
  | 'promptPresets'
  | 'height'
  | 'showPromptBar'
  | 'isGenerating'
  | 'setIsGenerating'
  | 'nodeBackgroundColor'
  | 'setNodeBackgroundColor';

/** The part of the node frame's view the bar reads. */
export interface PromptBarView extends Pick<NodeFrameView, FrameFields>, Partial<Pick<NodeFrameView, 'registerDropdownCloser' | 'runChannel'>> {
  api: PromptBarApi;
  neighbours: { incoming: readonly { edge: { id: string; source: string; target: string }; node: NodeSummary }[] };
  /** The node's media element state: its shown address is the image an edit run edits. */
  media?: Pick<NodeMediaState, 'effectiveMediaSrc'> | null;
}

/** The strip's tile: the shared reference thumbnail, typed to the strip's references. */
const Tile = ReferenceThumbnail as ComponentType<TileProps>;
const str = (v: unknown) => (typeof v === 'string' ? v : '');
const kindKeys: Record<string, string> = { text: 'text', image: 'image', video: 'video', audio: 'audio' };

/**
 * What a mounted bar keeps true of the node's stored prompt, shown or not: references whose
 * node is no longer upstream leave the prompt, and the chosen first and last frames are
 * written back.
 */
function usePromptUpkeep(view: PromptBarView) {
  const { node, api } = view;
  const { t } = useI18n();
  // Summaries are plain records of the upstream nodes' drawn fields.
  const upstream = useMemo(() => view.neighbours.incoming.map((l) => l.node as unknown as NodeRecordLike), [view.neighbours]);
  const references = useMemo(() => upstreamReferencesOf(upstream, (k) => t(kindKeys[k] ?? k)), [upstream, t]);
  const referenceIdSet = useMemo(() => new Set(references.map((r) => r.id)), [references]);
  const segments = useMemo(
    () => effectivePromptSegments(node, references),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only the prompt fields of the node decide the segments
    [node.promptSegments, node.promptText, node.promptReferenceNodeIds, references],
  );
  useEffect(() => {
    const pruned = pruneReferenceSegments(segments, referenceIdSet);
    if (pruned) api.onUpdateNode(node.id, promptFieldsPatch(pruned));
  }, [segments, referenceIdSet, api, node.id]);
  const update = useCallback((patch: Record<string, unknown>) => api.onUpdateNode(node.id, patch as Partial<CanvasNodeRecord>), [api, node.id]);
  const frameIds = useMemo(() => frameCandidatesOf(references).map((r) => r.id), [references]);
  const frames = useMemo(() => chooseFrames(node, frameIds), [node, frameIds]);
  useEffect(() => {
    const patch = frameWriteBackPatch(node, frames);
    if (patch) update(patch);
  }, [node, frames, update]);
  return { upstream, references, segments, update, frames };
}

/**
 * The bar of a node whose bar has not been shown (a view mounted as the canvas scrolls): only
 * the upkeep of the stored prompt; no model route, menus, preview or estimate.
 */
export function DormantPromptBar(view: PromptBarView) {
  usePromptUpkeep(view);
  return null;
}

export function NodePromptBar(view: PromptBarView) {
  const { node, api, isLight, sizeConfig, currentProjectId } = view;
  const { t, lang } = useI18n();
  const nodeType = node.type;
  const { upstream, references, segments, update, frames } = usePromptUpkeep(view);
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
    onUpdateNode: (id, patch) => api.onUpdateNode(id, patch as Partial<CanvasNodeRecord>),
  });
  const chosen = choice.chosen;
  const requestModel = chosen ? requestModelIdOf(chosen) : '';

  // Frames of a first-and-last-frame video node
  const isFirstLast = nodeType === 'video' && videoGenerationModeOf(node) === 'first-last-frame';

  // Sizes
  const fonts = barFonts(sizeConfig);
  const heights = promptEditorHeights(fonts.barFont);
  const layout = usePromptBarLayout(node.id, str(node.promptText), heights.compact, heights.expanded);
  const look: ControlLook = { isLight, controlFont: fonts.controlFont, optionFont: fonts.optionFont, iconSize: sizeConfig.promptBtnIconSize, padding: sizeConfig.promptBtnPadding, radius: fonts.controlRadius };
  const nodeSizes = { nodeWidth: sizeConfig.nodeWidth, nodeHeight: sizeConfig.nodeHeight, audioHeight: sizeConfig.audioHeight };
  const image = nodeType === 'image' ? imageSettingsOf(node, requestModel, nodeSizes) : null;
  const audio = nodeType === 'audio' ? audioSettingsOf(node, requestModel) : null;
  const videoCapability = nodeType === 'video' ? effectiveVideoCapability(requestModel, choice.routeCapabilities) : null;
  const video = videoCapability
    ? videoSettingsOf({ node, requestModelId: requestModel, capability: videoCapability, moderationStrategies: choice.routeCapabilities.moderationStrategies, shapeRatio: shapeRatioOf(node, videoCapability.ratios, nodeSizes) })
    : null;
  const hasTransform = hasAudioTransformSource(node, upstream.map((u) => u.type));

  // Menus
  const menus = useBarMenusFor(view);
  const names = choice.offered.map((m) => m.name);
  const modelRequest = menuSizes.model(choice.offered.length, modelMenuWidth(names, fonts.controlFont, look.iconSize), fonts.controlFont, look.padding);

  // The transform menu opens 180 px tall and is placed again at 260.
  const { resizeMenu } = menus;
  useEffect(() => {
    if (menus.open.audio === 'transform') resizeMenu('audio', menuSizes.audio('transform', true));
  }, [menus.open.audio, resizeMenu]);

  // The run
  const editorRef = useRef<PromptEditorHandle | null>(null);
  const guard = useRef(createRunGuard());
  const latest = useRef(view);
  latest.current = view;
  const busy = view.isGenerating || node.generationStatus === 'pending' || node.generationStatus === 'processing';
  const requestNodeRun = useCallback(
    (mode: RunEntryMode = 'default', currentImage = '') => {
      const v = latest.current;
      return guard.current.run(v.node.generationStatus, async () => {
        v.setIsGenerating(true);
        const credits = v.api.reserveCredits && v.api.settleCredits && v.api.refundCredits ? { reserveCredits: v.api.reserveCredits, settleCredits: v.api.settleCredits, refundCredits: v.api.refundCredits } : undefined;
        const currentNode = () => latest.current.api.getNodes().find((n) => n.id === v.node.id) ?? latest.current.node;
        const isProjectOpen = projectStillOpen(v.api);
        try {
          await runNodeGeneration(
            {
              node: () => latest.current.api.getNodes().find((n) => n.id === v.node.id) ?? latest.current.node,
              nodes: () => latest.current.api.getNodes(),
              edges: () => latest.current.api.getEdges(),
              projectId: v.currentProjectId,
              models: v.models,
              chosenModel: chosen,
              selectedRouteId: choice.routeCapabilities.routeId,
              globalApiEndpoint: v.globalApiEndpoint,
              lang,
              t,
              editor: editorRef.current,
              currentImageRef: str(v.node.content).trim() || v.media?.effectiveMediaSrc || '',
              imageSettings: image ? { aspectRatio: image.aspectRatio, resolution: image.resolution, quality: image.quality } : undefined,
              videoSettings: video ? { mode: video.mode, aspectRatio: video.aspectRatio, generateAudio: video.generateAudio, moderation: video.moderation } : undefined,
              routeCapabilities: choice.routeCapabilities,
              runSunoAdvancedAction: (request) =>
                runSunoAdvancedAction(
                  {
                    node: currentNode,
                    models: v.models,
                    chosenModel: chosen,
                    globalApiEndpoint: v.globalApiEndpoint,
                    update: (patch) => latest.current.api.onUpdateNode(v.node.id, patch as Partial<CanvasNodeRecord>),
                    setContent: (text) => latest.current.api.onContentChange(v.node.id, text),
                    addHistory: v.api.onHistoryAdd,
                    addAsset: v.api.onAssetAdd,
                    credits,
                    isProjectOpen,
                  },
                  request,
                ),
              firstFrameNodeId: frames.firstFrameNodeId,
              lastFrameNodeId: frames.lastFrameNodeId,
              getRuntimePreviewUrl: v.api.getRuntimePreviewUrl,
              update: (patch) => latest.current.api.onUpdateNode(v.node.id, patch as Partial<CanvasNodeRecord>),
              setContent: (text) => latest.current.api.onContentChange(v.node.id, text),
              addHistory: v.api.onHistoryAdd,
              addAsset: v.api.onAssetAdd,
              toast: v.api.showToast,
              applyAspectRatio: (ratio, busyImage) => {
                const current = latest.current.api.getNodes().find((n) => n.id === v.node.id) ?? latest.current.node;
                const patch = aspectRatioPatch(current, ratio, nodeSizes, busyImage);
                if (patch) latest.current.api.onUpdateNode(v.node.id, patch as Partial<CanvasNodeRecord>);
              },
              credits,
              isProjectOpen,
            },
            mode,
            currentImage,
          );
        } finally {
          latest.current.setIsGenerating(false);
        }
      });
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- re-created when an input of the request changes, not on each edit of the node; the rest is read through latest
    [chosen, choice.routeCapabilities, lang, t, image?.aspectRatio, image?.resolution, image?.quality, frames.firstFrameNodeId, frames.lastFrameNodeId, video?.mode, video?.aspectRatio, video?.generateAudio, video?.moderation],
  );

  // The workbench's bottom bar runs and picks models through the bar.
  const chooseModel = (m: ModelConfig) => update(modelChangePatch(node, requestModelIdOf(m), requestModel, nodeSizes));
  useLayoutEffect(() => {
    view.runChannel?.publish({ requestNodeRun, offered: choice.offered, chosen, chooseModel, image, video });
  });

  // Point estimate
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
      write: (patch) => latest.current.api.onUpdateNode(node.id, patch as Partial<CanvasNodeRecord>),
      toast: (text) => latest.current.api.showToast?.(text),
      setBusy: setIsTranslatingPrompt,
    });

  // Audio workbench: mounted only while open, also while the bar itself is hidden.
  const [isAudioWorkbenchOpen, setIsAudioWorkbenchOpen] = useState(false);
  const audioWorkbench =
    isAudioWorkbenchOpen && nodeType === 'audio' && !hasTransform ? (
      <AudioWorkbenchHost latest={latest} editor={editorRef} chosen={chosen} routeCapabilities={choice.routeCapabilities} requestPreview={previewText} onClose={() => setIsAudioWorkbenchOpen(false)} />
    ) : null;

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

  if (!view.showPromptBar) return audioWorkbench;

  const label = modelLabel(node.historyModelUnavailable, chosen);
  // Every menu is drawn in the bar's look at its placed spot; a choice in it closes the bar's menus.
  const menuAt = (key: MenuKey) => ({ look, placement: menus.placements[key] });
  const thenClose =
    <A,>(act: (a: A) => void) =>
    (a: A) => {
      act(a);
      menus.closeEditorDropdowns();
    };
  const placeholder = nodeType === 'audio' ? audioPlaceholder(audio, hasTransform, lang, t) : t('promptPlaceholder');
  const stems = hasTransform && audio?.effectiveTransformAction === 'stems';

  return (
    <>
      <PromptBar
        isVisible
        inline
        scale={view.scale}
        offsetTop={barOffsetTop(view.height, view.scale)}
        canvasTheme={view.canvasTheme}
        width={sizeConfig.promptBarWidth}
        borderRadius={sizeConfig.promptBorderRadius}
        fontSize={fonts.barFont}
        onMouseDown={(e) => {
          if (!(e.target as Element).closest?.('[data-dropdown]')) menus.closeBarMenus();
        }}
      >
        <div className="flex items-center gap-2 px-3 pt-2.5">
          <div className="min-w-0 flex-1">
            <ReferenceStrip
              nodeType={nodeType}
              references={references}
              referencedIds={segmentIds}
              isFirstLastFrame={isFirstLast}
              firstFrameNodeId={frames.firstFrameNodeId}
              lastFrameNodeId={frames.lastFrameNodeId}
              currentProjectId={currentProjectId}
              isLight={isLight}
              nodeBorderRadius={sizeConfig.nodeBorderRadius}
              runtimePreviewUrl={api.getRuntimePreviewUrl}
              Tile={Tile}
              onHoverPreview={setHover}
              {...stripActions}
              replacement={hasTransform ? <AudioTransformSourceChip track={audio!.sourceTrackNumber} /> : undefined}
              trailing={audio?.capability.mode === 'music' && !hasTransform ? <SongTitleField value={str(node.audioTitle)} onChange={(v) => update({ audioTitle: v })} /> : undefined}
            />
          </div>
          {!hasTransform ? (
            <div className="flex flex-none items-center gap-1">
              {audio?.capability.mode === 'music' ? (
                <>
                  <ToolButton look={look} square={false} testId="canvas-audio-custom-mode" title={audio.isCustomLyricsMode ? '自定义歌词' : '灵感创作'} label="音乐创作模式" active={audio.isCustomLyricsMode} onClick={() => update(lyricsModePatch(!audio.isCustomLyricsMode))}>
                    {audio.isCustomLyricsMode ? '歌词' : '灵感'}
                  </ToolButton>
                  <ToolButton look={look} square={false} testId="canvas-audio-instrumental-mode" title={audio.isInstrumental ? '纯音乐' : '含人声'} label="人声模式" active={audio.isInstrumental} onClick={() => update(instrumentalPatch(!audio.isInstrumental))}>
                    {audio.isInstrumental ? '纯音乐' : '人声'}
                  </ToolButton>
                </>
              ) : null}
              {nodeType === 'audio' ? (
                <ToolButton
                  look={look}
                  testId="canvas-audio-workbench"
                  title="音频工作台：参数说明、AI 助手、音色克隆与提交 JSON"
                  label="打开音频工作台"
                  active={isAudioWorkbenchOpen}
                  onClick={() => {
                    menus.closeEditorDropdowns();
                    setIsAudioWorkbenchOpen(true);
                  }}
                >
                  <AudioWaveform size={14} />
                </ToolButton>
              ) : null}
              {nodeType === 'text' ? (
                <ToolButton
                  look={look}
                  square={false}
                  testId="canvas-text-web-search"
                  title={node.textWebSearchEnabled === true ? '联网搜索已开启；当前模型或线路不支持时会在节点附近报错' : '开启联网搜索（需要当前模型和线路支持 web_search）'}
                  label={node.textWebSearchEnabled === true ? '关闭联网搜索' : '开启联网搜索'}
                  active={node.textWebSearchEnabled === true}
                  onClick={() => update({ textWebSearchEnabled: node.textWebSearchEnabled !== true })}
                >
                  <Globe size={13} />
                  联网
                </ToolButton>
              ) : null}
              {nodeType === 'text' || nodeType === 'image' || nodeType === 'video' || nodeType === 'audio' ? (
                <ToolButton look={look} testId="canvas-prompt-translate" title={translateTooltip(translator)} label="中英互译提示词" disabled={isTranslatingPrompt} onClick={runTranslation}>
                  {isTranslatingPrompt ? <Loader2 size={14} className="animate-spin" /> : <Languages size={14} />}
                </ToolButton>
              ) : null}
              {nodeType === 'text' || nodeType === 'image' || nodeType === 'video' ? (
                <div data-dropdown="">
                  <ToolButton look={look} testId="canvas-node-preset" title="预设" active={menus.open.preset} onClick={(e) => menus.toggleMenu('preset', e.currentTarget, menuSizes.preset())}>
                    <PencilLine size={14} />
                  </ToolButton>
                </div>
              ) : null}
              {nodeType === 'image' || nodeType === 'video' || nodeType === 'audio' ? (
                <ToolButton
                  look={look}
                  testId="canvas-node-full-prompt"
                  title={showInspector ? '隐藏提交 JSON' : '查看提交 JSON'}
                  active={showInspector}
                  onClick={() => {
                    menus.closeEditorDropdowns();
                    setShowInspector(!showInspector);
                  }}
                >
                  <BookOpen size={14} />
                </ToolButton>
              ) : null}
              <ToolButton look={look} testId="canvas-node-prompt-expand" title={layout.isPromptExpanded ? '收起提示词输入框' : '展开提示词输入框'} onClick={() => layout.setIsPromptExpanded(!layout.isPromptExpanded)}>
                <Maximize2 size={14} className={layout.isPromptExpanded ? 'rotate-180' : ''} />
              </ToolButton>
            </div>
          ) : null}
        </div>
        <div className="px-3 pt-1.5">
          {showInspector && !hasTransform && nodeType !== 'text' ? <RequestInspector previewText={previewText} task={node.mediaTask as never} isLight={isLight} /> : null}
          {stems ? (
            <div data-testid="canvas-audio-stems-summary" className="flex min-h-[54px] items-center text-[11px] opacity-70">
              将从上游第{audio!.sourceTrackNumber}首歌曲提取人声轨，无需填写提示词。
            </div>
          ) : (
            <PromptEditor
              ref={editorRef}
              nodeId={node.id}
              segments={segments}
              references={promptReferences}
              isLight={isLight}
              fontSize={fonts.barFont}
              height={layout.promptTextAreaHeight}
              placeholder={placeholder}
              onChange={(segs) => update(promptFieldsPatch(segs))}
              onReferenceHover={(r, rect) => setHover(r && rect ? { reference: { type: r.type, label: r.label, content: r.previewUrl, color: r.color }, rect: { left: rect.left, bottom: rect.bottom } } : null)}
            />
          )}
        </div>
        <div className="flex items-center gap-1.5 px-3 pb-2.5 pt-1">
          <div className="flex min-w-0 flex-1 items-center gap-1.5">
            {hasTransform ? (
              <span data-testid="canvas-audio-transform-model" title={`下游处理沿用 ${modelDisplayName(label)}`} className="flex h-8 min-w-0 items-center gap-1 opacity-80" style={{ maxWidth: 132, fontSize: fonts.controlFont }}>
                {kindIcon(nodeType, look.iconSize)}
                <span className="truncate">{modelDisplayName(label)}</span>
              </span>
            ) : (
              <ModelButton
                look={look}
                nodeType={nodeType}
                label={label}
                displayName={modelDisplayName(label)}
                open={menus.open.model}
                onClick={(e) => menus.toggleMenu('model', e.currentTarget, modelRequest)}
              />
            )}
            {video ? (
              <div data-dropdown="">
                <VideoSettingsButton settings={video} open={menus.open.size} onToggle={(button) => menus.toggleMenu('size', button, menuSizes.videoSettings())} controlFont={fonts.controlFont} controlRadius={fonts.controlRadius} isLight={isLight} />
              </div>
            ) : null}
            {audio ? (
              <AudioControls
                node={node}
                settings={audio}
                transformsSource={hasTransform}
                openKind={menus.open.audio}
                onToggleMenu={(kind, button) => menus.toggleAudioMenu(kind, button, menuSizes.audio(kind))}
                onUpdate={update}
                controlFont={fonts.controlFont}
                controlRadius={fonts.controlRadius}
                isLight={isLight}
              />
            ) : null}
            {image ? (
              <SizeButton look={look} ratio={image.aspectRatio} summary={imageSizeSummary(image)} open={menus.open.size} onClick={(e) => menus.toggleMenu('size', e.currentTarget, menuSizes.imageSize(image.ratioOptions.length))} />
            ) : null}
            {nodeType === 'text' ? <ColorButton look={look} color={view.nodeBackgroundColor} open={menus.open.color} onClick={(e) => menus.toggleMenu('color', e.currentTarget, menuSizes.color())} /> : null}
          </div>
          <div className={`h-3 w-px flex-none ${isLight ? 'bg-black/15' : 'bg-white/15'}`} />
          <span data-testid="canvas-node-point-estimate" title={estimate.title} className="flex-none tabular-nums opacity-70" style={{ fontSize: Math.max(10, fonts.controlFont - 1) }}>
            {estimate.text}
          </span>
          <RunButton look={look} state={busy ? 'busy' : node.generationStatus === 'attention' ? 'attention' : 'idle'} label={t('generate')} onRun={() => void requestNodeRun()} onResume={() => resumeAttentionTask(node.id)} />
        </div>
      </PromptBar>
      {menus.open.model ? (
        <ModelMenu
          {...menuAt('model')}
          nodeType={nodeType}
          models={choice.offered}
          chosenId={chosen?.id}
          onChoose={thenClose(chooseModel)}
        />
      ) : null}
      {menus.open.size && image ? (
        <SizeMenu
          {...menuAt('size')}
          qualities={image.config.qualities}
          quality={image.quality}
          resolutions={image.resolutionOptions}
          resolution={image.resolution}
          ratios={image.ratioOptions}
          ratio={image.aspectRatio}
          onQuality={(v) => update({ imageQuality: v })}
          onResolution={(v) => update({ resolution: v })}
          onRatio={(v) => {
            const patch = aspectRatioPatch(node, v, nodeSizes, busy);
            if (patch) update(patch);
          }}
        />
      ) : null}
      {menus.open.size && video && videoCapability && menus.placements.size ? (
        <VideoSettingsMenu
          settings={video}
          requestModelId={requestModel}
          placement={menus.placements.size}
          multiReferenceTitle={multiReferenceLimitError(multiReferenceLimits(videoCapability), references.map((r) => r.type)) || multiReferenceLimitSummary(multiReferenceLimits(videoCapability))}
          isLight={isLight}
          optionFont={fonts.optionFont}
          onUpdate={update}
          onRatio={(v) => {
            const patch = aspectRatioPatch(node, v, nodeSizes, false);
            if (patch) update(patch);
          }}
        />
      ) : null}
      {menus.open.audio && audio ? (
        <AudioOptionMenu {...menuAt('audio')} kind={menus.open.audio} node={node} settings={audio} onUpdate={update} onClose={() => menus.closeEditorDropdowns()} />
      ) : null}
      {menus.open.color ? <ColorMenu {...menuAt('color')} t={t} color={view.nodeBackgroundColor} onCustom={view.setNodeBackgroundColor} onQuick={thenClose(view.setNodeBackgroundColor)} /> : null}
      {menus.open.preset ? (
        <PresetMenu
          {...menuAt('preset')}
          t={t}
          presets={view.promptPresets}
          onChoose={thenClose((p) => editorRef.current?.appendText(p.content))}
          onManage={thenClose((r) => api.onOpenPresetManager?.({ x: r.left, y: r.top, width: r.width, height: r.height }))}
        />
      ) : null}
      <ReferenceHoverPreview preview={hover} />
      {audioWorkbench}
    </>
  );
}

/** The bar's menus, registered as the node's `closeEditorDropdowns`. */
function useBarMenusFor(view: PromptBarView) {
  const menus = useBarMenus(view.isSelected);
  const { registerDropdownCloser } = view;
  useEffect(() => registerDropdownCloser?.(menus.closeEditorDropdowns), [registerDropdownCloser, menus.closeEditorDropdowns]);
  return menus;
}

function AudioTransformSourceChip({ track }: { track: number }) {
  return (
    <div data-testid="canvas-audio-transform-source" title={`使用上游当前选中的第 ${track} 首歌曲`} className="flex h-7 flex-none items-center gap-1.5 rounded-lg border border-current/10 px-2 text-[11px]">
      <AudioLines size={13} />
      上游歌曲 · 第{track}首
    </div>
  );
}

function SongTitleField({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  const stop = (e: { stopPropagation(): void }) => e.stopPropagation();
  return (
    <input
      aria-label="歌曲标题"
      placeholder="标题"
      value={value}
      className="h-7 min-w-[76px] max-w-[132px] flex-none rounded-lg border border-current/10 bg-transparent px-2 text-[11px] outline-none"
      onChange={(e) => onChange(e.target.value)}
      onMouseDown={stop}
      onClick={stop}
      onKeyDown={stop}
    />
  );
}

function audioPlaceholder(audio: ReturnType<typeof audioSettingsOf> | null, hasTransform: boolean, lang: string, t: (k: string) => string): string {
  const zh = lang === 'zh';
  if (!audio) return t('promptPlaceholder');
  if (audio.capability.mode === 'music') {
    if (hasTransform) {
      return audio.effectiveTransformAction === 'cover'
        ? zh ? '补充翻唱要求（可选）...' : 'Add optional cover instructions...'
        : zh ? '输入续写歌词或续写方向（可选）...' : 'Add optional continuation lyrics or direction...';
    }
    if (audio.isCustomLyricsMode) return zh ? '输入歌词，可使用 [Verse]、[Chorus] 等段落标记...' : 'Enter lyrics with sections such as [Verse] and [Chorus]...';
    return zh ? '描述音乐主题、情绪、风格与使用场景...' : 'Describe the theme, mood, style, and intended use...';
  }
  if (audio.capability.mode === 'sound-design') return zh ? '描述环境声、动作音效、材质、距离和声音变化...' : 'Describe ambience, sound sources, materials, distance, and change over time...';
  return t('audioPromptPlaceholder');
}
