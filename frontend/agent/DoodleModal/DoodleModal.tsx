// The storyboard and drawing board: a full-window view over the workspace for one drawing
// node. It works on its own copy of the node's storyboard; nothing reaches the node before
// save and close. One store holds the board's state; each part is a manager made from it
// (`compose/ops.ts`) and adds its components to the regions of the layout.
import { useMemo, useState } from 'react';
import { modelCatalog } from '../../generation/models/modelCatalog';
import { useI18n } from '../../shell/i18n/I18nProvider';
import { useBoardEffects } from './compose/effects';
import { BoardLayout } from './compose/Layout';
import { createBoardOps, type StoryboardOps } from './compose/ops';
import { StoryboardContext, type DoodleModalProps, type PartContext, type StoryboardHost, type StoryboardScope } from './frame/scope';
import { createStoryboardStore } from './frame/state';
import { isLightTheme, storyboardTheme } from './frame/theme';
import { storyboardViewOf } from './frame/view';

export type { DoodleModalProps } from './frame/scope';

const noNotice = () => undefined;

/** The store, the host's services (filled on each render) and the managers of one mounted board. */
function createBoard() {
  const s = createStoryboardStore();
  const host = {} as StoryboardHost;
  const alive = { current: true };
  const part: PartContext<StoryboardOps> = {
    s,
    host,
    ops: () => ops,
    get view() {
      return storyboardViewOf(s.get(), host.models);
    },
    alive: () => alive.current,
  };
  const ops = createBoardOps(part);
  return { part, ops, alive };
}

export function DoodleModal(props: DoodleModalProps) {
  const { t } = useI18n();
  const [{ part, ops, alive }] = useState(createBoard);
  const { s, host } = part;
  const isLight = isLightTheme(props.canvasTheme);
  Object.assign(host, {
    isLight,
    theme: storyboardTheme(isLight),
    t: (key: string) => String(t(key)),
    models: props.models ?? modelCatalog,
    globalApiEndpoint: props.globalApiEndpoint ?? '',
    notify: props.showToast ?? noNotice,
    onSave: props.onSave,
    onClose: props.onClose,
    keepGeneratedImage: props.onKeepGeneratedImage,
  } satisfies StoryboardHost);

  useBoardEffects(s, part.ops, props, alive);

  // A new scope on each render of the board itself (its props or the items its effects follow);
  // the regions render on every change of the store through their own subscription.
  const scope: StoryboardScope<StoryboardOps> = {
    s,
    host,
    ops,
    get view() {
      return part.view;
    },
  };
  const layout = useMemo(() => <BoardLayout />, []);
  if (!props.isOpen) return null;
  return <StoryboardContext.Provider value={scope}>{layout}</StoryboardContext.Provider>;
}

export default DoodleModal;
