// The lazily loaded views and, for each, the module files it needs: its own file first,
// then the files it imports. The build writes the list into the placeholder below (see
// `chunkDependencyListPlugin` in vite.config.ts); outside a build every list is empty.
export const lazyViewNames = [
  'AudioNodeWorkbench',
  'ImageCropOverlay',
  'VideoTrimEditor',
  'ReviewStage',
  'DoodleModal',
  'ShortcutModal',
  'ChangelogModal',
  'PresetManagerModal',
  'AvatarAdjustModal',
  'RuntimeLogsModal',
] as const;

export type LazyViewName = (typeof lazyViewNames)[number];

export const chunkDependencyListPlaceholder = '__MIVO_CHUNK_DEPENDENCY_LIST__';

/** Beside the views, the workspace module (`CanvasApp`), which the main module loads on its own. */
type ListedModule = LazyViewName | 'CanvasApp';

function builtList(text: string): Partial<Record<ListedModule, readonly string[]>> {
  if (!text.startsWith('{')) return {};
  try {
    return JSON.parse(text) as Partial<Record<ListedModule, readonly string[]>>;
  } catch {
    return {};
  }
}

export const chunkDependencyList = builtList('__MIVO_CHUNK_DEPENDENCY_LIST__');
