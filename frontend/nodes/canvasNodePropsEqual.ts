// The memo rule of a canvas node view: a node is drawn again only when something it
// shows changed. The record and the neighbour summaries arrive with stable identity
// (per-record cache, neighbour deriver), so both compare by identity; the size
// settings compare by value. Callbacks live in the one stable `NodeApi`. Since a
// change elsewhere no longer redraws every node, the node's own preview address and
// the preset list are compared too, so neither goes stale.

import type { SizeConfig } from '../core/sizeConfig';

export type NodeSizeConfig = SizeConfig;

export const sizeConfigKeys = [
  'nodeWidth',
  'nodeHeight',
  'audioHeight',
  'fontSize',
  'promptBarWidth',
  'promptBorderRadius',
  'hitRadius',
  'magneticBallSize',
  'promptFontSize',
  'nodeBorderRadius',
  'promptBtnIconSize',
  'promptBtnPadding',
  'promptBtnFontSize',
  'promptDropdownItemPadding',
] as const satisfies readonly (keyof NodeSizeConfig)[];

/** Props compared by identity besides `node` and `neighbours`. */
const identityPropKeys = [
  'node',
  'neighbours',
  'api',
  'currentProjectId',
  'isGroupNodeLocked',
  'isSelected',
  'isNoteActive',
  'noteControlsVisible',
  'scale',
  'selectedCount',
  'canvasTheme',
  'models',
  'projectModelPreferences',
  'isDoodle',
  'runtimePreviewUrl',
  'promptPresets',
] as const;

export type ComparedProps = { [K in (typeof identityPropKeys)[number]]?: unknown } & { sizeConfig?: Partial<NodeSizeConfig> | null };

export function canvasNodePropsEqual(prev: ComparedProps, next: ComparedProps): boolean {
  for (const key of identityPropKeys) if (prev[key] !== next[key]) return false;
  const a = prev.sizeConfig;
  const b = next.sizeConfig;
  if (a === b) return true;
  for (const key of sizeConfigKeys) if (a?.[key] !== b?.[key]) return false;
  return true;
}
