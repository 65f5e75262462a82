// Controls in the board's look, for every part's bars and panels.
import { useState, type ButtonHTMLAttributes, type ReactNode } from 'react';
import { useBoardHost } from './scope';

export function ControlGroup({ children, testId }: { children: ReactNode; testId?: string }) {
  const host = useBoardHost();
  return (
    <div data-testid={testId} className="flex items-center gap-1 rounded-xl p-1" style={{ background: host.theme.group }}>
      {children}
    </div>
  );
}

type ToolButtonProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'title'> & {
  title: string;
  chosen?: boolean;
  /** Drawn filled, as a bar's emphasised button. */
  emphasised?: boolean;
  children: ReactNode;
};

export function ToolButton({ title, chosen, emphasised, children, style, ...rest }: ToolButtonProps) {
  const host = useBoardHost();
  const [hover, setHover] = useState(false);
  const { theme } = host;
  const filled = chosen || emphasised;
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={chosen}
      className="flex h-8 min-w-8 items-center justify-center rounded-lg px-2 text-xs transition-colors disabled:opacity-40"
      style={{
        background: filled ? theme.chosen : hover ? theme.controlHover : 'transparent',
        color: filled ? theme.chosenText : theme.control,
        ...style,
      }}
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => setHover(false)}
      {...rest}
    >
      {children}
    </button>
  );
}
