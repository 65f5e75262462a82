// The logo square: drag sideways for the projects, down for the settings, click for
// immersive mode. The square follows the pointer on the locked axis.
import { useEffect, useRef, useState, type ReactNode, type MouseEvent as ReactMouseEvent } from 'react';
import { gestureOffset, gestureOutcome, lockAxis, type GestureAxis } from './logoGesture';

interface LogoGestureButtonProps {
  onToggleProjects: () => void;
  onToggleSettings: () => void;
  onToggleImmersive: () => void;
  isImmersiveMode: boolean;
  canvasTheme: 'dark' | 'light';
  logoSize?: number;
  sideContent?: ReactNode;
}

export function LogoGestureButton(props: LogoGestureButtonProps) {
  const { isImmersiveMode, canvasTheme, logoSize = 64, sideContent } = props;
  const callbacks = useRef(props);
  callbacks.current = props;
  const [pressed, setPressed] = useState(false);
  const [offset, setOffset] = useState({ x: 0, y: 0 });
  const cleanup = useRef<(() => void) | null>(null);
  useEffect(() => () => cleanup.current?.(), []);

  const onMouseDown = (event: ReactMouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    const start = { x: event.clientX, y: event.clientY };
    let axis: GestureAxis = null;
    setPressed(true);
    const onMove = (e: MouseEvent) => {
      const dx = e.clientX - start.x;
      const dy = e.clientY - start.y;
      axis = lockAxis(axis, dx, dy);
      setOffset(gestureOffset(axis, dx, dy));
    };
    const onUp = (e: MouseEvent) => {
      cleanup.current?.();
      const outcome = gestureOutcome(e.clientX - start.x, e.clientY - start.y);
      const cb = callbacks.current;
      if (outcome === 'projects') cb.onToggleProjects();
      else if (outcome === 'settings') cb.onToggleSettings();
      else if (outcome === 'immersive') cb.onToggleImmersive();
      setPressed(false);
      setOffset({ x: 0, y: 0 });
    };
    cleanup.current?.();
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', onUp);
    cleanup.current = () => {
      document.removeEventListener('mousemove', onMove);
      document.removeEventListener('mouseup', onUp);
      cleanup.current = null;
    };
  };

  const light = canvasTheme === 'light';
  return (
    <div className="flex items-center" style={{ gap: 20 }}>
      <div
        data-testid="logo-gesture-button"
        onMouseDown={onMouseDown}
        className="flex shrink-0 items-center justify-center overflow-hidden select-none"
        style={{
          width: logoSize,
          height: logoSize,
          borderRadius: 16,
          cursor: pressed ? 'grabbing' : 'grab',
          background: isImmersiveMode ? 'rgba(255,255,255,0.12)' : light ? '#1a1a1a' : '#ffffff',
          border: isImmersiveMode
            ? '1px solid rgba(255,255,255,0.15)'
            : light
              ? '1px solid rgba(0,0,0,0.12)'
              : '1px solid rgba(255,255,255,0.08)',
          boxShadow: light ? '0 2px 8px rgba(0,0,0,0.15)' : '0 2px 8px rgba(0,0,0,0.4)',
          opacity: isImmersiveMode ? 0.5 : 1,
          transform: `translate(${offset.x}px, ${offset.y}px) scale(${pressed ? 0.92 : 1})`,
          transition: pressed ? 'none' : 'transform 0.4s cubic-bezier(0.34, 1.56, 0.64, 1), opacity 0.3s ease',
        }}
      >
        <img
          src="/logo.svg"
          alt="Logo"
          draggable={false}
          style={{ width: '75%', height: '75%', filter: light ? 'invert(1)' : undefined, pointerEvents: 'none' }}
        />
      </div>
      {sideContent ? <div style={{ marginLeft: 6 }}>{sideContent}</div> : null}
    </div>
  );
}
