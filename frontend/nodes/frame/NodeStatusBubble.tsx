// The small notice in a top corner of a node (media and preview status).
interface NodeStatusBubbleProps {
  label?: string | null;
  isLight: boolean;
  align?: 'left' | 'right';
}

export function NodeStatusBubble({ label, isLight, align = 'right' }: NodeStatusBubbleProps) {
  if (!label) return null;
  return (
    <div
      data-testid="node-status-bubble"
      title={label}
      className="pointer-events-none absolute rounded-lg px-2 py-1 text-left backdrop-blur"
      style={{
        top: 8,
        [align]: 8,
        zIndex: 20,
        fontSize: 10,
        lineHeight: 1.3,
        wordBreak: 'break-all',
        maxWidth: 'min(360px, calc(100% - 16px))',
        background: isLight ? 'rgba(255,255,255,0.92)' : 'rgba(0,0,0,0.6)',
        color: isLight ? '#7c2d12' : '#fcd34d',
      }}
    >
      {label}
    </div>
  );
}
