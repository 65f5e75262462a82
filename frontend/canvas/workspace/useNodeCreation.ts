// Adding nodes: at the view centre, at a canvas point, and from a connection released on empty canvas.
import { useCallback, useRef } from 'react';
import { defaultNodeSize } from '../../core/nodeKinds';
import { buildNodeInsertion, findFreeSpotAfter, type FreeSpotMemo } from '../graph/factories';
import { SpatialIndex } from '../graph/spatialIndex';
import { type CanvasEdgeRecord, type CanvasNodeRecord } from '../graph/records';
import { createEdge, validateConnection } from '../interaction/edges';
import { type Sizers, type WorkspaceBase, type WorkspaceServices } from './shared';
import type { WorkspaceStore } from './store/WorkspaceStore';
import type { ViewStateApi } from './useViewState';
import type { GraphCommitsApi } from './useGraphCommits';
import type { DerivedViewsApi } from './useDerivedViews';

interface NodeCreationInputs {
  workspace: WorkspaceStore;
  view: Pick<ViewStateApi, 'panRef' | 'scaleRef' | 'canvasRef' | 'keptCanvasBox' | 'constrainNodeToViewport' | 'openPromptBarZones'>;
  sizes: WorkspaceBase['sizes'];
  sizers: Sizers;
  showToast: WorkspaceServices['showToast'];
  commitGraphInsertSafely: GraphCommitsApi['commitGraphInsertSafely'];
  spatialRef: DerivedViewsApi['spatialRef'];
}

export function useNodeCreation({ workspace, view, sizes, sizers, showToast, commitGraphInsertSafely, spatialRef }: NodeCreationInputs) {
  const { getNodeWidth, getNodeHeight } = sizers;
  const { panRef, scaleRef, canvasRef, keptCanvasBox, constrainNodeToViewport, openPromptBarZones } = view;
  const { nodesRef } = workspace.graph;
  const { danglingRef } = workspace.interaction;
  // Adds in a row from the same view test only the new nodes at the spots the last one found crowded.
  const freeSpotRef = useRef<FreeSpotMemo | null>(null);
  const createNodeOfType = useCallback(
    (type: string) =>
      void commitGraphInsertSafely(`create ${type} node`, () => {
        const box = keptCanvasBox() ?? { width: window.innerWidth, height: window.innerHeight };
        const c = { x: (box.width / 2 - panRef.current.x) / scaleRef.current, y: (box.height / 2 - panRef.current.y) / scaleRef.current };
        const { width, height } = defaultNodeSize(type, sizes);
        // The workspace's index, brought up to the latest list (patched, not rebuilt).
        const index = (spatialRef.current = SpatialIndex.derive(spatialRef.current, nodesRef.current, getNodeWidth, getNodeHeight));
        const found = findFreeSpotAfter(freeSpotRef.current, c.x, c.y, nodesRef.current, { width, height, gap: 24, getNodeWidth, getNodeHeight, constrain: constrainNodeToViewport, keepClear: openPromptBarZones(), index });
        freeSpotRef.current = found.memo;
        return buildNodeInsertion(type, found.spot.x, found.spot.y);
      }),
    [commitGraphInsertSafely, sizes, keptCanvasBox, getNodeWidth, getNodeHeight, constrainNodeToViewport, openPromptBarZones, nodesRef, panRef, scaleRef, spatialRef],
  );
  const createNodeAtPoint = useCallback(
    (type: string, x: number, y: number) =>
      void commitGraphInsertSafely(`create ${type} node at point`, () => {
        if (!canvasRef.current) return null;
        return buildNodeInsertion(type, (x - panRef.current.x) / scaleRef.current, (y - panRef.current.y) / scaleRef.current);
      }),
    [canvasRef, commitGraphInsertSafely, panRef, scaleRef],
  );
  const createNodeFromConnection = useCallback(
    (type: string) => {
      const d = danglingRef.current;
      if (!d) return;
      const sources = d.sourceIds ?? [d.source];
      const right = d.sourceHandle === 'right';
      if (type === 'video' && right) {
        const probe: CanvasNodeRecord = { id: '__mivo-video-reference-capacity-check__', type: 'video', x: 0, y: 0, videoGenerationMode: 'auto', generationModelId: 'seedance-2.0-fast' };
        const all = [...nodesRef.current, probe];
        const accepted: CanvasEdgeRecord[] = [];
        for (const s of sources) {
          const edge = createEdge({ id: s }, 'right', probe);
          const message = validateConnection(all, accepted, edge);
          if (message) {
            showToast(message);
            return;
          }
          accepted.push(edge);
        }
      }
      void commitGraphInsertSafely(`create ${type} node from connection`, () => {
        const { width, height } = defaultNodeSize(type, sizes);
        const p = constrainNodeToViewport(right ? d.x + width + 32 : d.x - width - 32, d.y, width, height);
        const insertion = buildNodeInsertion(type, p.x, p.y, (node) => sources.map((s) => createEdge({ id: s }, d.sourceHandle, node)));
        const src = nodesRef.current.find((n) => n.id === sources[0]);
        if (type === 'audio' && right && sources.length === 1 && src?.type === 'audio') {
          const task = src.mediaTask as { taskId?: string } | undefined;
          const taskId = (task?.taskId ?? '').trim() || String(src.audioSourceTaskId ?? '').trim();
          const model = (src.generationRequestModelId as string) || (src.generationModelId as string) || 'suno_music';
          Object.assign(insertion.nodes[0], {
            name: `${(src.name ?? '').trim() || '音频'} 衍生`,
            promptText: src.promptText ?? '',
            generationModelId: model,
            generationRequestModelId: model,
            audioTitle: src.audioTitle,
            audioStyle: src.audioStyle,
            audioNegativeStyle: src.audioNegativeStyle,
            audioInstrumental: src.audioInstrumental,
            audioCustomMode: src.audioCustomMode,
            ...(taskId ? { audioSourceTaskId: taskId } : {}),
            audioSourceTrackIndex: Math.max(1, Number(src.audioActiveTrackIndex) || 1),
            audioTransformAction: 'extend',
            audioContinueAt: 30,
            audioWorkbenchSection: 'create',
          });
        }
        return insertion;
      });
    },
    [commitGraphInsertSafely, constrainNodeToViewport, danglingRef, nodesRef, showToast, sizes],
  );

  return { createNodeOfType, createNodeAtPoint, createNodeFromConnection };
}

export type NodeCreationApi = ReturnType<typeof useNodeCreation>;
