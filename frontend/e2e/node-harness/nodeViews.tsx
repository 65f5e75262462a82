// Node kinds on the test page: a kind's body drawn from the node-kind table with a
// recording NodeApi whose updates go back into the shown record.
import { useRef, useState } from 'react';
import type { NodeApi } from '../../core/nodeApi';
import { nodeKindOf } from '../../core/nodeKinds';
import type { CanvasNodeRecord } from '../../core/records';
import { mergeNodePatch } from '../../nodes/api/fields';
import '../../nodes/kinds';
import { recorder, type HarnessView } from './recording';

function recordingApi(setProps: (patch: Record<string, unknown>) => void, latest: { current: CanvasNodeRecord }): NodeApi {
  // Updates build on each other at once, as the workspace's updates of the latest state do.
  const update = (patch: Record<string, unknown>) => {
    latest.current = mergeNodePatch(latest.current, patch);
    setProps({ node: latest.current });
  };
  const current = () => latest.current;
  return {
    onSelect: recorder('onSelect'),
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
    getRuntimePreviewUrl: (ref: string) => (/^(data:|blob:|https?:)/i.test(ref) ? ref : null),
    getAllNodes: () => [current()],
    getEdges: () => [],
    onOpenNote: recorder('onOpenNote'),
    onDownloadNode: recorder('onDownloadNode'),
    showToast: recorder('showToast'),
  };
}

const NodeHost: HarnessView = ({ props, setProps }) => {
  const node = props.node as CanvasNodeRecord;
  const latest = useRef(node);
  latest.current = node;
  const [api] = useState(() => recordingApi(setProps, latest));
  const [isEditing, setIsEditing] = useState(false);
  const kind = nodeKindOf(node.type);
  if (!kind) return <div data-testid="harness-error">no kind for {node.type}</div>;
  const Body = kind.Body;
  return (
    <div data-testid="node-frame" data-node-id={node.id} style={{ position: 'absolute', left: 40, top: 40, width: node.width ?? 320, height: node.height ?? 180, background: '#1c1c1c', color: '#eee', borderRadius: 16 }}>
      <Body node={node} api={api} isSelected={props.isSelected === true} isDoodle={props.isDoodle === true} isEditing={isEditing} setIsEditing={setIsEditing} fontSize={15} currentProjectId="p1" isLight={false} />
    </div>
  );
};

export const nodeViews: Record<string, HarnessView> = { node: NodeHost };
