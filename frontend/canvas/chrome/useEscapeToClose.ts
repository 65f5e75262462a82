// Escape closes a menu while it is open; an Escape typed into a text field is the field's own.
import { useEffect, useRef } from 'react';
import { isTypingTarget } from '../../nodes/isTypingTarget';

export function useEscapeToClose(open: boolean, close: () => void) {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!open) return undefined;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented || isTypingTarget(e.target)) return;
      latest.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);
}
