// The workspace's menu flows for `.mivo` files and portable folders: the saves
// before them, the toasts and the app-log entries.
import { logError } from '../shell/appLog';
import { systemErrorSentence } from '../shell/rawErrors';
import { openProjectFile, restoreArchiveAssets, saveProjectFile } from './mivoFile';
import { choosePortableProjectFolder, exportPortableProjectFolder, importPortableProjectFolder } from './portableFolders';
import type { ProjectInitializer } from './ProjectStore';
import type { PersistCurrentProject } from './saveGuards';
import { normalizeProjectSnapshot, type CanvasSnapshot } from './snapshot';

export interface ProjectFileActionDeps {
  currentProjectId: string;
  projectName: string;
  /** Stores the live view in the viewport ref, then reads the live canvas. */
  captureSnapshot: () => unknown;
  persistCurrentProject: PersistCurrentProject;
  /** False while the project is still being read: its canvas is not the project yet. */
  isLoaded?: () => boolean;
  saveBeforeCreateProject: () => Promise<boolean>;
  createProject: (name: string, initializer?: ProjectInitializer) => Promise<{ id: string; data: CanvasSnapshot }>;
  /** Loads a new project into the canvas (nodes, edges, history, model selection, viewport). */
  showProject: (id: string, data: CanvasSnapshot) => void;
  closeProductMenu: () => void;
  showToast: (text: string) => void;
}

const hasChinese = (text: string) => /[\u4e00-\u9fff]/.test(text);

// The native side and the platform dialogs reject with plain strings: a Chinese one is the
// reason, shown inside the flow's own failure text. A system text in English ("failed to
// open /…: No such file or directory (os error 2)") stays in the app log; the user reads
// the flow's text and what the error number means.
const messageOr = (error: unknown, fallback: string) => {
  if (error instanceof Error && hasChinese(error.message)) return error.message;
  if (typeof error === 'string' && hasChinese(error)) return `${fallback}：${error.trim()}`;
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  const reason = systemErrorSentence(text);
  return reason ? `${fallback}：${reason}` : fallback;
};

export const projectStillLoading = '项目仍在读取，请稍候再试';

async function exportFlow(
  deps: ProjectFileActionDeps,
  autosaveLabel: string,
  busyToast: string,
  run: (id: string, name: string, snapshot: CanvasSnapshot) => Promise<boolean>,
  doneToast: string,
  logMessage: string,
  failToast: string,
): Promise<boolean> {
  if (deps.isLoaded && !deps.isLoaded()) {
    deps.showToast(projectStillLoading);
    return false;
  }
  try {
    const raw = deps.captureSnapshot();
    if (!(await deps.persistCurrentProject(autosaveLabel, { suppressToast: true }))) {
      deps.showToast('当前工程尚未保存成功，请重试后再导出');
      return false;
    }
    deps.showToast(busyToast);
    if (!(await run(deps.currentProjectId, deps.projectName, normalizeProjectSnapshot(raw)))) return false;
    deps.closeProductMenu();
    deps.showToast(doneToast);
    return true;
  } catch (error) {
    logError('project-save', logMessage, error);
    deps.showToast(messageOr(error, failToast));
    return false;
  }
}

export const onExportProject = (deps: ProjectFileActionDeps) =>
  exportFlow(deps, '保存工程文件前自动保存失败', '正在整理工程文件…', saveProjectFile, '工程文件已保存', 'Failed to export portable project', '工程文件保存失败');

export const onExportPortableProjectFolder = (deps: ProjectFileActionDeps) =>
  exportFlow(deps, '保存便携工程前自动保存失败', '正在复制工程素材并校验…', exportPortableProjectFolder, '大型便携工程文件夹已保存', 'Failed to export portable project folder', '便携工程文件夹保存失败');

export async function onImportProject(deps: ProjectFileActionDeps): Promise<boolean> {
  try {
    const file = await openProjectFile();
    if (!file) return false;
    if (!(await deps.saveBeforeCreateProject())) return false;
    deps.showToast('正在打开工程文件…');
    const { id, data } = await deps.createProject(file.project.name, (projectId) => restoreArchiveAssets(file, projectId));
    deps.showProject(id, data);
    deps.closeProductMenu();
    deps.showToast('工程已作为新项目打开');
    return true;
  } catch (error) {
    logError('project-save', 'Failed to import portable project', error);
    deps.showToast(messageOr(error, '工程文件打开失败'));
    return false;
  }
}

export async function onImportPortableProjectFolder(deps: ProjectFileActionDeps): Promise<boolean> {
  try {
    const choice = await choosePortableProjectFolder();
    if (!choice) return false;
    if (!(await deps.saveBeforeCreateProject())) return false;
    deps.showToast('正在校验并复制便携工程素材…');
    const { id, data } = await deps.createProject(choice.projectName, (projectId) => importPortableProjectFolder(choice, projectId));
    deps.showProject(id, data);
    deps.closeProductMenu();
    deps.showToast(`便携工程已打开，已校验 ${choice.assetCount} 个素材`);
    return true;
  } catch (error) {
    logError('project-save', 'Failed to import portable project folder', error);
    deps.showToast(messageOr(error, '便携工程文件夹打开失败'));
    return false;
  }
}
