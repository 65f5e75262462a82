// What a user is told about project-file saves beyond the save-status ring: a failed
// save once per failing streak, with what to do about it, and where an outside
// version of project.json was kept. The OS detail of a failure stays in the app log.
import { useEffect } from 'react';
import { logInfo } from '../shell/appLog';

export type SaveFailureKind = 'space' | 'permission' | 'link' | 'folder' | 'backupFolder' | 'special' | 'gone' | 'unopened' | 'other';

// The code at the end of a native error text: "(os error N)" with the errno of a system error,
// "(mivo error CODE)" for the failures that are none.
const spaceErrors = new Set([28, 122]); // ENOSPC, EDQUOT
const permissionErrors = new Set([1, 13, 30]); // EPERM, EACCES, EROFS
const linkError = 40; // ELOOP: project.json is a link
const folderError = 21; // EISDIR: a folder stands where project.json belongs
const appErrors: Record<string, SaveFailureKind> = { 'folder-gone': 'gone', 'folder-gone-unopened': 'unopened', 'not-a-file': 'special', 'backup-folder': 'backupFolder' };

/** The error of an operation on a chosen save folder that is no longer there (moved, renamed or removed). */
export const saveFolderMissing = (folder: string) => new Error(`保存文件夹已不在原处：${folder} (mivo error save-folder-gone)`);

/** The error of a write refused because the project folder is no longer where it was (the shell's own text has the same code). */
export const projectFolderGone = (folder: string) => new Error(`项目文件夹已不在原处：${folder} (mivo error folder-gone)`);

/** Failures that last until the user acts: nothing of the project can be saved until then. */
export const isLastingFailure = (kind: SaveFailureKind | null) =>
  kind === 'gone' || kind === 'unopened' || kind === 'folder' || kind === 'backupFolder' || kind === 'special' || kind === 'link';

export const saveFailureSentences: Record<SaveFailureKind, string> = {
  space: '项目文件保存失败：磁盘空间不足。请释放磁盘空间后再保存，最近的修改暂存在恢复副本中。',
  permission: '项目文件保存失败：保存文件夹不可写入。请让该文件夹可写入，或选择其他保存文件夹。',
  link: '项目文件保存失败：项目文件是一个链接，应用不会改写链接和它指向的文件。请把它换成普通文件后再保存，最近的修改暂存在恢复副本中。',
  folder: '项目文件保存失败：项目文件的位置被一个同名文件夹占用，应用无法写入项目文件。请移走或重命名这个文件夹后再保存，最近的修改暂存在恢复副本中。',
  backupFolder: '项目文件保存失败：项目文件备份的位置被一个同名文件夹占用，应用无法先保存备份，项目文件保持原样。请移走或重命名这个文件夹后再保存，最近的修改暂存在恢复副本中。',
  unopened: '项目文件夹已被移动、重命名或删除，这个项目无法打开，画布上的修改不会保存。请把文件夹移回原处后重新启动应用。',
  special: '项目文件保存失败：项目文件的位置被一个特殊文件（如命名管道或设备）占用，它不是普通文件，应用不会读取或写入它。请移走它后再保存，最近的修改暂存在恢复副本中。',
  gone: '项目文件保存失败：项目文件夹已被移动、重命名或删除，应用不会在原来的位置重新创建它。请把文件夹移回原处后再保存，最近的修改暂存在恢复副本中。',
  other: '项目文件保存失败。请稍后再试，或选择其他保存文件夹；最近的修改暂存在恢复副本中。',
};

/** A deletion left the canvas but its save failed (the exit dialog says so). */
export const deletionUnsavedSentence = '节点已从画布移除，但项目暂未保存。请在保存状态中重试。';
/** The log line of a failed save on leaving the page. */
export const leaveSaveFailedText = '退出前自动保存失败';

const noticeMs = 8000;

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** The kind of a failed save, from the error code the native text carries. */
export function saveFailureKind(error: unknown): SaveFailureKind {
  const text = errorText(error);
  const app = /\(mivo error ([a-z-]+)\)$/.exec(text);
  if (app) return appErrors[app[1]] ?? 'other';
  const code = /\(os error (\d+)\)/.exec(text);
  if (!code) return 'other';
  const n = Number(code[1]);
  if (spaceErrors.has(n)) return 'space';
  if (permissionErrors.has(n)) return 'permission';
  if (n === linkError) return 'link';
  if (n === folderError) return 'folder';
  return 'other';
}

/** The write was refused because the project folder is no longer where it was. */
export const isProjectFolderGone = (error: unknown) => saveFailureKind(error) === 'gone';

/** The sentence for a failed project-file save: what to do, without the OS text or a path. */
export function saveErrorSentence(error: unknown): string {
  return saveFailureSentences[saveFailureKind(error)];
}

export const outsideCopySentence = (name: string) =>
  `项目文件已被其他程序修改，修改后的版本已另存为项目文件夹中的「${name}」，当前内容照常保存。`;
/** Start-up restored edits only the recovery copy held, while project.json had been changed by another program. */
export const recoveredBesideOutsideSentence = (name: string) =>
  `已恢复上次未保存的修改。项目文件在此期间被其他程序修改过，那个版本已另存为项目文件夹中的「${name}」。`;

// Why the chosen save folder is no longer used for the run, by the failure that ended it.
const folderLeftReasons = {
  missing: '已不在原处（被移动、重命名或删除）',
  space: '所在的磁盘已满',
  permission: '无法写入',
  other: '无法读写',
} as const;
export type SaveFolderLeftReason = keyof typeof folderLeftReasons;

export function saveFolderLeftReason(error: unknown): SaveFolderLeftReason {
  if (/\(mivo error save-folder-gone\)$/.test(errorText(error))) return 'missing';
  const kind = saveFailureKind(error);
  return kind === 'space' || kind === 'permission' ? kind : 'other';
}

/** The chosen save folder (named by its last part) is no longer used for this run: what happened and where the edits go. */
export const saveFolderLeftSentence = (name: string, reason: SaveFolderLeftReason) =>
  `保存文件夹「${name}」${folderLeftReasons[reason]}，本次运行中的修改改为保存在应用的本地存储中，不会写入这个文件夹。处理好后请在「保存设置」中重新选择保存目录，或重新启动应用。`;

/** The storage left the chosen save folder `folder` for the app-local one after `error`. */
export function noteSaveFolderLeft(folder: string, error: unknown): void {
  const name = folder.replace(/[\\/]+$/, '').split(/[\\/]/).pop() || folder;
  const reason = saveFolderLeftReason(error);
  logInfo('project-save', 'The chosen save folder is not used for the rest of the run', { folder, reason, error: errorText(error) });
  show(saveFolderLeftSentence(name, reason));
}

type Sink = (text: string, ms?: number) => void;
let sink: Sink | null = null;
const waiting: string[] = [];
let failing = false;

function show(text: string) {
  if (sink) sink(text, noticeMs);
  else waiting.push(text);
}

/** A project-file save ended: a failure shows a toast when it starts a failing streak. */
export function noteSaveOutcome(outcome: 'ok' | unknown): void {
  if (outcome === 'ok') {
    failing = false;
    return;
  }
  if (failing) return;
  failing = true;
  show(saveFailureSentences[saveFailureKind(outcome)]);
}

// Projects whose start-up restored edits over a file another program changed: the write of
// those edits keeps that file beside project.json, and its notice says both were kept.
const restoredBeside = new Set<string>();
export function expectRecoveredBesideOutside(projectId: string): void {
  restoredBeside.add(projectId);
}

/** The file on disk was not the app's last write and was kept at `path` (beside project.json). */
export function noteOutsideCopy(path: string | undefined | null): void {
  if (!path) return;
  const parts = path.split('/');
  const name = parts[parts.length - 1];
  logInfo('project-save', 'Kept an outside version of project.json', { path });
  show(restoredBeside.delete(parts[parts.length - 2] ?? '') ? recoveredBesideOutsideSentence(name) : outsideCopySentence(name));
}

/** Shows the notices with the page's toast while mounted; earlier ones are shown at once. */
export function useSaveNoticeToasts(showToast: Sink): void {
  useEffect(() => {
    sink = showToast;
    for (const text of waiting.splice(0)) showToast(text, noticeMs);
    return () => {
      if (sink === showToast) sink = null;
    };
  }, [showToast]);
}

/** Test reset. */
export function resetSaveNotices(): void {
  sink = null;
  waiting.length = 0;
  failing = false;
  restoredBeside.clear();
}
