// The whole app with one more overlay panel: a probe that hands the page the agent
// executor on the workspace API, so that a test can run command texts as the chat does.
import { useEffect } from 'react';
import { parseAgentCommands } from '../../agent/commands/agentCommands';
import { useAgentExecutor } from '../../agent/executor/AgentExecutor';
import type { AgentCommandResult } from '../../agent/executor/types';
import { registerWorkspacePanel, type WorkspaceApi } from '../../core/workspaceApi';

declare global {
  interface Window {
    __agent?: {
      /** The results of a command text, or null when it is not one. */
      run: (text: string) => Promise<AgentCommandResult[] | null>;
      summary: () => unknown;
      undo: () => boolean;
    };
  }
}

function AgentProbe({ api }: { api: WorkspaceApi }) {
  const agent = useAgentExecutor(api);
  useEffect(() => {
    window.__agent = {
      run: async (text) => {
        const commands = parseAgentCommands(text);
        return commands ? agent.executeCommands(commands) : null;
      },
      summary: () => JSON.parse(agent.getCanvasSummary()),
      undo: () => api.runAction('undo'),
    };
  }, [agent, api]);
  return null;
}

registerWorkspacePanel({ id: 'agent-probe', area: 'overlay', order: 99, Component: AgentProbe });

await import('../../app/main');
