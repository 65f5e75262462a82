// What a node's prompt bar offers the node's other views (the media workbench): the run
// with its guard, the offered models and the current one, the model pick and the
// effective parameters. The bar publishes after each drawing; readers subscribe.
import type { ModelConfig } from '../../generation/models/modelCatalog';
import type { RunEntryMode } from './runNode';
import type { ImageSettings } from './imageSettings';
import type { VideoSettings } from '../video/videoSettings';

interface NodeRunHandle {
  requestNodeRun: (mode?: RunEntryMode, currentImage?: string) => unknown;
  offered: readonly ModelConfig[];
  chosen: ModelConfig | null;
  chooseModel: (model: ModelConfig) => void;
  image: ImageSettings | null;
  video: VideoSettings | null;
}

export interface NodeRunChannel {
  get: () => NodeRunHandle | null;
  publish: (handle: NodeRunHandle) => void;
  subscribe: (listener: () => void) => () => void;
}

export function createNodeRunChannel(): NodeRunChannel {
  let current: NodeRunHandle | null = null;
  const listeners = new Set<() => void>();
  return {
    get: () => current,
    publish: (handle) => {
      current = handle;
      listeners.forEach((l) => l());
    },
    subscribe: (listener) => {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}
