// The workspace loads as its own module: the first screen of a signed-out start (the
// account gate) needs none of it. With a stored session its load starts while the main
// module runs, so the canvas does not wait for a second round trip after the first render.
import { lazy, Suspense } from 'react';
import { chunkDependencyList } from '../shell/chunkDependencies';
import { loadAccountOverlays } from '../generation/account/AccountGate';
import { loadTextTables } from '../shell/i18n/I18nProvider';
import { preloadChunk } from '../shell/preloadChunk';

// Its files are announced together, so the module's own imports do not wait for it; the
// interface text tables and the account overlays load beside it, so the workspace never
// draws a bare key and shows up with its account bar.
let loading: ReturnType<typeof load> | null = null;
const load = () =>
  preloadChunk(() => Promise.all([import('./workspace'), loadTextTables(), loadAccountOverlays()]).then(([m]) => m), chunkDependencyList.CanvasApp ?? []);
export const loadWorkspace = () => (loading ??= load());

const Workspace = lazy(loadWorkspace);

export function CanvasApp() {
  return (
    <Suspense fallback={null}>
      <Workspace />
    </Suspense>
  );
}
