// The world's culled lists, drawn by its children: a move of the view renders this part
// (and only when the culled area changes), not the workspace. The node views that a pan
// brings in mount a few a frame in `AdmittedNodes`, which alone renders for those mounts.
import { Fragment, type ReactNode } from 'react';
import type { CanvasNodeRecord } from '../graph/records';
import { useAdmittedNodes, useCulling, type AdmissionDeps, type Culled, type CullingDeps } from './useCulling';

export function CulledWorld({ children, ...deps }: CullingDeps & { children: (culled: Culled) => ReactNode }) {
  return <Fragment>{children(useCulling(deps))}</Fragment>;
}

export function AdmittedNodes({ children, ...deps }: AdmissionDeps & { children: (visible: readonly CanvasNodeRecord[]) => ReactNode }) {
  return <Fragment>{children(useAdmittedNodes(deps))}</Fragment>;
}
