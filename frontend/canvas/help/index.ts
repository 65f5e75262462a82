// The lazily loaded help module: both dialogs come from one chunk.
import { lazyView } from '../../shell/preloadChunk';

const load = () => import('./HelpDialogs');
export const LazyShortcutModal = lazyView('ShortcutModal', load);
export const LazyChangelogModal = lazyView('ChangelogModal', load);
