// A node's prompt bar with everything behind it: references and segments kept in step
// with the graph, the chosen model and its route, frame choices, the menus, the point
// estimate and the run. Mounted once a node's bar is first needed (shown, or its media
// workbench open) and kept while the view is; the bar itself shows by the frame's rule.
// What it is made of is in useBarModel.ts; its rows and menus are Bar*.tsx.
import { useCallback, useEffect, useMemo } from 'react';
import type { NodeApi, NodeCreditLedger } from '../../core/nodeApi';
import type { NodeMediaState } from '../../core/nodeKinds';
import type { CanvasNodeRecord } from '../../core/records';
import { useI18n } from '../../shell/i18n/I18nProvider';
import type { NodeRecordLike } from '../api/fields';
import type { NodeSummary } from '../api/neighbours';
import type { NodeFrameView } from '../frame/slots';
import { effectivePromptSegments, promptFieldsPatch, pruneReferenceSegments, upstreamReferencesOf } from '../prompt/segments';
import { chooseFrames, frameCandidatesOf, frameWriteBackPatch } from '../run/upstreamInputs';
import { AudioWorkbenchHost } from './AudioWorkbenchHost';
import { BarBottomRow } from './BarBottomRow';
import { BarEditorArea } from './BarEditorArea';
import { BarMenus } from './BarMenus';
import { BarTopRow } from './BarTopRow';
import { barOffsetTop, PromptBar } from './PromptBar';
import { ReferenceHoverPreview } from './ReferenceStrip';
import { useBarModel } from './useBarModel';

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

export type PromptUpkeep = ReturnType<typeof usePromptUpkeep>;

export function NodePromptBar(view: PromptBarView) {
  const bar = useBarModel(view, usePromptUpkeep(view));
  const { nodeType, hasTransform, chosen, choice, previewText, latest, editorRef, menus, fonts } = bar;
  const { sizeConfig } = view;
  const audioWorkbench =
    bar.audioWorkbench.open && nodeType === 'audio' && !hasTransform ? (
      <AudioWorkbenchHost latest={latest} editor={editorRef} chosen={chosen} routeCapabilities={choice.routeCapabilities} requestPreview={previewText} onClose={() => bar.audioWorkbench.setOpen(false)} />
    ) : null;

  if (!view.showPromptBar) return audioWorkbench;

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
        <BarTopRow bar={bar} />
        <BarEditorArea bar={bar} />
        <BarBottomRow bar={bar} />
      </PromptBar>
      <BarMenus bar={bar} />
      <ReferenceHoverPreview preview={bar.hover} />
      {audioWorkbench}
    </>
  );
}
