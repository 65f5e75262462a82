// A chosen save folder that already holds projects: they join the project list, and nothing the
// folder holds is written over with another project's content. An id the folder holds as another
// project (listed there, or with a folder of that name, and not this page's own last write or read
// of it) keeps the folder's project: every copy the page keeps under that id goes, so the
// project is read from the folder when it opens. The canvas shown goes on under a new id when its
// id is taken so; a blank canvas is not carried, the folder's project opens in its place.
import { logInfo } from '../shell/appLog';
import { forgetProjectFolder, holdReadProjectFile, readFolderProjects, type FolderProject } from './projectFiles';
import { moveProjectLock } from './projectLocks';
import { dropProjectView } from './projectViews';
import { forgetRecoveryCopy, noteLoadedCopy } from './recoveryFile';
import { diskRecordOf, forgetSaveClock } from './saveClock';
import { forgetProjectFileRequests } from './saveManager';
import { normalizeProjectSnapshot, projectNameOf, sameJsonValue, type CanvasSnapshot, type ProjectListEntry } from './snapshot';
import { switchToSaveFolder } from './storageLocation';

type ProjectDataMap = Record<string, CanvasSnapshot>;

/** Window event with `detail.projectId`: the store's entry of that project is now another
 *  project's content under the same id (a chosen save folder's), to be shown as loaded from elsewhere. */
export const projectReplacedEvent = 'mivo:project-replaced';

/** What the join needs of the project store. */
export interface JoinHost {
  desktop: boolean;
  now(): { projects: ProjectListEntry[]; currentProjectId: string; projectData: ProjectDataMap };
  setProjects(list: ProjectListEntry[]): void;
  setCurrent(id: string, list: ProjectListEntry[]): void;
  setProjectData(update: (prev: ProjectDataMap) => ProjectDataMap): void;
  /** Queues a file task behind the store's others. */
  enqueueSave<T>(task: () => Promise<T>): Promise<T>;
  saveProjectSnapshot(projectId: string, snapshot: CanvasSnapshot): Promise<void>;
  /** A new project id. */
  newId(): string;
}

/** A canvas with nothing on it: no node, no edge, no history. */
const isBlank = (s: CanvasSnapshot | undefined) => !s || (s.nodes.length === 0 && s.edges.length === 0 && s.historyItems.length === 0);

// The folder's project.json is this page's own project: the installation wrote or read that
// very file, or it holds the page's last write of it or what the page holds now.
function holdsOwn(projectId: string, there: FolderProject, held: CanvasSnapshot | undefined): boolean {
  const file = there.file;
  if (!file || file.fromBackup) return false;
  if (file.stamp?.own === true) return true;
  const last = diskRecordOf(projectId)?.sha256;
  if (last && file.stamp?.sha256 === last) return true;
  return !!held && sameJsonValue(normalizeProjectSnapshot(file.snapshot), held);
}

// What the page keeps of a project whose id the folder holds as another project: none of it may
// reach that project (its recovery copies, the save clock's and the carry's records, a file write
// asked for, the folder the page knew, the view kept apart).
async function forgetPageCopies(projectId: string): Promise<void> {
  forgetProjectFileRequests(projectId);
  forgetProjectFolder(projectId);
  forgetSaveClock(projectId);
  dropProjectView(projectId);
  await forgetRecoveryCopy(projectId);
}

/** Makes the chosen, probed `folder` the save folder, its projects joining the store's list. */
export async function joinSaveFolder(folder: string, host: JoinHost): Promise<void> {
  if (!host.desktop) {
    await switchToSaveFolder(folder);
    return;
  }
  // Every id the page holds a copy of, listed or not: none may reach the folder's project of that id.
  const before = host.now();
  const ids = [...new Set([...before.projects.map((e) => e.id), ...Object.keys(before.projectData)])];
  const { found, listed } = await readFolderProjects(folder, ids);
  let carried: { id: string; snapshot: CanvasSnapshot } | null = null;
  await host.enqueueSave(async () => {
    await switchToSaveFolder(folder);
    const { projects, currentProjectId: current, projectData } = host.now();
    const taken = new Set<string>();
    for (const [id, there] of found) {
      if (!holdsOwn(id, there, projectData[id])) taken.add(id);
      else if (there.file?.stamp) void holdReadProjectFile(id, there.file.stamp);
    }
    for (const id of taken) await forgetPageCopies(id);
    const live = projectData[current];
    const carry = taken.has(current) && !isBlank(live);
    let list = [...listed, ...projects.filter((e) => !listed.some((l) => l.id === e.id) && !(carry && e.id === current))];
    let next = current;
    if (carry) {
      carried = { id: host.newId(), snapshot: live };
      list = [...list, { id: carried.id, name: projectNameOf(projects, current) }];
      next = carried.id;
      // A password set on the canvas shown stays with it, not with the folder's project.
      moveProjectLock(current, carried.id);
    }
    const opened = taken.has(current) && !carry ? found.get(current)?.file ?? null : null;
    const shown = opened ? normalizeProjectSnapshot(opened.snapshot) : null;
    if (taken.has(current) && !carry) window.dispatchEvent(new CustomEvent(projectReplacedEvent, { detail: { projectId: current } }));
    host.setProjects(list);
    host.setProjectData((prev) => {
      const kept: ProjectDataMap = Object.fromEntries(Object.entries(prev).filter(([id]) => !taken.has(id)));
      if (shown) kept[current] = shown;
      return kept;
    });
    host.setCurrent(next, list);
    if (shown && opened) {
      noteLoadedCopy(current, shown, opened.fromBackup ? null : opened.stamp);
      if (opened.stamp && !opened.fromBackup) void holdReadProjectFile(current, opened.stamp);
    }
    logInfo('project-save', 'Joined the projects of the chosen save folder', { folder, listed: listed.length, taken: [...taken], carriedAs: carried?.id ?? null });
  });
  // The canvas shown, under its new id: its recovery copy and its file in the folder.
  const moved = carried as { id: string; snapshot: CanvasSnapshot } | null;
  if (moved) await host.saveProjectSnapshot(moved.id, moved.snapshot);
}
