// The product menu's project actions: `.mivo` files, portable folders, and the
// media export folder.
import { useMemo, useRef, useState } from 'react';
import { openSaveFolder } from '../../shell/ipc';
import {
  onExportPortableProjectFolder,
  onExportProject,
  onImportPortableProjectFolder,
  onImportProject,
  type ProjectFileActionDeps,
} from '../../store/projectFileActions';
import type { CanvasSnapshot } from '../../store/snapshot';
import { getExportPath, pickExportFolder } from '../../store/storageLocation';
import { normalizeNodeNames } from '../graph/factories';
import type { CanvasEdgeRecord, CanvasNodeRecord, CanvasViewport, HistoryItem } from '../graph/records';

const defaultExportPathLabel = '默认导出位置';

interface Stoppable {
  stopPropagation?: () => void;
}

export interface ExportFolderDeps {
  pickExportFolder: () => Promise<string | null>;
  getExportPath: () => string | null;
  openFolder: (path: string) => Promise<void>;
  setExportPathLabel: (label: string) => void;
  showToast: (text: string) => void;
}

const withMessage = (prefix: string, error: unknown) =>
  error instanceof Error && error.message ? `${prefix}：${error.message}` : prefix;

export async function reselectExportPath(deps: ExportFolderDeps, event?: Stoppable): Promise<void> {
  event?.stopPropagation?.();
  try {
    const folder = await deps.pickExportFolder();
    if (!folder) return;
    deps.setExportPathLabel(folder);
    deps.showToast('媒体导出目录已更新');
  } catch (error) {
    deps.showToast(withMessage('导出目录不可用', error));
  }
}

export async function openExportFolder(deps: ExportFolderDeps, event?: Stoppable): Promise<void> {
  event?.stopPropagation?.();
  const folder = deps.getExportPath();
  if (!folder) {
    deps.showToast('请先选择媒体导出目录');
    return;
  }
  try {
    await deps.openFolder(folder);
  } catch (error) {
    deps.showToast(withMessage('无法打开导出目录', error));
  }
}

/** What loading a newly opened project into the canvas needs of the workspace. */
export interface ProjectLoadTarget {
  nodesRef: { current: readonly CanvasNodeRecord[] };
  edgesRef: { current: readonly CanvasEdgeRecord[] };
  currentProjectIdRef: { current: string };
  viewportProjectIdRef: { current: string };
  setPendingViewport: (viewport: CanvasViewport) => void;
  setNodes: (nodes: readonly CanvasNodeRecord[]) => void;
  setEdges: (edges: readonly CanvasEdgeRecord[]) => void;
  setHistoryItems: (items: readonly HistoryItem[]) => void;
  setProjectModelPreferences?: (prefs: unknown) => void;
  clearCanvasInteraction: (ids: string[]) => void;
  resetView: () => void;
}

export function showCreatedProject(target: ProjectLoadTarget, id: string, data: CanvasSnapshot): void {
  const nodes = normalizeNodeNames((data.nodes ?? []) as CanvasNodeRecord[]);
  const edges = (data.edges ?? []) as CanvasEdgeRecord[];
  target.nodesRef.current = nodes;
  target.edgesRef.current = edges;
  target.currentProjectIdRef.current = id;
  target.viewportProjectIdRef.current = id;
  target.setPendingViewport(data.viewport ?? { zoom: 1, centerX: 0, centerY: 0 });
  target.setNodes(nodes);
  target.setEdges(edges);
  target.setHistoryItems((data.historyItems ?? []) as unknown as HistoryItem[]);
  if (data.modelPreferences) target.setProjectModelPreferences?.(data.modelPreferences);
  target.clearCanvasInteraction([]);
  target.resetView();
}

interface ProjectActionsWorkspace extends Omit<ProjectFileActionDeps, 'showProject'> {
  load: ProjectLoadTarget;
}

export const saveBeforeOpenFailed = '当前项目保存失败，未新建项目';

/**
 * The store's create with the current project saved once more when the opened file or
 * folder is ready: copying its media may take long, and the canvas stays editable
 * meanwhile. The store makes the new project current right after the builder, so what
 * the user changed during the copy is written now or never.
 */
export function createAfterSavingCurrent(
  createProject: ProjectFileActionDeps['createProject'],
  saveCurrent: () => Promise<boolean>,
): ProjectFileActionDeps['createProject'] {
  return (name, initializer) =>
    createProject(
      name,
      initializer &&
        (async (projectId) => {
          const data = await initializer(projectId);
          if (!(await saveCurrent())) throw new Error(saveBeforeOpenFailed);
          return data;
        }),
    );
}

export function useProjectActions(workspace: ProjectActionsWorkspace) {
  const ws = useRef(workspace);
  ws.current = workspace;
  const [exportPathLabel, setExportPathLabel] = useState(() => getExportPath() ?? defaultExportPathLabel);

  const handlers = useMemo(() => {
    const deps = (): ProjectFileActionDeps => ({
      ...ws.current,
      createProject: createAfterSavingCurrent(ws.current.createProject, () => ws.current.saveBeforeCreateProject()),
      showProject: (id, data) => showCreatedProject(ws.current.load, id, data),
    });
    const folderDeps = (): ExportFolderDeps => ({
      pickExportFolder,
      getExportPath,
      openFolder: openSaveFolder,
      setExportPathLabel,
      showToast: ws.current.showToast,
    });
    return {
      handleExportProject: () => onExportProject(deps()),
      handleImportProject: () => onImportProject(deps()),
      handleExportPortableProjectFolder: () => onExportPortableProjectFolder(deps()),
      handleImportPortableProjectFolder: () => onImportPortableProjectFolder(deps()),
      handleReselectExportPathClick: (e?: Stoppable) => reselectExportPath(folderDeps(), e),
      handleOpenExportFolderClick: (e?: Stoppable) => openExportFolder(folderDeps(), e),
    };
  }, []);

  return { exportPathLabel, ...handlers };
}
