// The lazily loaded help module: both dialogs come from one chunk.
import { lazy } from 'react';

const load = () => import('./HelpDialogs');
export const LazyShortcutModal = lazy(() => load().then((m) => ({ default: m.ShortcutModal })));
export const LazyChangelogModal = lazy(() => load().then((m) => ({ default: m.ChangelogModal })));
