// The one window "keydown" listener of the workspace, judged on the latest state, and
// the runner menus and toolbars call the registered actions with.
import { useEffect, useRef } from 'react';
import { canvasActions, handleWorkspaceKey, type ShortcutContext } from './shortcutTable';

export function useWorkspaceShortcuts(ctx: ShortcutContext) {
  const ctxRef = useRef(ctx);
  ctxRef.current = ctx;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => void handleWorkspaceKey(e, ctxRef.current);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  // Menus and toolbars run the same definitions as the keys, on the same latest state.
  const runRef = useRef((id: string, input?: string) => canvasActions.run(id, ctxRef.current, undefined, input));
  return runRef.current;
}
