// The desktop start: the project list from the storage root's meta file, and which copy of the
// current project the workspace opens with (its project.json, the recovery copy or web
// storage's), decided by what holds the newest edits; a project file that cannot be written
// at all is told at once, as its save would tell it.
import { logError, logInfo } from '../shell/appLog';
import { createWorkspaceMeta, holdReadProjectFile, missingProjectFolder, noteProjectUnopened, readBackupFile, readProjectFile, readWorkspaceMeta, writeWorkspaceMeta } from './projectFiles';
import { carrySavesIntoActiveRoot, writeProjectFileNow } from './saveManager';
import { normalizeProjectSnapshot, readProjectList, sameJsonValue, type CanvasSnapshot, type ProjectListEntry } from './snapshot';
import { chooseStartupCopy, copyStampOf, markRecoveryWritten, noteFileRecord, recoveryCopyInFile, recoveryCopyIsNewer } from './saveClock';
import { withPromptDraft } from './promptDraft';
import { keepsCopyInFile, noteLoadedCopy, readRecoveryCopy } from './recoveryFile';
import { expectRecoveredBesideOutside, saveFailureKind } from './saveNotices';

type ProjectDataMap = Record<string, CanvasSnapshot>;

/** What the start needs of the project store. */
export interface StartupHost {
  projects(): ProjectListEntry[];
  currentProjectId(): string;
  projectData(): ProjectDataMap;
  setProjects(list: ProjectListEntry[]): void;
  setCurrent(id: string, list: ProjectListEntry[]): void;
  setProjectData(update: (prev: ProjectDataMap) => ProjectDataMap): void;
  /** Queues a file task behind the store's others. */
  enqueueSave<T>(task: () => Promise<T>): Promise<T>;
  /** The project's file cannot be written at all (a folder or special file in its place, a link, its folder gone). */
  blocked(projectId: string, error: unknown): void;
}

const log = 'project-save';
const counts = (s: CanvasSnapshot) => ({ nodeCount: s.nodes.length, edgeCount: s.edges.length });

export async function startFromDisk(host: StartupHost, run: { cancelled: boolean }): Promise<void> {
  const meta = await readWorkspaceMeta();
  let list = host.projects();
  let current = host.currentProjectId();
  if (meta && Array.isArray(meta.projects) && meta.projects.length > 0) {
    list = meta.projects;
    current = meta.currentProjectId || meta.projects[0].id;
  }
  // Newer work written to another root after a mid-run fallback comes back first.
  const localList = readProjectList();
  const carried = await carrySavesIntoActiveRoot([...new Set([...list, ...localList].map((e) => e.id))]);
  for (const id of carried) {
    const entry = localList.find((e) => e.id === id);
    if (entry && !list.some((e) => e.id === id)) list = [...list, entry];
  }
  if (run.cancelled) return;
  host.setProjects(list);
  host.setCurrent(current, list);
  // One read of project.json: the bytes parsed and their stamp, with the shell's word on
  // whether that content is the app's last write or read.
  const read = meta || carried.length ? await readProjectFile(current) : { file: null, blocked: null };
  // A listed project whose folder is gone since its last save (moved, renamed or removed while
  // the app was closed) is never made again: its edits stay in the recovery copy.
  let blocked = read.blocked ?? (!read.file && list.some((e) => e.id === current) ? await missingProjectFolder(current) : null);
  const file = read.file?.snapshot ?? null;
  const fileStamp = read.file?.stamp ?? null;
  // The shell's record beside project.json names the app's own last write and the copy it holds:
  // it is the save clock's word when the data disk could not keep that (full), so no recovery
  // line older than the file is taken for newer work.
  const fileHolds = !read.file?.fromBackup && fileStamp?.own === true ? fileStamp.copyStamp ?? 0 : 0;
  if (fileHolds) noteFileRecord(current, fileHolds, fileStamp!.sha256);
  const fileSnapshot = file ? normalizeProjectSnapshot(file) : null;
  let copy = host.projectData()[current];
  let copyNewer = !!copy && recoveryCopyIsNewer(current);
  let fileOutside = fileStamp?.own === false;
  // A copy too large for web storage was kept in the recovery file: its whole copy or
  // the project file, with the journal of the edits after it. A project this large keeps
  // it there from its first edit on, and the journal's own stamps say what is newer. A
  // project that only grew past the limit in the last run may have its journal lines
  // without the save clock's word that they are there (a kill between the two writes):
  // the recovery file counts whenever it holds a copy newer than web storage's.
  const known = recoveryCopyInFile(current) || (!!fileSnapshot && keepsCopyInFile(current, fileSnapshot));
  const disk = fileSnapshot ? { snapshot: fileSnapshot, sha256: fileStamp?.sha256 ?? null, own: fileStamp?.own ?? null } : null;
  const backup = () => readBackupFile(current).then((bak) => bak && { snapshot: normalizeProjectSnapshot(bak.snapshot), sha256: bak.stamp?.sha256 ?? null, own: null });
  const kept = await readRecoveryCopy(current, disk, undefined, known ? 0 : copyStampOf(current), backup);
  const inFile = known || !!kept;
  if (inFile) {
    if (kept) copy = normalizeProjectSnapshot(kept.snapshot);
    copyNewer = kept ? !!copy : copyNewer && !recoveryCopyInFile(current);
    fileOutside = !!kept?.outside;
  }
  const choice = chooseStartupCopy({
    hasCopy: !!copy,
    copyNewer,
    copyDiffers: !!copy && (fileSnapshot ? !sameJsonValue(copy, fileSnapshot) : inFile),
    hasFile: !!file,
    fileOutside,
  });
  // Gone with no copy of it anywhere: the canvas shows nothing of the project, and nothing shown is kept for it.
  if (blocked && !file && !copy && saveFailureKind(blocked) === 'gone') blocked = noteProjectUnopened(current, blocked as Error);
  if (blocked && !run.cancelled) host.blocked(current, blocked);
  // A prompt typed after the last copy (the page ended mid-typing) goes on top.
  const base = choice.show === 'copy' ? copy : fileSnapshot;
  const drafted = base ? withPromptDraft(current, base) : null;
  if (!run.cancelled && drafted && (choice.show === 'copy' || drafted !== base)) {
    // The last run ended after writing the recovery copy but before its disk write:
    // the copy is the newer work, and the disk file is brought up to it. A file another
    // program changed meanwhile is kept beside it by that write, and the toast names it.
    logInfo(log, 'Recovered newer work from the recovery copy', { projectId: current, ...counts(drafted), outsideKept: choice.keepOutside });
    if (choice.keepOutside) expectRecoveredBesideOutside(current);
    const recovered = drafted;
    host.setProjectData((prev) => (prev[current] === recovered ? prev : { ...prev, [current]: recovered }));
    // The journal goes on from the state it rebuilt; a copy from web storage is written whole first.
    if (inFile) noteLoadedCopy(current, recovered);
    const stamp = markRecoveryWritten(current, undefined, undefined, inFile);
    host.enqueueSave(() => writeProjectFileNow(current, recovered, stamp)).catch((error) => logError(log, 'Failed to write the recovered project', error));
  } else if (fileSnapshot && !run.cancelled) {
    const stored = host.projectData()[current];
    const shown = stored && sameJsonValue(stored, fileSnapshot) ? stored : fileSnapshot;
    host.setProjectData((prev) => (prev[current] === shown ? prev : { ...prev, [current]: shown }));
    noteLoadedCopy(current, shown, fileStamp);
    // The page holds this content now, also when another program wrote it: no later write keeps it as an outside copy.
    if (choice.holdFile && fileStamp && !read.file?.fromBackup) void holdReadProjectFile(current, fileStamp);
  }
  // The active root's meta file must list what was carried into it.
  if (carried.length && !run.cancelled) host.enqueueSave(() => writeWorkspaceMeta(createWorkspaceMeta(list, current))).catch(() => undefined);
}
