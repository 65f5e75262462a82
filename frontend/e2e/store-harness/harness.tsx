// Test page for the store end-to-end checks: mounts the project store with the
// save guards, close flow and exit dialog, and exposes the store modules.
import { useCallback, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { captureConsole } from '../../shell/appLog';
import type { TextLookup } from '../../shell/i18n/I18nProvider';
import { lookupText, uiTextZh } from '../../shell/i18n/uiText';
import * as media from '../../store/media/browserMediaStore';
import * as mivoFile from '../../store/mivoFile';
import * as mivoFormat from '../../store/mivoFormat';
import * as portable from '../../store/portableFolders';
import * as files from '../../store/projectFiles';
import { useProjectStore, type ProjectStoreValue } from '../../store/ProjectStore';
import { ExitSaveDialog, useDesktopCloseFlow, useSaveGuards, type PersistOptions } from '../../store/saveGuards';
import { ProjectSave } from '../../canvas/workspace/projectSave';
import { WorkspaceStore } from '../../canvas/workspace/store/WorkspaceStore';
import type { CanvasNodeRecord } from '../../canvas/graph/records';
import * as storage from '../../store/storageLocation';

declare global {
  interface Window {
    __harness: Record<string, unknown>;
    __store?: ProjectStoreValue;
    __canvas?: { nodes: unknown[] };
  }
}

const t = ((k: string) => lookupText(uiTextZh, k)) as TextLookup;

function Host() {
  const store = useProjectStore();
  window.__store = store;
  // The workspace's own save over the real store, its graph shown as loaded (no timers attached:
  // the checks call the store and the guards themselves).
  const [workspace] = useState(() => new WorkspaceStore(store.currentProjectId));
  workspace.view.currentProjectIdRef.current = store.currentProjectId;
  workspace.view.loadedProjectIdRef.current = store.currentProjectId;
  window.__canvas = { get nodes() { return workspace.graph.nodesRef.current as unknown[]; }, set nodes(v) { workspace.graph.setNodes(v as CanvasNodeRecord[]); } };
  const [exitError, setExitSaveError] = useState<string | null>(null);
  const [showExitConfirm, setShowExitConfirm] = useState(false);
  const [save] = useState(() => new ProjectSave(workspace, store.store, {
    writer: 'store-harness', modelPreferencesRef: { current: undefined },
    currentViewport: () => ({ zoom: 1, centerX: 0, centerY: 0 }), showToast: () => undefined, t, setExitSaveError, onSaved: () => undefined,
  }));
  const persist = useCallback((message: string, options?: PersistOptions) => save.saveCurrent(message, options), [save]);
  const guards = useSaveGuards({ persistCurrentProject: persist, t, setExitSaveError, setShowExitConfirm });
  const close = useDesktopCloseFlow({ showExitConfirm, setShowExitConfirm, setExitSaveError, requestAppClose: guards.requestAppClose, saveBeforeConfirmedClose: guards.saveBeforeConfirmedClose });
  return (
    <>
      <div data-testid="status">{`${store.isHydrated ? 'hydrated' : 'loading'}|${store.saveStatus}|${store.saveMode}`}</div>
      <ExitSaveDialog
        isOpen={showExitConfirm} isLight={false} savePath={storage.getSavePath()} error={exitError}
        title={t('save')} savePathLabel={t('savePath')} saveAndCloseLabel={t('saveAndClose')} cancelLabel={t('cancel')}
        onConfigurePath={() => setShowExitConfirm(false)} onSaveAndClose={() => void close.confirmSaveAndClose()} onCancel={close.cancelClose}
      />
    </>
  );
}

window.__harness = { storage, files, mivoFile, mivoFormat, portable, media };
captureConsole();
void storage.initFileStorage().finally(() => createRoot(document.getElementById('root')!).render(<Host />));
