// The agent column's width drag and the account bar's custom properties.
import { useCallback, useEffect, useRef, type MouseEvent as ReactMouseEvent } from 'react';

const minRightColumnWidth = 280;
const maxRightColumnWidth = 800;

/** Dragging left widens the column; the width stays within 280..800 px. */
export function resizedColumnWidth(startWidth: number, pressX: number, pointerX: number): number {
  return Math.max(minRightColumnWidth, Math.min(maxRightColumnWidth, startWidth + (pressX - pointerX)));
}

export function useRightColumnResize(width: number, setWidth: (w: number) => void) {
  const widthRef = useRef(width);
  widthRef.current = width;
  const setRef = useRef(setWidth);
  setRef.current = setWidth;
  const stop = useRef<(() => void) | null>(null);
  useEffect(() => () => stop.current?.(), []);

  return useCallback((event: ReactMouseEvent | MouseEvent) => {
    event.preventDefault();
    const pressX = event.clientX;
    const startWidth = widthRef.current;
    const onMove = (e: MouseEvent) => setRef.current(resizedColumnWidth(startWidth, pressX, e.clientX));
    const onUp = () => stop.current?.();
    stop.current?.();
    document.body.style.cursor = 'col-resize';
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', onUp);
    stop.current = () => {
      document.removeEventListener('mousemove', onMove);
      document.removeEventListener('mouseup', onUp);
      document.body.style.cursor = '';
      stop.current = null;
    };
  }, []);
}

const accountBarProperties = [
  '--mivo-account-bar-right',
  '--mivo-account-bar-opacity',
  '--mivo-account-bar-pointer-events',
] as const;

function accountBarValues(hidden: boolean, columnWidth: number): [string, string, string] {
  return hidden ? [`${columnWidth + 20}px`, '0', 'none'] : ['20px', '1', 'auto'];
}

/** Moves the account bar left of the open agent column and hides it there. */
export function useAccountBarVariables(options: {
  isReviewStageOpen: boolean;
  isAgentPanelOpen: boolean;
  isImmersiveMode: boolean;
  columnWidth: number;
}) {
  const { isReviewStageOpen, isAgentPanelOpen, isImmersiveMode, columnWidth } = options;
  useEffect(() => {
    const root = document.documentElement.style;
    const hidden = isReviewStageOpen || (isAgentPanelOpen && !isImmersiveMode);
    const values = accountBarValues(hidden, columnWidth);
    accountBarProperties.forEach((name, i) => root.setProperty(name, values[i]));
    return () => accountBarProperties.forEach((name) => root.removeProperty(name));
  }, [isReviewStageOpen, isAgentPanelOpen, isImmersiveMode, columnWidth]);
}
