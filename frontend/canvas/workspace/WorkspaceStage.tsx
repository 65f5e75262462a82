// The stage: the canvas element with the world (edges, group frames, node views), the drag
// layers that follow a selection drag, and the overlays drawn over the world.
import { useMemo, useRef, type MutableRefObject } from 'react';
import { CanvasNodeMemo } from '../../nodes/CanvasNodeMemo';
import { useI18n } from '../../shell/i18n/I18nProvider';
import type { useRuntimePreviewRegistry } from '../../store/media/runtimePreviews';
import type { CanvasEdgeRecord, CanvasNodeRecord } from '../graph/records';
import { GroupLayer, SelectionToolbar, type GroupInfo } from '../chrome/GroupLayer';
import type { useInterfaceSettings } from '../chrome/useInterfaceSettings';
import type { ChromeHost } from '../chrome/useChromeHost';
import type { useCanvasDrops } from '../insert/useCanvasDrops';
import { BatchConnectPreview, CanvasEdge, ConnectionPreview } from '../layers/EdgeLayer';
import { AlignmentGuides, EmptyCanvasHint, MarqueeBox, SelectionFrame } from '../layers/Overlays';
import { dragPart, Live, NodeViews, shiftedView, type DragPart, type DragShift, type ShiftedView } from '../layers/DragLayer';
import type { useCanvasMarks } from '../shortcuts/useCanvasMarks';
import { AdmittedNodes, CulledWorld } from './CulledWorld';
import { actionText as actionTextOf, type Sizers } from './shared';
import { useRecord } from '../../core/recordStore';
import type { WorkspaceStore } from './store/WorkspaceStore';
import type { ConnectionsApi } from './useConnections';
import type { DerivedViewsApi } from './useDerivedViews';
import type { GroupsApi } from './useGroups';
import type { NodeHostingApi } from './useNodeHosting';
import type { PressesApi } from './usePresses';
import type { ViewStateApi } from './useViewState';
import type { WorkspaceModels } from './useWorkspaceModels';

interface WorkspaceStageProps {
  workspace: WorkspaceStore;
  view: ViewStateApi;
  derived: DerivedViewsApi;
  presses: PressesApi;
  connections: ConnectionsApi;
  groups: GroupsApi;
  sizers: Sizers;
  interfaceSettings: ReturnType<typeof useInterfaceSettings>;
  nodeHosting: NodeHostingApi;
  neighboursById: ReturnType<NodeHostingApi['neighbours']>;
  marks: ReturnType<typeof useCanvasMarks>;
  workspaceModels: WorkspaceModels;
  runtimePreviews: ReturnType<typeof useRuntimePreviewRegistry>;
  chrome: ChromeHost;
  drops: ReturnType<typeof useCanvasDrops>;
  lastMouseRef: MutableRefObject<{ clientX: number; clientY: number } | null>;
  runAction: (id: string, arg?: string) => boolean | void;
  currentProjectId: string;
  isHydrated: boolean;
}

export function WorkspaceStage(props: WorkspaceStageProps) {
  const { workspace, view, derived, presses, connections, groups: groupActions, sizers, interfaceSettings, nodeHosting, neighboursById, marks, workspaceModels, runtimePreviews, chrome, drops, lastMouseRef, runAction, currentProjectId, isHydrated } = props;
  const { t } = useI18n();
  const actionText = (id: string) => actionTextOf(id, t);
  const { nodes, edges } = useRecord(workspace.graph.record);
  const { selectedIds, boxSelectedEdgeIds, frameNodeIds } = useRecord(workspace.selection.record);
  const { marqueeBox, editModeGroupId, guides, editingGroupId, editingGroupName, showColorPicker, connectionDrag, batchConnect, batchConnectTargetId } = useRecord(workspace.interaction.record);
  const { setEditingGroupId, setEditingGroupName, setShowColorPicker } = workspace.interaction;
  const { viewStore, cullStore, canvasRef, worldRef, canvasSize } = view;
  const { nodesById, spatial, groups, groupIndex, edgeGroupBounds, selectedSet, edgeIndex, edgesAtNode, edgePathOf } = derived;
  const { dragFrozen, dragShift, dragNodes, handleCanvasMouseDown, handleCanvasDoubleClick } = presses;
  const { onDeleteEdge, onBatchConnectMouseDown } = connections;
  const { onColorChange, onCommitGroupName, onUngroupFrame } = groupActions;
  const { getNodeWidth, getNodeHeight } = sizers;
  const { canvasTheme, isLight } = interfaceSettings;
  const sizeConfig = interfaceSettings.sizes.sizeConfig;
  const { projectModelPreferences } = workspaceModels;
  const nodeApi = nodeHosting.api;

  const selectedNodes = useMemo(() => selectedIds.map((id) => nodesById.get(id)).filter(Boolean) as CanvasNodeRecord[], [selectedIds, nodesById]);
  const frameNodes = useMemo(() => frameNodeIds.map((id) => nodesById.get(id)).filter(Boolean) as CanvasNodeRecord[], [frameNodeIds, nodesById]);
  // A selection drag: the moved views keep their records from the press and are shifted by
  // a translation per frame; the edges, group frames and overlays that follow them are drawn
  // by `Live` layers, and the rest of the stage is drawn without them until the drop.
  const drag = useMemo(() => dragPart(dragFrozen, edges, groups, nodesById, edgesAtNode), [dragFrozen, edges, groups, nodesById, edgesAtNode]);
  const rigidEdgesRef = useRef<SVGSVGElement | null>(null);
  const shiftedRef = useRef<{ shift: DragShift; part: DragPart; view: ShiftedView } | null>(null);
  const shifted = (shift: DragShift | null) => {
    if (!shift || !drag) return null;
    const kept = shiftedRef.current;
    if (kept && kept.shift === shift && kept.part === drag) return kept.view;
    const view = shiftedView(drag, shift, edgeGroupBounds, getNodeWidth, getNodeHeight);
    shiftedRef.current = { shift, part: drag, view };
    return view;
  };
  const edgeView = (e: CanvasEdgeRecord, s: CanvasNodeRecord | undefined, tt: CanvasNodeRecord | undefined, bounds: typeof edgeGroupBounds) =>
    s && tt ? (
      <CanvasEdge
        key={e.id}
        id={e.id}
        path={edgePathOf(e, s, tt, bounds)}
        isActive={selectedSet.has(e.source) || selectedSet.has(e.target)}
        isBoxSelected={boxSelectedEdgeIds.has(e.id)}
        onDelete={onDeleteEdge}
      />
    ) : null;
  const groupLayer = (groups: readonly GroupInfo[]) => (
    <GroupLayer
      groups={groups}
      nodeBorderRadius={sizeConfig.nodeBorderRadius}
      isLight={isLight}
      editingGroupId={editingGroupId}
      editingGroupName={editingGroupName}
      labels={{ newGroup: t('newGroup'), saveAsTemplate: '保存为模板', saveTemplateShort: '存模板', ungroup: t('ungroup') }}
      getNodeWidth={getNodeWidth}
      getNodeHeight={getNodeHeight}
      onEditingGroupNameChange={setEditingGroupName}
      onStartEditingGroup={(g, name) => {
        setEditingGroupId(g);
        setEditingGroupName(name);
      }}
      onCommitGroupName={onCommitGroupName}
      onSaveTemplate={(name, nodeIds) => chrome.library.setTemplateSaveDraft({ name, nodeIds })}
      onUngroup={onUngroupFrame}
    />
  );
  return (
    <div
      ref={canvasRef}
      data-canvas-stage=""
      data-testid="canvas-stage"
      data-hydrated={isHydrated ? 'true' : 'false'}
      // While a connection is drawn the prompt bars let the pointer through to the nodes under them.
      data-connecting={connectionDrag || batchConnect ? 'true' : undefined}
      className="absolute inset-0 cursor-grab select-none active:cursor-grabbing"
      style={{
        zIndex: 0,
        touchAction: 'none',
        overscrollBehavior: 'none',
        backgroundColor: isLight ? '#f5f5f4' : '#0a0a0a',
        backgroundImage: `radial-gradient(circle, ${isLight ? `rgba(0,0,0,${interfaceSettings.settings.dot_opacity})` : `rgba(255,255,255,${interfaceSettings.settings.dot_opacity})`} ${interfaceSettings.settings.dot_size}px, ${isLight ? '#f5f5f4' : '#0a0a0a'} ${interfaceSettings.settings.dot_size}px)`,
      }}
      onMouseDown={handleCanvasMouseDown}
      onClick={() => {
        if (chrome.chrome.showProjectSidebar) chrome.chrome.setShowProjectSidebar(false);
        if (chrome.chrome.isHistoryDrawerOpen) chrome.chrome.setIsHistoryDrawerOpen(false);
      }}
      onDragOver={drops.domDrop.handleDragOver}
      onDragEnter={drops.domDrop.handleDragEnter}
      onDrop={drops.domDrop.handleDrop}
      onMouseMove={(e) => (lastMouseRef.current = { clientX: e.clientX, clientY: e.clientY })}
      onDoubleClick={handleCanvasDoubleClick}
    >
      <EmptyCanvasHint isVisible={!nodes.length} isLight={isLight} zoom={interfaceSettings.sizes.emptyStateZoom} doubleClickLabel={t('doubleClick')} mivoLabel={t('mivo')} />
      <div
        ref={worldRef}
        data-canvas-world=""
        data-testid="canvas-world"
        className="absolute left-0 top-0 h-full w-full"
        // The transform and the view's data attributes are written by the view state.
        style={{ transformOrigin: '0 0', pointerEvents: 'none' }}
      >
        <CulledWorld
          cullStore={cullStore} canvasSize={canvasSize} nodesById={nodesById} spatial={spatial} selectedIds={selectedIds} groups={groups}
          groupIndex={groupIndex} editingGroupId={editingGroupId} edges={edges} edgeIndex={edgeIndex} edgesAtNode={edgesAtNode}
        >
          {(culled) => {
            const { visibleEdges, visibleGroups, settledScale } = culled;
            const stillEdges = drag ? visibleEdges.filter((e) => !drag.edgeIds.has(e.id)) : visibleEdges;
            const stillGroups = drag ? visibleGroups.filter((g) => !drag.groupIds.has(g.id)) : visibleGroups;
            return (
              <>
                <svg className="absolute left-0 top-0 h-full w-full" style={{ overflow: 'visible', pointerEvents: 'none', zIndex: 0 }}>
                  {stillEdges.map((e) => edgeView(e, nodesById.get(e.source), nodesById.get(e.target), edgeGroupBounds))}
                  <ConnectionPreview edge={connectionDrag} />
                  <Live store={viewStore}>
                    {({ pan, scale }) => (
                      <BatchConnectPreview
                        batchConnect={batchConnect}
                        targetId={batchConnectTargetId}
                        nodesById={nodesById}
                        pan={pan}
                        scale={scale}
                        getNodeWidth={getNodeWidth}
                        getNodeHeight={getNodeHeight}
                      />
                    )}
                  </Live>
                </svg>
                {drag && drag.rigidEdges.length > 0 && (
                  // The edges that only move with a drag: drawn once and shifted with the moved views.
                  // Neither edge layer is composited: a composited layer under the still views
                  // makes each still view it overlaps a layer of its own (hundreds at 5,000 nodes).
                  <svg ref={rigidEdgesRef} className="absolute left-0 top-0 h-full w-full" style={{ overflow: 'visible', pointerEvents: 'none', zIndex: 0 }}>
                    {drag.rigidEdges.map((e) => edgeView(e, nodesById.get(e.source), nodesById.get(e.target), edgeGroupBounds))}
                  </svg>
                )}
                {drag && (
                  // The edges that follow a drag and bend: drawn each frame, apart from the still edges.
                  <svg className="absolute left-0 top-0 h-full w-full" style={{ overflow: 'visible', pointerEvents: 'none', zIndex: 0 }}>
                    <Live store={dragShift}>
                      {(shift) => {
                        const v = shifted(shift);
                        const at = (id: string) => {
                          const n = nodesById.get(id);
                          return n && v ? v.at(n) : n;
                        };
                        return drag.edges.map((e) => edgeView(e, at(e.source), at(e.target), v?.groupBounds ?? edgeGroupBounds));
                      }}
                    </Live>
                  </svg>
                )}
                <Live store={dragShift}>
                  {(shift) => {
                    // A frame whose nodes all move is shifted, not drawn again.
                    const whole = !!shift && !!drag && frameNodes.every((n) => drag.moving.has(n.id));
                    const v = whole ? null : shifted(shift);
                    return (
                      <SelectionFrame
                        nodes={v ? frameNodes.map(v.at) : frameNodes}
                        shift={whole && shift ? { x: shift.dx, y: shift.dy } : null}
                        isLight={isLight}
                        nodeBorderRadius={sizeConfig.nodeBorderRadius}
                        getNodeWidth={getNodeWidth}
                        getNodeHeight={getNodeHeight}
                        onMouseDown={(e) => {
                          e.preventDefault();
                          e.stopPropagation();
                          dragNodes(e, frameNodeIds);
                        }}
                      />
                    );
                  }}
                </Live>
                {groupLayer(stillGroups)}
                <Live store={dragShift}>{(shift) => (drag ? groupLayer(shifted(shift)?.groups ?? drag.groups) : null)}</Live>
                <AdmittedNodes culled={culled} nodes={nodes}>
                  {(visibleNodes) => (
                    <NodeViews moving={dragFrozen} shift={dragShift} follower={rigidEdgesRef}>
                      {visibleNodes.map((n) => (
                        <CanvasNodeMemo
                          key={n.id}
                          node={nodeHosting.folded(dragFrozen?.get(n.id) ?? n)}
                          neighbours={neighboursById.get(n.id)}
                          api={nodeApi}
                          isDoodle={n.type === 'doodle'}
                          currentProjectId={currentProjectId}
                          isSelected={selectedSet.has(n.id)}
                          selectedCount={selectedSet.has(n.id) ? selectedIds.length : 0}
                          scale={settledScale}
                          canvasTheme={canvasTheme}
                          isGroupNodeLocked={!!n.groupId && n.groupId !== editModeGroupId}
                          isNoteActive={marks.activeNoteIds.has(n.id)}
                          noteControlsVisible={!marks.hiddenNoteControlIds.has(n.id)}
                          sizeConfig={sizeConfig}
                          models={workspaceModels.models}
                          projectModelPreferences={projectModelPreferences}
                          globalApiEndpoint={workspaceModels.globalApiEndpoint}
                          promptPresets={chrome.presets.promptPresets}
                          runtimePreviewUrl={typeof n.content === 'string' && n.content ? runtimePreviews.getRuntimeMediaPreviewUrl(currentProjectId, n.content) : null}
                        />
                      ))}
                    </NodeViews>
                  )}
                </AdmittedNodes>
              </>
            );
          }}
        </CulledWorld>
      </div>
      <MarqueeBox box={marqueeBox} isLight={isLight} />
      <Live store={viewStore}>
        {({ pan, scale }) => <Live store={dragShift}>{(shift) => <AlignmentGuides guides={shift ? shift.guides : guides} pan={pan} scale={scale} />}</Live>}
      </Live>
      <Live store={viewStore}>
        {({ pan, scale }) => (
          <Live store={dragShift}>
            {(shift) => {
              const v = shifted(shift);
              const firstSelected = nodesById.get(selectedIds[0] ?? '');
              return (
                <SelectionToolbar
                  selected={v ? selectedNodes.map(v.at) : selectedNodes}
                  firstSelected={firstSelected && v ? v.at(firstSelected) : firstSelected}
                  moving={!!v}
                  pan={pan}
                  scale={scale}
                  isLight={isLight}
                  showColorPicker={showColorPicker}
                  labels={{
                    batchDownload: actionText('batch-download'),
                    createCopy: actionText('create-copy'),
                    // The group action's two toolbar modes.
                    group: t('group'),
                    ungroup: t('ungroup'),
                    saveToAsset: t('saveToAsset'),
                    bgColor: t('bgColor'),
                    customColor: t('customColor'),
                    quickColor: t('quickColor'),
                    defaultColor: t('defaultColor'),
                    batchConnect: t('batchConnect'),
                    arrange: t('arrange'),
                    arrangeGrid: actionText('arrange-grid'),
                    arrangeHorizontal: actionText('arrange-horizontal'),
                    arrangeVertical: actionText('arrange-vertical'),
                  }}
                  getNodeWidth={getNodeWidth}
                  getNodeHeight={getNodeHeight}
                  onToggleColorPicker={() => setShowColorPicker((v) => !v)}
                  onColorChange={onColorChange}
                  onBatchConnectMouseDown={onBatchConnectMouseDown}
                  runAction={runAction}
                />
              );
            }}
          </Live>
        )}
      </Live>
    </div>
  );
}
