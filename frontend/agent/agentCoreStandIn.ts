// STAND-IN for the agent's command schema, system prompt and executor: the chat codes
// against these signatures until the real modules land, then this file goes.
import { useMemo } from 'react';
import type { WorkspaceApi } from '../core/workspaceApi';

export const agentActions = ['canvas.inspect', 'node.create', 'node.update', 'node.delete', 'node.connect', 'node.run'] as const;

export interface AgentCommand {
  action: (typeof agentActions)[number];
  [field: string]: unknown;
}

export interface AgentCommandResult {
  ok: boolean;
  action: string;
  message: string;
}

/** The commands of a command text (a JSON list or object, optionally fenced), or null. */
export function parseAgentCommands(text: string): AgentCommand[] | null {
  const trimmed = text.trim();
  const fenced = /```(?:json)?\s*([\s\S]*?)```/i.exec(trimmed);
  const candidate = fenced && fenced[1].trim() ? fenced[1].trim() : trimmed;
  if (!candidate.startsWith('{') && !candidate.startsWith('[')) return null;
  try {
    const parsed: unknown = JSON.parse(candidate);
    const list = Array.isArray(parsed) ? parsed : [parsed];
    const valid = list.every((c) => c && typeof c === 'object' && (agentActions as readonly unknown[]).includes((c as { action?: unknown }).action));
    return valid ? (list as AgentCommand[]) : null;
  } catch {
    return null;
  }
}

export function buildAgentSystemPrompt(summary: string): string {
  return ['你是 Mivo AI Studio 画布 Agent。需要操作画布时，只回复 JSON 命令数组，不要使用 Markdown。', '当前画布：', summary].join('\n');
}

export function useAgentExecutor(api: WorkspaceApi) {
  return useMemo(() => {
    const getCanvasSummary = () => JSON.stringify({ nodeCount: api.getNodes().length, edgeCount: api.getEdges().length });
    const executeCommands = async (commands: readonly AgentCommand[]): Promise<AgentCommandResult[]> =>
      commands.map((c) =>
        c.action === 'canvas.inspect'
          ? { ok: true, action: c.action, message: `画布有 ${api.getNodes().length} 个节点、${api.getEdges().length} 条连线。` }
          : { ok: false, action: c.action, message: '该命令暂不可用' },
      );
    return { getCanvasSummary, executeCommands };
  }, [api]);
}
