// Test page for the store end-to-end checks: mounts the project store with the
// save guards, close flow and exit dialog, and exposes the store modules.
import { useRef, useState } from 'react';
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
import { ExitSaveDialog, useDesktopCloseFlow, usePersistCurrentProject, useSaveGuards } from '../../store/saveGuards';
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
  const nodesRef = useRef<unknown>([]);
  const edgesRef = useRef<unknown>([]);
  const empty = useRef<unknown>(undefined);
  window.__canvas = { get nodes() { return nodesRef.current as unknown[]; }, set nodes(v) { nodesRef.current = v; } };
  const [exitError, setExitSaveError] = useState<string | null>(null);
  const [showExitConfirm, setShowExitConfirm] = useState(false);
  const persist = usePersistCurrentProject({
    currentProjectId: store.currentProjectId, nodesRef, edgesRef, modelPreferencesRef: empty, historyItemsRef: edgesRef, viewportRef: empty,
    saveProjectSnapshot: store.saveProjectSnapshot, setExitSaveError, showToast: () => undefined,
  });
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
