// The agent's column at the right edge of the workspace, its resize handle and its header.
import type { MouseEvent as ReactMouseEvent, ReactNode } from 'react';
import { MessageSquare, Plus, X } from 'lucide-react';

export function AgentSidePanel(p: { isLight: boolean; width: number; children?: ReactNode; onResizeStart: (event: ReactMouseEvent) => void }) {
  return (
    <div
      data-testid="agent-side-panel"
      data-canvas-chrome=""
      className={`relative z-[10010] flex h-full shrink-0 flex-col overflow-hidden border-l transition-[width] duration-75 [container-type:inline-size] ${
        p.isLight ? 'border-[#ddd] bg-white' : 'border-[#222] bg-[#141414]'
      }`}
      style={{ width: p.width, boxShadow: '-10px 0 30px rgba(0,0,0,0.15)' }}
    >
      <div
        data-testid="agent-resize-edge"
        className="group absolute top-0 bottom-0 left-0 z-30 flex w-1.5 cursor-col-resize items-center justify-center"
        onMouseDown={p.onResizeStart}
      >
        <div className={`h-12 w-[1.5px] rounded-full transition-colors ${p.isLight ? 'group-hover:bg-black/25' : 'group-hover:bg-white/30'}`} />
      </div>
      {p.children}
    </div>
  );
}

export function headerButtonClass(isLight: boolean): string {
  return `flex items-center justify-center rounded-lg transition-colors ${
    isLight ? 'text-[#555] hover:bg-black/5 hover:text-[#1a1a1a]' : 'text-[#666] hover:bg-white/5 hover:text-[#eee]'
  }`;
}

export function AgentPanelHeader(p: {
  isLight: boolean;
  newChatTitle: string;
  historyTitle: string;
  closeTitle: string;
  actionIconSize: number;
  onNewChat: () => void;
  onToggleHistory: () => void;
  onClose: () => void;
}) {
  const button = `h-8 w-8 ${headerButtonClass(p.isLight)}`;
  return (
    <div className="absolute top-0 right-0 left-0 z-20 flex items-center justify-end gap-1.5 p-4">
      <button type="button" className={button} title={p.newChatTitle} aria-label={p.newChatTitle} data-testid="agent-new-chat" onClick={p.onNewChat}>
        <Plus size={p.actionIconSize} />
      </button>
      <button type="button" className={button} title={p.historyTitle} aria-label={p.historyTitle} data-testid="agent-history-toggle" onClick={p.onToggleHistory}>
        <MessageSquare size={p.actionIconSize} />
      </button>
      <div className={`mx-1 h-3 w-px ${p.isLight ? 'bg-black/10' : 'bg-white/10'}`} />
      <button type="button" className={button} title={p.closeTitle} aria-label={p.closeTitle} data-testid="agent-close" onClick={p.onClose}>
        <X size={p.actionIconSize} />
      </button>
    </div>
  );
}
