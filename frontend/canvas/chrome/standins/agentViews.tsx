// STAND-IN: the agent panel views of the canvas agent (AgentSidePanel, AgentPanelHeader,
// AgentLauncherButton); the agent task replaces this file with the real views, same props.
import type { MouseEvent as ReactMouseEvent, ReactNode } from 'react';
import { MessageSquare, Plus, X, Zap } from 'lucide-react';

export function AgentSidePanel(p: { isLight: boolean; width: number; children?: ReactNode; onResizeStart: (e: ReactMouseEvent) => void }) {
  return (
    <div
      data-testid="agent-side-panel"
      className={`relative z-[10010] flex h-full shrink-0 flex-col border-l transition-[width] duration-75 ${
        p.isLight ? 'border-black/10 bg-white' : 'border-white/10 bg-[#141414]'
      }`}
      style={{ width: p.width }}
    >
      <div data-testid="agent-resize-edge" className="absolute top-0 bottom-0 left-0 w-1.5 cursor-col-resize" onMouseDown={p.onResizeStart} />
      {p.children}
    </div>
  );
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
  const color = p.isLight ? 'text-[#555]' : 'text-[#bbb]';
  return (
    <div className={`flex justify-end gap-1 p-3 ${color}`}>
      <button type="button" title={p.newChatTitle} onClick={p.onNewChat}>
        <Plus size={p.actionIconSize} />
      </button>
      <button type="button" title={p.historyTitle} onClick={p.onToggleHistory}>
        <MessageSquare size={p.actionIconSize} />
      </button>
      <button type="button" title={p.closeTitle} onClick={p.onClose} data-testid="agent-close">
        <X size={p.actionIconSize} />
      </button>
    </div>
  );
}

export function AgentLauncherButton(p: { isLight: boolean; zoom: number; title: string; onClick: () => void }) {
  return (
    <button
      type="button"
      title={p.title}
      data-testid="agent-launcher"
      className={`absolute right-6 bottom-6 z-50 flex h-14 w-14 items-center justify-center rounded-full shadow-xl ${
        p.isLight ? 'bg-[#1a1a1a] text-white' : 'bg-white text-black'
      }`}
      style={{ zoom: p.zoom }}
      onClick={p.onClick}
    >
      <Zap size={24} />
    </button>
  );
}
