// The workspace's side of the storyboard board: which drawing node it is open for, what
// save and close writes into that node, and when the board closes without a save (its node
// left the canvas, another project opened or this one was loaded again).
import { useCallback, useEffect, useRef, useState } from 'react';
import type { StoryboardHosting } from '../../core/workspaceApi';
import { fitMediaNodeSize } from '../../store/media/mediaKinds';
import type { CanvasNodeRecord } from '../graph/records';

/** The node size of a saved board picture: the media node size with the short side 180 × the node scale, the long side at most 600. */
export const savedBoardNodeSize = (width: number, height: number, nodeScale: number) => fitMediaNodeSize(width, height, 180 * (nodeScale || 1), 600);

export interface StoryboardHostingDeps {
  nodes: readonly CanvasNodeRecord[];
  setNodes: (update: (prev: readonly CanvasNodeRecord[]) => readonly CanvasNodeRecord[]) => void;
  currentProjectId: string;
  nodeScale: number;
  canvasTheme: string;
  models: readonly unknown[];
  globalApiEndpoint: string;
}

export function useStoryboardHosting(deps: StoryboardHostingDeps) {
  const [nodeId, setNodeId] = useState<string | null>(null);
  const nodeIdRef = useRef<string | null>(null);
  const latest = useRef(deps);
  latest.current = deps;

  const close = useCallback(() => {
    nodeIdRef.current = null;
    setNodeId(null);
  }, []);

  /** Opens the board for a drawing node of the canvas; anything else is ignored. */
  const open = useCallback((id: string) => {
    const node = latest.current.nodes.find((n) => n.id === id);
    if (!node || node.type !== 'doodle') return;
    nodeIdRef.current = id;
    setNodeId(id);
  }, []);

  const onSave = useCallback(
    (image: string, width: number, height: number, document: unknown) => {
      const id = nodeIdRef.current;
      if (id) {
        const size = savedBoardNodeSize(width, height, latest.current.nodeScale);
        latest.current.setNodes((prev) => prev.map((n) => (n.id === id ? { ...n, content: image, doodleData: document, width: size.width, height: size.height } : n)));
      }
      close();
    },
    [close],
  );

  const { nodes, currentProjectId } = deps;
  const node = nodeId ? nodes.find((n) => n.id === nodeId) : undefined;
  useEffect(() => {
    if (nodeId && !node) close();
  }, [nodeId, node, close]);
  useEffect(() => close(), [currentProjectId, close]);

  const hosting: StoryboardHosting | null = node
    ? {
        node,
        projectId: currentProjectId,
        canvasTheme: deps.canvasTheme === 'light' ? 'light' : 'dark',
        models: deps.models,
        globalApiEndpoint: deps.globalApiEndpoint,
        onSave,
        onClose: close,
      }
    : null;

  return { hosting, open, close, isOpen: () => nodeIdRef.current !== null };
}
