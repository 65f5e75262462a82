// A button of the workbench that can be greyed: a press made while it showed greyed does
// nothing, also when the page handles it late (a busy page takes input seconds after it came,
// by when the button may be enabled). The press's own time tells: it counts only from the
// second frame after the one that drew the enabled button (from the first frame on, X still
// showed the button greyed at 5 of 6 such presses beside CPU hogs; from the frame after it, at
// 1 of 7 at GDK_SCALE 2).
import { forwardRef, useLayoutEffect, useRef, type ButtonHTMLAttributes, type MouseEvent } from 'react';

// The frame that draws the button enabled, and the two after it.
const framesToScreen = 3;

/** Whether a click was pressed after the enabled button came on screen; a script's click has no press. */
export function useShownEnabled(disabled: boolean): (e: { timeStamp: number; isTrusted?: boolean }) => boolean {
  // Presses from this time on count; a button never greyed while mounted takes every press.
  const since = useRef(0);
  const greyed = useRef(disabled);
  useLayoutEffect(() => {
    if (disabled) {
      greyed.current = true;
      since.current = Infinity;
      return undefined;
    }
    if (!greyed.current) return undefined;
    greyed.current = false;
    let left = framesToScreen;
    const next = () => {
      if (--left > 0) frame = requestAnimationFrame(next);
      else since.current = performance.now();
    };
    let frame = requestAnimationFrame(next);
    return () => cancelAnimationFrame(frame);
  }, [disabled]);
  return (e) => e.isTrusted === false || e.timeStamp >= since.current;
}

export const GuardedButton = forwardRef<HTMLButtonElement, ButtonHTMLAttributes<HTMLButtonElement>>(function GuardedButton({ disabled = false, onClick, ...rest }, ref) {
  const pressedWhileShown = useShownEnabled(disabled);
  const click = (e: MouseEvent<HTMLButtonElement>) => {
    if (!pressedWhileShown(e)) {
      e.preventDefault();
      e.stopPropagation();
      return;
    }
    onClick?.(e);
  };
  return <button ref={ref} type="button" {...rest} disabled={disabled} onClick={click} />;
});
