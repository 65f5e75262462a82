// The world's culled lists, drawn by its children: a move of the view renders this part
// (and only when the culled area changes), not the workspace.
import { Fragment, type ReactNode } from 'react';
import { useCulling, type Culled, type CullingDeps } from './useCulling';

export function CulledWorld({ children, ...deps }: CullingDeps & { children: (culled: Culled) => ReactNode }) {
  return <Fragment>{children(useCulling(deps))}</Fragment>;
}
