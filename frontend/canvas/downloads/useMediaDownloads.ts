// The workspace's download entries: a node's own download action and the toolbar's batch.
import { useCallback, useRef, type MutableRefObject } from 'react';
import type { CanvasNodeRecord } from '../graph/records';
import { exportMediaFiles } from '../../store/media/mediaExport';
import { resolveMediaUrlSafe } from '../../store/media/mediaRefs';
import { downloadOne, downloadSelection, type DownloadDeps } from './mediaDownloads';

export function useMediaDownloads(deps: {
  nodesRef: MutableRefObject<readonly CanvasNodeRecord[]>;
  selectedIdsRef: MutableRefObject<readonly string[]>;
  currentProjectIdRef: MutableRefObject<string>;
  getRuntimeMediaPreviewUrl: (projectId: string, reference: string) => string | null;
  showToast: (text: string) => void;
}) {
  const depsRef = useRef(deps);
  depsRef.current = deps;
  const downloadDeps = (): DownloadDeps => {
    const d = depsRef.current;
    const projectId = d.currentProjectIdRef.current;
    return {
      projectId,
      runtimePreviewUrl: (ref) => d.getRuntimeMediaPreviewUrl(projectId, ref),
      displayUrl: (ref) => resolveMediaUrlSafe(projectId, ref),
      exportMediaFiles,
      showToast: d.showToast,
    };
  };
  const downloadNode = useCallback((node: CanvasNodeRecord, address?: string) => void downloadOne(node, address, downloadDeps()), []);
  const downloadSelectionMedia = useCallback(
    () => void downloadSelection(depsRef.current.nodesRef.current, depsRef.current.selectedIdsRef.current, downloadDeps()),
    [],
  );
  return { downloadNode, downloadSelectionMedia };
}
