// The workspace store of one mounted workspace, and the undo history following the graph on screen.
import { useEffect, useState } from 'react';
import { useRecord } from '../../../core/recordStore';
import { WorkspaceStore } from './WorkspaceStore';

export function useWorkspaceStore(currentProjectId: string): WorkspaceStore {
  const [workspace] = useState(() => new WorkspaceStore(currentProjectId));
  workspace.view.currentProjectIdRef.current = currentProjectId;
  useEffect(() => () => workspace.graph.dispose(), [workspace]);
  return workspace;
}

/** Keeps the undo entries as differences from the graph on screen. */
export function useUndoFollow(workspace: WorkspaceStore) {
  const { nodes, edges } = useRecord(workspace.graph.record);
  useEffect(() => workspace.undo.follow({ nodes, edges }), [workspace, nodes, edges]);
}
