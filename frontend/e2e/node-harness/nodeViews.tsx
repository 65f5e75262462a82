// Node views on the test page: `?view=node` mounts one `CanvasNodeMemo` (frame, header,
// body) in a world layer at `props.scale`, with a recording NodeApi whose updates go back
// into the shown record and whose selection selects the node alone.
import { useRef, useState } from 'react';
import type { NodeApi } from '../../core/nodeApi';
import type { CanvasNodeRecord } from '../../core/records';
import { mergeNodePatch } from '../../nodes/api/fields';
import { CanvasNodeMemo } from '../../nodes/CanvasNodeMemo';
import { foldedNodeType } from '../../nodes/api/neighbours';
import { recorder, type HarnessView } from './recording';

function recordingApi(setProps: (patch: Record<string, unknown>) => void, latest: { current: CanvasNodeRecord }): NodeApi {
  // Updates build on each other at once, as the workspace's updates of the latest state do.
  const update = (patch: Record<string, unknown>) => {
    latest.current = mergeNodePatch(latest.current, patch);
    setProps({ node: latest.current });
  };
  const current = () => latest.current;
  return {
    onSelect: recorder('onSelect', () => setProps({ isSelected: true, selectedCount: 1 })),
    onUpdatePosition: recorder('onUpdatePosition', (_id, x, y) => update({ x, y })),
    onDuplicateForDrag: recorder('onDuplicateForDrag', () => null) as NodeApi['onDuplicateForDrag'],
    onBeforeMove: recorder('onBeforeMove'),
    onMoveEnd: recorder('onMoveEnd'),
    onConnectStart: recorder('onConnectStart'),
    onConnectEnd: recorder('onConnectEnd'),
    onContentChange: recorder('onContentChange', (_id, content) => update({ content })),
    onUpdateNode: recorder('onUpdateNode', (_id, patch) => update(patch as Record<string, unknown>)),
    onEnterGroupEdit: recorder('onEnterGroupEdit'),
    onResize: recorder('onResize', (_id, width, height) => update({ width, height })),
    onRemoveEdge: recorder('onRemoveEdge'),
    onHistoryAdd: recorder('onHistoryAdd'),
    onAssetAdd: recorder('onAssetAdd'),
    getRuntimePreviewUrl: () => null,
    onRegisterRuntimePreview: recorder('onRegisterRuntimePreview'),
    reserveCredits: recorder('reserveCredits', () => 'reservation-1') as NodeApi['reserveCredits'],
    settleCredits: recorder('settleCredits'),
    refundCredits: recorder('refundCredits'),
    getNodes: () => [current()],
    getEdges: () => [],
    getProjectId: () => 'harness-project',
    onOpenNote: recorder('onOpenNote'),
    onCloseNote: recorder('onCloseNote'),
    onChangeNote: recorder('onChangeNote'),
    onDownloadNode: recorder('onDownloadNode'),
    showToast: recorder('showToast'),
  };
}

function useRecordingApi(node: CanvasNodeRecord, setProps: (patch: Record<string, unknown>) => void) {
  const latest = useRef(node);
  latest.current = node;
  const [api] = useState(() => recordingApi(setProps, latest));
  return api;
}

const num = (v: unknown, fallback: number) => (typeof v === 'number' ? v : fallback);

/** The whole node view in a world layer: the stored type is folded as the workspace folds it. */
const NodeHost: HarnessView = ({ props, setProps }) => {
  const stored = props.node as CanvasNodeRecord;
  const api = useRecordingApi(stored, setProps);
  const scale = num(props.scale, 1);
  const node = stored.type === foldedNodeType(stored.type) ? stored : { ...stored, type: foldedNodeType(stored.type) };
  const isSelected = props.isSelected === true;
  return (
    <div data-testid="harness-world" style={{ position: 'absolute', left: 0, top: 0, transformOrigin: '0 0', transform: `translate(${num(props.panX, 0)}px, ${num(props.panY, 0)}px) scale(${scale})` }}>
      <CanvasNodeMemo
        node={node}
        api={api}
        isDoodle={stored.type === 'doodle'}
        currentProjectId="p1"
        isSelected={isSelected}
        selectedCount={isSelected ? num(props.selectedCount, 1) : 0}
        scale={scale}
        canvasTheme={props.canvasTheme === 'light' ? 'light' : 'dark'}
        isGroupNodeLocked={props.isGroupNodeLocked === true}
        isNoteActive={props.isNoteActive === true}
      />
    </div>
  );
};

export const nodeViews: Record<string, HarnessView> = { node: NodeHost };
