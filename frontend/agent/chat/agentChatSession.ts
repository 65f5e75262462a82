// Where the agent chat keeps its state: one session per workspace, so that closing the
// side panel (which unmounts its views) loses neither the conversation nor a running
// turn. Nothing of it is stored: a reload or a new workspace starts afresh.
import { chatModels, type ModelConfig } from '../../generation/models/modelCatalog';
import type { AgentChatAttachment, AgentChatMessage, AgentConversation } from './chatRules';

export interface AgentChatState {
  isChatModelDropdownOpen: boolean;
  selectedChatModel: ModelConfig;
  chatMessages: AgentChatMessage[];
  chatAttachments: AgentChatAttachment[];
  isChatLoading: boolean;
  /** Oldest first. */
  chatHistory: AgentConversation[];
  showChatHistory: boolean;
  /** Names the shown conversation, so that a turn finishing later files it under its own entry. */
  conversationToken: number;
}

export function initialAgentChatState(): AgentChatState {
  return {
    isChatModelDropdownOpen: false,
    selectedChatModel: chatModels[0],
    chatMessages: [],
    chatAttachments: [],
    isChatLoading: false,
    chatHistory: [],
    showChatHistory: false,
    conversationToken: 0,
  };
}

export class AgentChatSession {
  private state: AgentChatState = initialAgentChatState();
  private readonly listeners = new Set<() => void>();
  private lastToken = 0;
  /** The history entry each conversation was filed under. */
  private readonly entries = new Map<number, string>();
  /** The text left in the input when its text area went away (column closed, history shown). */
  draft = '';

  readonly get = (): AgentChatState => this.state;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  update(change: Partial<AgentChatState> | ((state: AgentChatState) => Partial<AgentChatState>)): void {
    const patch = typeof change === 'function' ? change(this.state) : change;
    this.state = { ...this.state, ...patch };
    this.listeners.forEach((l) => l());
  }

  newToken(entryId?: string): number {
    this.lastToken += 1;
    if (entryId !== undefined) this.entries.set(this.lastToken, entryId);
    return this.lastToken;
  }

  entryOf(token: number): string | null {
    return this.entries.get(token) ?? null;
  }

  setEntry(token: number, entryId: string | null): void {
    if (entryId === null) this.entries.delete(token);
    else this.entries.set(token, entryId);
  }
}

const sessions = new WeakMap<object, AgentChatSession>();

/** The chat session of a workspace (any object that lives as long as it, e.g. its API). */
export function agentChatSessionOf(owner: object): AgentChatSession {
  let session = sessions.get(owner);
  if (!session) {
    session = new AgentChatSession();
    sessions.set(owner, session);
  }
  return session;
}
