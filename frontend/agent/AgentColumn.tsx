// The agent column, mounted in the workspace's right column through its panel slots.
// STAND-IN views (AgentSidePanel, AgentPanelHeader): the agent task replaces them with the
// real views, same props.
import type { MouseEvent as ReactMouseEvent, ReactNode } from 'react';
import { MessageSquare, Plus, X } from 'lucide-react';
import type { WorkspaceApi, WorkspacePanel, WorkspacePanelHost } from '../core/workspaceApi';
import { panelTypography } from '../generation/panelTypography';
import { useI18n } from '../shell/i18n/I18nProvider';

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

const noop = () => undefined;

export function AgentColumn({ host }: { api: WorkspaceApi; host: WorkspacePanelHost }) {
  const { t } = useI18n();
  return (
    <AgentSidePanel isLight={host.isLight} width={host.columnWidth} onResizeStart={host.onColumnResizeStart}>
      <AgentPanelHeader
        isLight={host.isLight}
        newChatTitle={String(t('newChat'))}
        historyTitle={String(t('chatHistory'))}
        closeTitle={String(t('closeChat'))}
        actionIconSize={panelTypography.copilot.actionIcon}
        onNewChat={noop}
        onToggleHistory={noop}
        onClose={host.closeColumn}
      />
    </AgentSidePanel>
  );
}

export const agentColumnPanel: WorkspacePanel = { id: 'agent-column', area: 'right-column', order: 0, Component: AgentColumn };
