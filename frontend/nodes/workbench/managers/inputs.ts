// What the workbench takes from its node on each drawing: the frame's view (node, callbacks,
// players) and the elements it measures. Managers read it when they act, never at creation.
import type { MutableRefObject } from 'react';
import type { NodeFrameView } from '../../frame/slots';

export interface WorkbenchInputs {
  frame: NodeFrameView;
  /** The text of the first layer's name ("图层 1"). */
  firstLayerName: string;
  readonly overlay: MutableRefObject<HTMLDivElement | null>;
  /** The box of the shown image, in which strokes are drawn. */
  readonly image: MutableRefObject<HTMLElement | null>;
}

export const nodeOf = (i: WorkbenchInputs) => i.frame.node;
export const apiOf = (i: WorkbenchInputs) => i.frame.api;
