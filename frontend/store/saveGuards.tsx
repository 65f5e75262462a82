// Saves that must succeed before an action, the desktop close flow with its exit
// dialog, and the save recovery actions. The save itself is the workspace's one save
// (`canvas/workspace/projectSave.ts`); the guards take its `saveCurrent`.
import { useCallback, useEffect, useRef, type MouseEvent as ReactMouseEvent } from 'react';
import { createPortal } from 'react-dom';
import { logError, logInfo } from '../shell/appLog';
import type { TextLookup } from '../shell/i18n/I18nProvider';
import { invoke, isDesktop, listen } from '../shell/ipc';
import type { RunGuarded } from '../shell/useToast';
import { openSaveFolder } from './nativeCommands';
import { foldRecoveryJournals } from './recoveryFile';
import { chooseSaveFolder, getSavePath, type SaveMode, type StorageLocation } from './storageLocation';

export interface PersistOptions {
  suppressToast?: boolean;
  onError?: (message: string) => void;
}

export type PersistCurrentProject = (fallbackMessage: string, options?: PersistOptions) => Promise<boolean>;

export interface SaveGuardsArgs {
  persistCurrentProject: PersistCurrentProject;
  t: TextLookup;
  setExitSaveError: (error: string | null) => void;
  setShowExitConfirm: (open: boolean) => void;
}

// Leaving a project or the app: once its save went through, the recovery journals are cut or
// folded, so none is carried unfolded into the next run.
const settleJournals = (saved: boolean) => (saved ? foldRecoveryJournals().then(() => saved, () => saved) : saved);

export function useSaveGuards({ persistCurrentProject, t, setExitSaveError, setShowExitConfirm }: SaveGuardsArgs) {
  const saveBeforeSwitchProject = useCallback(() => persistCurrentProject(t('saveBeforeSwitchFailed')).then(settleJournals), [persistCurrentProject, t]);
  const saveBeforeDeleteProject = useCallback(() => persistCurrentProject(t('saveBeforeDeleteFailed')), [persistCurrentProject, t]);
  const saveBeforeCreateProject = useCallback(() => persistCurrentProject(t('saveBeforeCreateFailed')), [persistCurrentProject, t]);
  const saveBeforeConfirmedClose = useCallback(
    () => persistCurrentProject(t('saveBeforeCloseFailed'), { suppressToast: true, onError: (m) => setExitSaveError(m) }).then(settleJournals),
    [persistCurrentProject, t, setExitSaveError],
  );
  const requestAppClose = useCallback(
    async ({ reason }: { reason: string }) => {
      console.info('Requesting app close:', reason);
      await saveBeforeConfirmedClose();
      setShowExitConfirm(true);
    },
    [saveBeforeConfirmedClose, setShowExitConfirm],
  );
  return { saveBeforeSwitchProject, saveBeforeDeleteProject, saveBeforeCreateProject, requestAppClose, saveBeforeConfirmedClose };
}

/** The window's close request (held while the page listens) and the final close. */
export const closeRequestedEvent = 'mivo://close-requested';
/** `signal` names what asked the process to end (a logout, a shutdown, kill, Ctrl+C); absent when the user closes the window. */
export interface CloseRequest {
  signal?: string;
}
export const closeWindow = () => invoke('plugin:window|destroy').then(() => undefined);

export interface DesktopCloseFlowArgs {
  showExitConfirm: boolean;
  setShowExitConfirm: (open: boolean) => void;
  setExitSaveError: (error: string | null) => void;
  requestAppClose: (request: { reason: string }) => Promise<void>;
  saveBeforeConfirmedClose: () => Promise<boolean>;
}

/**
 * Holds every close request of the desktop window while mounted; the window
 * closes only from the exit dialog after a save that succeeded, or, when the
 * process was asked to end, after its save.
 */
export function useDesktopCloseFlow(args: DesktopCloseFlowArgs) {
  const argsRef = useRef(args);
  argsRef.current = args;
  const closeAllowed = useRef(false);
  const requestInFlight = useRef(false);
  const endingForSignal = useRef(false);

  useEffect(() => {
    if (!isDesktop()) return undefined;
    let stop: (() => void) | undefined;
    let unmounted = false;
    // The process is ending and nobody answers a dialog: the project is saved as "save and
    // close" saves it, and the window closes whatever the save gave (the failure is logged,
    // and the recovery copy keeps what reached it); the shell would close it soon anyway.
    const closeForSignal = async (signal: string) => {
      const a = argsRef.current;
      console.info('Requesting app close:', signal);
      const saved = await a.saveBeforeConfirmedClose();
      if (!saved) console.warn(`Closing for ${signal} after a failed save`);
      closeAllowed.current = true;
      a.setShowExitConfirm(false);
      await closeWindow().catch((error: unknown) => console.error(`Failed to close the window for ${signal}:`, error));
    };
    void listen<CloseRequest | null>(closeRequestedEvent, ({ payload }) => {
      const a = argsRef.current;
      if (closeAllowed.current) {
        void closeWindow().catch(() => undefined);
        return;
      }
      if (payload?.signal) {
        if (endingForSignal.current) return;
        endingForSignal.current = true;
        void closeForSignal(payload.signal);
        return;
      }
      if (a.showExitConfirm || requestInFlight.current) return;
      requestInFlight.current = true;
      void a.requestAppClose({ reason: 'window-close' }).finally(() => {
        requestInFlight.current = false;
      });
    }).then((off) => {
      if (unmounted) off();
      else stop = off;
    }, (error: unknown) => console.warn('Failed to hold the window close request:', error));
    return () => {
      unmounted = true;
      stop?.();
    };
  }, []);

  const confirmSaveAndClose = useCallback(async () => {
    const a = argsRef.current;
    if (!(await a.saveBeforeConfirmedClose())) return false;
    closeAllowed.current = true;
    a.setShowExitConfirm(false);
    try {
      await closeWindow();
      return true;
    } catch (error) {
      closeAllowed.current = false;
      a.setExitSaveError(error instanceof Error ? error.message : String(error));
      a.setShowExitConfirm(true);
      return false;
    }
  }, []);

  const cancelClose = useCallback(() => {
    argsRef.current.setExitSaveError(null);
    argsRef.current.setShowExitConfirm(false);
  }, []);

  return { confirmSaveAndClose, cancelClose, closeAllowed };
}

export interface SaveRecoveryArgs {
  currentProjectId: string;
  saveError: string | null;
  saveMode: SaveMode;
  storageTargetInfo: StorageLocation | null;
  persistCurrentProject: PersistCurrentProject;
  /** Makes a chosen folder the save folder, its projects joining the list (the project store's). */
  joinSaveFolder: (folder: string) => Promise<void>;
  refreshStorageTargetInfo: () => Promise<void>;
  runGuarded: RunGuarded;
  showToast: (text: string) => void;
  t: TextLookup;
}

type ClickLike = Pick<ReactMouseEvent, 'preventDefault' | 'stopPropagation'> | Event | undefined;

function stopClick(event: ClickLike) {
  event?.preventDefault();
  event?.stopPropagation();
}

export function useSaveRecoveryActions(args: SaveRecoveryArgs) {
  const argsRef = useRef(args);
  argsRef.current = args;

  const retrySaveSafely = useCallback(async () => {
    const a = argsRef.current;
    const details = { action: 'retry save', projectId: a.currentProjectId, saveMode: a.saveMode, savePath: getSavePath() };
    return a.runGuarded(
      'retry save',
      async () => {
        if (!(await a.persistCurrentProject(a.t('saveRetryNeeded'), { suppressToast: true }))) {
          throw new Error(a.saveError || a.t('saveRetryNeeded'));
        }
        await a.refreshStorageTargetInfo();
        logInfo('project-save', 'Retry save succeeded', details);
        return true;
      },
      { suppressToast: true, onError: (error) => logError('project-save', 'Retry save failed', { ...details, error: String((error as Error)?.message ?? error) }) },
    );
  }, []);

  const reselectSavePathSafely = useCallback(async () => {
    const a = argsRef.current;
    if (!isDesktop()) return false;
    return a.runGuarded(
      'select save path',
      async () => {
        const folder = await chooseSaveFolder();
        if (!folder) return false;
        // The canvas as it is now goes to the store (and to the folder it was in) before the folders change.
        await a.persistCurrentProject(a.t('saveRetryNeeded'), { suppressToast: true });
        await a.joinSaveFolder(folder);
        await a.refreshStorageTargetInfo();
        a.showToast(a.t('savePathUpdated'));
        return true;
      },
      {
        suppressToast: true,
        onError: (error) => logError('project-save', 'Select save path failed', { action: 'select save path', projectId: a.currentProjectId, saveMode: a.saveMode, error: String((error as Error)?.message ?? error) }),
      },
    );
  }, []);

  const openSaveFolderSafely = useCallback(async () => {
    const a = argsRef.current;
    const path = a.storageTargetInfo?.absoluteBasePath || getSavePath();
    if (!path || !isDesktop()) return false;
    return a.runGuarded(
      'open save folder',
      async () => {
        await openSaveFolder(path);
        return true;
      },
      {
        suppressToast: true,
        onError: (error) => logError('project-save', 'Open save folder failed', { action: 'open save folder', projectId: a.currentProjectId, saveMode: a.saveMode, path, error: String((error as Error)?.message ?? error) }),
      },
    );
  }, []);

  const handleRetrySaveClick = useCallback((event?: ClickLike) => {
    stopClick(event);
    void retrySaveSafely();
  }, [retrySaveSafely]);
  const handleReselectSavePathClick = useCallback((event?: ClickLike) => {
    stopClick(event);
    void reselectSavePathSafely();
  }, [reselectSavePathSafely]);
  const handleOpenSaveFolderClick = useCallback((event?: ClickLike) => {
    stopClick(event);
    void openSaveFolderSafely();
  }, [openSaveFolderSafely]);

  return { retrySaveSafely, reselectSavePathSafely, openSaveFolderSafely, handleRetrySaveClick, handleReselectSavePathClick, handleOpenSaveFolderClick };
}

export interface ExitSaveDialogProps {
  isOpen: boolean;
  isLight: boolean;
  savePath: string | null;
  error: string | null;
  title: string;
  savePathLabel: string;
  saveAndCloseLabel: string;
  cancelLabel: string;
  onConfigurePath: () => void;
  onSaveAndClose: () => void;
  onCancel: () => void;
}

export function ExitSaveDialog(props: ExitSaveDialogProps) {
  if (!props.isOpen) return null;
  const light = props.isLight;
  const panel = light ? 'bg-white text-neutral-900 border-black/10' : 'bg-neutral-900 text-neutral-100 border-white/10';
  const muted = light ? 'text-neutral-600' : 'text-neutral-400';
  const secondary = light ? 'bg-black/5 hover:bg-black/10' : 'bg-white/10 hover:bg-white/15';
  return createPortal(
    <div className="fixed inset-0 z-[100000] flex items-center justify-center bg-black/50" data-testid="exit-save-dialog">
      <div role="dialog" aria-modal="true" aria-label={props.title} className={`w-[420px] max-w-[88vw] rounded-2xl border p-5 shadow-2xl ${panel}`}>
        <h2 className="mb-3 text-base font-semibold">{props.title}</h2>
        {props.savePath ? (
          <p className={`mb-3 break-all text-sm ${muted}`}>{`${props.savePathLabel}: ${props.savePath}`}</p>
        ) : (
          <>
            <p className={`mb-1 text-sm ${muted}`}>未配置磁盘保存目录，当前将使用应用本地持久化保存。</p>
            <p className={`mb-3 text-xs ${muted}`}>现在仍会先保存当前项目，再退出；如果你希望素材和项目文件落到可见目录，再去设置里配置保存路径。</p>
          </>
        )}
        {props.error && (
          <div role="alert" className="mb-3 rounded-lg border border-red-500/40 bg-red-500/10 px-3 py-2 text-sm text-red-500">
            {props.error}
          </div>
        )}
        <div className="flex justify-end gap-2">
          {!props.savePath && (
            <button type="button" className={`rounded-lg px-3 py-1.5 text-sm ${secondary}`} onClick={props.onConfigurePath}>
              去配置路径
            </button>
          )}
          <button type="button" className="rounded-lg bg-blue-600 px-3 py-1.5 text-sm text-white hover:bg-blue-500" onClick={props.onSaveAndClose}>
            {props.saveAndCloseLabel}
          </button>
          <button type="button" className={`rounded-lg px-3 py-1.5 text-sm ${secondary}`} onClick={props.onCancel}>
            {props.cancelLabel}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
