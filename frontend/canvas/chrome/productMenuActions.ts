// What the product menu needs of the workspace beyond the chrome: the storage
// location behind its save-folder label, and the save-folder actions.
import { useCallback, useEffect, useState } from 'react';
import { logWarn } from '../../shell/appLog';
import type { TextLookup } from '../../shell/i18n/I18nProvider';
import { isDesktop } from '../../shell/ipc';
import type { RunGuarded } from '../../shell/useToast';
import { useSaveRecoveryActions, type PersistCurrentProject } from '../../store/saveGuards';
import { getSavePath, getStorageLocation, type SaveMode, type StorageLocation } from '../../store/storageLocation';

const appLocalStorageLabel = '应用本地持久化存储';

function storagePathLabelOf(info: StorageLocation | null, savePath: string | null): string {
  return info?.absoluteBasePath || savePath || appLocalStorageLabel;
}

/** The storage location, re-read at mount and after each change of project, save mode or save status. */
function useStorageTargetInfo(currentProjectId: string, saveMode: SaveMode, saveStatus: string) {
  const [storageTargetInfo, setStorageTargetInfo] = useState<StorageLocation | null>(null);
  const refreshStorageTargetInfo = useCallback(async () => {
    if (!isDesktop()) {
      setStorageTargetInfo(null);
      return;
    }
    try {
      const { mode, rootPath, absoluteBasePath } = await getStorageLocation();
      setStorageTargetInfo({ mode, rootPath, absoluteBasePath });
    } catch (error) {
      logWarn('project-save', 'Failed to refresh storage target info', error);
      setStorageTargetInfo(null);
    }
  }, []);
  useEffect(() => {
    void refreshStorageTargetInfo();
  }, [currentProjectId, saveMode, saveStatus, refreshStorageTargetInfo]);
  return { storageTargetInfo, refreshStorageTargetInfo };
}

interface ProductMenuActionsArgs {
  currentProjectId: string;
  saveMode: SaveMode;
  saveStatus: string;
  saveError: string | null;
  persistCurrentProject: PersistCurrentProject;
  joinSaveFolder: (folder: string) => Promise<void>;
  runGuarded: RunGuarded;
  showToast: (text: string) => void;
  t: TextLookup;
}

export function useProductMenuSaveFolder(args: ProductMenuActionsArgs) {
  const { storageTargetInfo, refreshStorageTargetInfo } = useStorageTargetInfo(args.currentProjectId, args.saveMode, args.saveStatus);
  const recovery = useSaveRecoveryActions({ ...args, storageTargetInfo, refreshStorageTargetInfo });
  return {
    storageTargetInfo,
    refreshStorageTargetInfo,
    storagePathLabel: storagePathLabelOf(storageTargetInfo, getSavePath()),
    onReselectSavePath: () => recovery.handleReselectSavePathClick(),
    onOpenSaveFolder: () => recovery.handleOpenSaveFolderClick(),
  };
}
