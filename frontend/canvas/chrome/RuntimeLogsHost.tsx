// Hosts the diagnostics hook and the lazily loaded log viewer. The hook re-reads
// the log on every write; keeping it here re-renders this host, not the workspace.
import { Suspense } from 'react';
import { clearAppLogs } from '../../shell/appLog';
import { useDiagnostics, type UseDiagnosticsArgs } from '../../shell/diagnostics';
import { lazyView } from '../../shell/preloadChunk';
import { getSavePath } from '../../store/storageLocation';

const LazyRuntimeLogsModal = lazyView('RuntimeLogsModal', () => import('../../shell/RuntimeLogsModal'));

interface RuntimeLogsHostProps extends Omit<UseDiagnosticsArgs, 'readSavePath'> {
  isLight: boolean;
  isOpen: boolean;
  onClose: () => void;
}

export function RuntimeLogsHost({ isLight, isOpen, onClose, ...diagnosticsArgs }: RuntimeLogsHostProps) {
  const diagnostics = useDiagnostics({ ...diagnosticsArgs, readSavePath: getSavePath });
  if (!isOpen) return null;
  return (
    <Suspense fallback={null}>
      <LazyRuntimeLogsModal
        isLight={isLight}
        appLogs={diagnostics.appLogs}
        latestError={diagnostics.latestAppError}
        onClose={onClose}
        onCopyLogs={() => void diagnostics.copyRecentLogs()}
        onExportDiagnostics={diagnostics.exportDiagnostics}
        onClearLogs={clearAppLogs}
      />
    </Suspense>
  );
}
