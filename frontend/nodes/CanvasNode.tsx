// One node of the canvas: the frame with its header, the body of the node's kind and the
// parts other modules mount into the frame's slots (prompt bar, handles, note layer,
// workbenches). Everything it changes goes through the node API.
import { createElement, useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import type { NodeApi } from '../core/nodeApi';
import { nodeKindOf, type FlipPreview } from '../core/nodeKinds';
import type { CanvasEdgeRecord, CanvasNodeRecord } from '../core/records';
import { countNodeRender } from '../core/renderStats';
import { defaultSizeConfig, type SizeConfig } from '../core/sizeConfig';
import { stripThinkTags } from '../generation/requests/chat';
import type { ModelConfig, ProjectModelSelection } from '../generation/models/modelCatalog';
import { useI18n } from '../shell/i18n/I18nProvider';
import type { PromptPreset } from '../shell/presets/promptPresets';
import { readRating, readString, ratingColors } from './api/fields';
import { noNeighbours, type NodeNeighbours } from './api/neighbours';
import { normalizeStemTracks } from './media/audioTracks';
import { defaultNodeBackground, derivedNodeSizes, discardedStyle, hasThinkTag, isLightColor, nodeBoxShadow, shouldShowNodeToolbar, shouldShowPromptBar } from './frame/frameRules';
import { NodeHeader } from './frame/NodeHeader';
import { NodeStatusBubble } from './frame/NodeStatusBubble';
import { frameSlotComponents, hasFrameSlot, type MediaWorkbenchMode, type NodeFrameSlot, type NodeFrameView } from './frame/slots';
import { useNodeInteraction, type Corner } from './frame/useNodeInteraction';
import { UnknownBody } from './kinds';
import { nodeDisplayName, useNodeMediaInfo, type NaturalSize } from './media/mediaLabels';
import { useRetryingMedia } from './media/useRetryingMedia';
import { isGeneratingPlaceholder } from './run/mediaRuns';
import { chosenRequestModelId } from './run/modelChoice';
import { createNodeRunChannel } from './run/nodeRunChannel';
import { useStillFrames } from './video/stillFrame';
import { useNodeMediaImport } from './upload/useNodeMediaImport';

export type NodeSizeConfig = SizeConfig;

export interface CanvasNodeProps {
  /** The stored record with its type folded ("doodle" → image, "avatar_video" → video). */
  node: CanvasNodeRecord;
  /** What the node shows of the nodes joined to it. */
  neighbours?: NodeNeighbours<CanvasEdgeRecord>;
  api: NodeApi;
  isDoodle: boolean;
  currentProjectId: string;
  isSelected: boolean;
  /** The number of selected nodes, handed to selected nodes only (others get 0). */
  selectedCount: number;
  scale: number;
  canvasTheme: 'dark' | 'light';
  isGroupNodeLocked: boolean;
  isNoteActive?: boolean;
  noteControlsVisible?: boolean;
  sizeConfig?: NodeSizeConfig;
  models?: readonly ModelConfig[];
  projectModelPreferences?: ProjectModelSelection;
  globalApiEndpoint?: string;
  promptPresets?: readonly PromptPreset[];
  /** The registered preview of the node's own media reference. */
  runtimePreviewUrl?: string | null;
}

const noModels: readonly ModelConfig[] = [];
const noPresets: readonly PromptPreset[] = [];
const cornerCursor = (c: Corner) => (c === 'top-left' || c === 'bottom-right' ? 'nwse-resize' : 'nesw-resize');

function SlotList({ slot, view }: { slot: NodeFrameSlot; view: NodeFrameView }) {
  return <>{frameSlotComponents(slot).map((Slot, i) => createElement(Slot, { key: i, ...view }))}</>;
}

export function CanvasNode(props: CanvasNodeProps) {
  const { node, api, isDoodle, currentProjectId, isSelected, scale, canvasTheme, isGroupNodeLocked } = props;
  const selectedCount = isSelected ? props.selectedCount : 0;
  const isNoteActive = props.isNoteActive ?? false;
  const noteControlsVisible = props.noteControlsVisible ?? true;
  const mounted = useRef(false);
  countNodeRender(node.id, !mounted.current);
  useEffect(() => {
    mounted.current = true;
  }, []);
  const { t } = useI18n();
  const sizeConfig = useMemo(() => ({ ...defaultSizeConfig, ...props.sizeConfig }), [props.sizeConfig]);
  const derived = derivedNodeSizes(sizeConfig);
  const kind = nodeKindOf(node.type);
  const size = kind ? kind.defaultSize(sizeConfig) : { width: sizeConfig.nodeWidth, height: sizeConfig.nodeHeight };
  const width = typeof node.width === 'number' && node.width ? node.width : size.width;
  const height = typeof node.height === 'number' && node.height ? node.height : size.height;
  const isLight = canvasTheme === 'light';
  const content = readString(node.content);

  // View state
  const [isEditing, setIsEditing] = useState(false);
  const [isRenaming, setIsRenaming] = useState(false);
  const [nodeBackgroundColor, setNodeBackgroundColor] = useState(() => defaultNodeBackground(canvasTheme));
  const [promptBarIntentOpen, setPromptBarIntentOpen] = useState(false);
  const [promptBarDragHidden, setPromptBarDragHidden] = useState(false);
  const [isGenerating, setIsGenerating] = useState(false);
  const [mediaWorkbenchMode, setMediaWorkbenchMode] = useState<MediaWorkbenchMode | null>(null);
  const [naturalSize, setNaturalSize] = useState<NaturalSize | null>(null);
  const [flipPreview, setFlipPreview] = useState<FlipPreview | null>(null);
  const textareaRef = useRef<HTMLTextAreaElement | null>(null);
  const videoRef = useRef<HTMLVideoElement | null>(null);
  const stillFrames = useStillFrames(node.id, videoRef, api.onCreateStillFrame);
  const upload = useNodeMediaImport({
    node,
    currentProjectId,
    nodeWidth: sizeConfig.nodeWidth,
    nodeHeight: sizeConfig.nodeHeight,
    audioHeight: sizeConfig.audioHeight,
    t,
    onContentChange: (content) => api.onContentChange(node.id, content),
    onHistoryAdd: api.onHistoryAdd,
    onUpdateNode: (patch) => api.onUpdateNode(node.id, patch),
    onRegisterRuntimePreview: api.onRegisterRuntimePreview,
    nodeExists: () => api.getNodes().some((n) => n.id === node.id),
    getProjectId: api.getProjectId,
  });
  const lastClickTimeRef = useRef(0);
  const lastClickPosRef = useRef({ x: 0, y: 0, press: 0 });
  const nodeClickSuppressedRef = useRef(false);
  const runChannel = useMemo(createNodeRunChannel, []);
  const dropdownClosers = useRef(new Set<(except?: string) => void>());
  const closeEditorDropdowns = useCallback((except?: string) => dropdownClosers.current.forEach((close) => close(except)), []);
  const registerDropdownCloser = useCallback((close: (except?: string) => void) => {
    dropdownClosers.current.add(close);
    return () => void dropdownClosers.current.delete(close);
  }, []);

  useEffect(() => setNodeBackgroundColor(defaultNodeBackground(canvasTheme)), [canvasTheme]);
  useEffect(() => {
    if (isSelected) return;
    setIsEditing(false);
    setIsRenaming(false);
  }, [isSelected]);
  const onlySelected = isSelected && selectedCount === 1;
  useEffect(() => {
    if (!onlySelected) setPromptBarIntentOpen(false);
  }, [onlySelected]);
  useEffect(() => {
    if (isEditing) textareaRef.current?.focus();
  }, [isEditing]);

  // Media of the node's own content
  const mediaKind = kind?.capabilities.media ?? null;
  const chosenModelId = () => chosenRequestModelId(props.models ?? noModels, props.projectModelPreferences, node.type, readString(node.generationModelId));
  const mediaSource = kind?.mediaSource ? kind.mediaSource(node, chosenModelId) : content;
  const status = readString(node.generationStatus);
  const media = useRetryingMedia({
    currentProjectId,
    nodeId: node.id,
    // A run's placeholder text is no address: the element waits for the result.
    content: mediaKind && !isGeneratingPlaceholder(mediaSource) ? mediaSource : '',
    runtimePreviewUrl: props.runtimePreviewUrl ?? null,
    preferStableWebPreview: mediaKind === 'video' || status === 'success',
    mediaKind: mediaKind ?? 'image',
  });
  const mediaInfo = useNodeMediaInfo(
    node,
    naturalSize,
    { imageLoadFailed: media.imageLoadFailed, videoLoadFailed: media.videoLoadFailed, audioLoadFailed: media.audioLoadFailed, isGenerating },
    t,
  );
  const displayName = nodeDisplayName(node, isDoodle, mediaInfo.imageFileName);
  const annotationSource = kind?.annotationSource ? kind.annotationSource(node, chosenModelId) : content;

  // A finished text answer keeps only what follows its think block.
  useEffect(() => {
    if (node.type !== 'text' || status !== 'success' || !hasThinkTag(content)) return;
    const clean = stripThinkTags(content);
    if (clean !== content) api.onContentChange(node.id, clean);
  }, [api, content, node.id, node.type, status]);
  // A stems result is labelled once; the written list needs no second pass.
  useEffect(() => {
    const patch = normalizeStemTracks(node);
    if (!patch) return;
    api.onUpdateNode(node.id, { audioTracks: patch.audioTracks, audioActiveTrackIndex: patch.audioActiveTrackIndex });
    if (patch.content !== content) api.onContentChange(node.id, patch.content);
  });

  const interaction = useNodeInteraction({
    node,
    api,
    scale,
    isDoodle,
    isSelected,
    selectedCount,
    isGroupNodeLocked,
    defaultWidth: size.width,
    defaultHeight: size.height,
    isEditing,
    setIsEditing,
    textareaRef,
    lastClickTimeRef,
    lastClickPosRef,
    nodeClickSuppressedRef,
    setPromptBarDragHidden,
    setPromptBarIntentOpen,
    closeEditorDropdowns,
    openMediaWorkbench: hasFrameSlot('mediaWorkbench') ? setMediaWorkbenchMode : undefined,
  });

  const noteClosed = !isNoteActive;
  const showToolbar = noteClosed && promptBarIntentOpen && !promptBarDragHidden && shouldShowNodeToolbar(isSelected, selectedCount, isDoodle, node.type);
  const showPromptBar =
    noteClosed && promptBarIntentOpen && !promptBarDragHidden && shouldShowPromptBar(isSelected, selectedCount, isDoodle, node.type, mediaWorkbenchMode !== null);
  const showHandles = noteClosed && onlySelected;

  const view: NodeFrameView = {
    node,
    isDoodle,
    api,
    neighbours: props.neighbours ?? (noNeighbours as NodeNeighbours<CanvasEdgeRecord>),
    currentProjectId,
    isSelected,
    selectedCount,
    scale,
    sizeConfig,
    canvasTheme,
    isLight,
    models: props.models ?? noModels,
    projectModelPreferences: props.projectModelPreferences,
    globalApiEndpoint: props.globalApiEndpoint ?? '',
    promptPresets: props.promptPresets ?? noPresets,
    runtimePreviewUrl: props.runtimePreviewUrl ?? null,
    width,
    height,
    nodeBoxRef: interaction.nodeBoxRef,
    media: mediaKind ? media : null,
    showToolbar,
    showPromptBar,
    showHandles,
    isNoteActive,
    noteControlsVisible,
    promptBarIntentOpen,
    setPromptBarIntentOpen,
    promptBarDragHidden,
    nodeBackgroundColor,
    setNodeBackgroundColor,
    isGenerating,
    setIsGenerating,
    mediaWorkbenchMode,
    setMediaWorkbenchMode,
    registerDropdownCloser,
    flipPreview,
    setFlipPreview,
    videoRef,
    stillFrames,
    upload,
    runChannel,
  };

  const rating = readRating(node.rating);
  const lightBackground = isLightColor(nodeBackgroundColor);
  const busy = isGenerating || status === 'pending' || status === 'processing';
  const isText = !!kind?.capabilities.editsTextInPlace;
  const Body = kind?.Body ?? UnknownBody;
  const boxStyle: CSSProperties = {
    borderRadius: sizeConfig.nodeBorderRadius,
    background: nodeBackgroundColor,
    color: lightBackground ? '#1a1a1a' : '#eee',
    cursor: isEditing ? 'auto' : 'grab',
    boxShadow: nodeBoxShadow(canvasTheme, isSelected, node.rating),
    transition: 'opacity 160ms, filter 160ms, box-shadow 160ms',
    ...(node.isDiscarded === true ? discardedStyle : null),
    ...(kind?.capabilities.containedPaint ? (noteClosed ? { contain: 'layout paint' } : null) : null),
  };
  const corner = isText && isSelected ? interaction.hoveredCorner : null;

  return (
    <div
      data-testid="canvas-node"
      data-node-id={node.id}
      data-node-type={node.type}
      data-selected={isSelected ? 'true' : 'false'}
      className="absolute flex select-none flex-col"
      // Sized by its record, so a change inside lays out and restyles this view alone; while
      // its text is edited, a layer of its own, so a key repaints this view and not the views under it.
      // Placed by its corner, not by a centring transform: a pan then maps no transform per view.
      style={{ left: node.x - width / 2, top: node.y - height / 2, width, height, zIndex: isSelected ? 40 : 10, pointerEvents: 'auto', contain: 'size layout style', willChange: isEditing ? 'transform' : undefined }}
      onMouseDown={interaction.handleMouseDown}
      onClick={(e) => {
        e.stopPropagation();
        if (nodeClickSuppressedRef.current) {
          nodeClickSuppressedRef.current = false;
          return;
        }
        if (!e.shiftKey && !e.ctrlKey && !e.metaKey) setPromptBarIntentOpen(true);
      }}
      onDoubleClick={(e) => {
        if (!isText || isEditing) return;
        e.stopPropagation();
        e.preventDefault();
        setIsEditing(true);
      }}
      // Measured on the frame: the box's rounded corners do not catch the pointer.
      onMouseMove={isText && isSelected ? interaction.updateHoveredCorner : undefined}
      onMouseLeave={() => interaction.setHoveredCorner(null)}
    >
      <SlotList slot="certificationPanel" view={view} />
      {noteClosed ? <NodeHeader view={view} displayName={displayName} annotationSource={annotationSource} isRenaming={isRenaming} setIsRenaming={setIsRenaming} /> : null}
      <div
        ref={interaction.nodeBoxRef}
        data-node-id={node.id}
        data-testid="canvas-node-box"
        className="relative h-full w-full"
        style={boxStyle}
      >
        {content ? <SlotList slot="certificationBadge" view={view} /> : null}
        {noteClosed && rating >= 1 ? (
          <div
            data-testid="canvas-node-rating"
            aria-label={`${rating}星节点`}
            title={`${rating}星节点`}
            className="pointer-events-none absolute right-2 top-2 z-20 flex gap-px text-[10px] leading-none"
            style={{ color: ratingColors[rating] }}
          >
            {'★'.repeat(rating)}
          </div>
        ) : null}
        {isNoteActive && api.onCloseNote && api.onChangeNote ? <SlotList slot="noteLayer" view={view} /> : null}
        <NodeStatusBubble label={busy || status === 'failed' ? null : mediaInfo.nodeStatusLabel} isLight={isLight} align={isText ? 'left' : 'right'} />
        {corner ? (
          <div
            data-resize-handle=""
            data-testid="canvas-node-resize-handle"
            className="absolute z-30 h-4 w-4 rounded-full border-2 border-blue-500 bg-white"
            style={{
              cursor: cornerCursor(corner),
              [corner.startsWith('top') ? 'top' : 'bottom']: -8,
              [corner.endsWith('left') ? 'left' : 'right']: -8,
            }}
            onMouseDown={(e) => interaction.startResize(e, corner)}
          />
        ) : null}
        <div className="relative h-full w-full overflow-hidden" style={{ borderRadius: sizeConfig.nodeBorderRadius, padding: mediaKind === 'audio' ? 8 : 0 }}>
          <Body
            node={node}
            isSelected={isSelected}
            isDoodle={isDoodle}
            api={api}
            isEditing={isEditing}
            setIsEditing={setIsEditing}
            fontSize={derived.promptFontSize}
            currentProjectId={currentProjectId}
            isLight={isLight}
            isLightBackground={lightBackground}
            media={mediaKind ? media : null}
            textareaRef={textareaRef}
            onNaturalSize={setNaturalSize}
            videoRef={videoRef}
            flipPreview={flipPreview}
            onCaptureFrame={api.onCreateStillFrame ? stillFrames.handleStillFrameCapture : undefined}
          />
          <SlotList slot="progressOverlay" view={view} />
        </div>
      </div>
      <SlotList slot="handles" view={view} />
      <SlotList slot="promptBar" view={view} />
      <SlotList slot="audioWorkbench" view={view} />
      <SlotList slot="mediaWorkbench" view={view} />
    </div>
  );
}
