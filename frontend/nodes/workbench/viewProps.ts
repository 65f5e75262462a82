// What each view and chrome part of the workbench gets, and the small helpers they share.
import { useSyncExternalStore } from 'react';
import type { NodeFrameView } from '../frame/slots';
import type { Workbench } from './managers/workbench';
import type { ViewState } from './store';

/** The workbench and the node frame's view of this drawing. */
export interface PartProps {
  wb: Workbench;
  frame: NodeFrameView;
}

export const modeOf = (frame: NodeFrameView) => frame.mediaWorkbenchMode ?? 'image';

/** The prompt bar's run and model choice, read while the chrome shows. */
export const useRun = (frame: NodeFrameView) => useSyncExternalStore(frame.runChannel.subscribe, frame.runChannel.get);

export const stop = (e: { stopPropagation(): void }) => e.stopPropagation();

export const transformOf = ({ zoom, pan }: ViewState) => `translate3d(${pan.x}px, ${pan.y}px, 0) scale(${zoom})`;
