import { createRoot, type Root } from 'react-dom/client';
import { AccountGate } from '../generation/account/AccountGate';
import { uploadCloudAsset } from '../generation/account/accountClient';
import { ErrorBoundary } from './ErrorBoundary';
import { I18nProvider } from '../shell/i18n/I18nProvider';
import { isDesktop } from '../shell/ipc';
import { setCloudAssetUpload } from '../store/media/cloudUpload';
// What the app hands the workspace (product menu, slot panels) is registered in the
// lazily loaded workspace module, app/workspace.tsx.
import { CanvasApp } from './lazyWorkspace';

declare global {
  interface Window {
    __mivoReactRoot?: Root;
  }
}

export function AppTree() {
  return (
    <I18nProvider>
      <ErrorBoundary>
        <AccountGate>
          <CanvasApp />
        </AccountGate>
      </ErrorBoundary>
    </I18nProvider>
  );
}

async function clearStaleCaches(): Promise<void> {
  if (isDesktop() || !('serviceWorker' in navigator)) return;
  try {
    const registrations = await navigator.serviceWorker.getRegistrations();
    await Promise.all(registrations.map((r) => r.unregister()));
    if ('caches' in window) {
      const names = await caches.keys();
      await Promise.all(names.map((n) => caches.delete(n)));
    }
  } catch (error) {
    console.warn('Failed to clear stale development caches:', error);
  }
}

export async function startApp(): Promise<void> {
  setCloudAssetUpload(uploadCloudAsset);
  await clearStaleCaches();
  try {
    // Only the desktop build keeps projects in folders: the browser's first load skips that module.
    if (isDesktop()) await (await import('../store/storageLocation')).initFileStorage();
  } catch (error) {
    console.error('File storage initialization failed:', error);
  }
  const element = document.getElementById('root');
  if (!element) return;
  try {
    window.__mivoReactRoot?.unmount();
  } catch {
    /* ignored */
  }
  element.replaceChildren();
  const root = createRoot(element);
  window.__mivoReactRoot = root;
  root.render(<AppTree />);
}
