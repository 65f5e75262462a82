// Controls inside a node keep the events they handle from the node and the canvas.
import type { MouseEvent, SyntheticEvent } from 'react';

export const stopEvent = (e: SyntheticEvent) => e.stopPropagation();

/** Press and click handlers of a bar button whose click reaches neither node nor canvas. */
export function barButtonHandlers(onClick: (button: HTMLElement) => void) {
  return {
    onMouseDown: stopEvent,
    onClick: (e: MouseEvent<HTMLElement>) => {
      e.stopPropagation();
      onClick(e.currentTarget);
    },
  };
}
