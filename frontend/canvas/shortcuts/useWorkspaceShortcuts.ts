// The one window "keydown" listener of the workspace, judged on the latest state.
import { useEffect, useRef } from 'react';
import { handleWorkspaceKey, type ShortcutContext } from './shortcutTable';

export function useWorkspaceShortcuts(ctx: ShortcutContext) {
  const ctxRef = useRef(ctx);
  ctxRef.current = ctx;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => void handleWorkspaceKey(e, ctxRef.current);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
