// The agent chat behind the side panel: one conversation with a chat model, the model
// choice, the files listed with the next message and the conversations of this session.
// A typed command text runs at once; otherwise the model is asked with the canvas in its
// system prompt, and a reply that is a command text runs instead of being shown.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ChangeEvent, type MutableRefObject } from 'react';
import { chatCompletion, type ChatMessage } from '../../generation/requests/chat';
import type { ModelConfig } from '../../generation/models/modelCatalog';
import { resolveRelay } from '../../generation/models/relaySettings';
import { getGlobalApiKey } from '../../store/modelApiKeys';
import { parseAgentCommands, type AgentCommand } from '../commands/agentCommands';
import { buildAgentSystemPrompt } from '../commands/systemPrompt';
import type { AgentCommandResult } from '../executor/types';
import { AgentChatSession } from './agentChatSession';
import {
  attachmentOf,
  composeMessageText,
  failureNote,
  fileConversation,
  maskApiKeysInCommandText,
  outcomeText,
  type AgentChatMessage,
  type AgentConversation,
} from './chatRules';

export interface AgentChatOptions {
  /** The full model list, with each model's relay settings and key. */
  models: readonly ModelConfig[];
  /** Empty: the official channel. */
  globalApiEndpoint: string;
  globalApiKey: string;
  t: (key: string) => string;
  getCanvasSummary?: () => string;
  /** `scope` names the canvas the commands were written for (see `getCanvasScope`). */
  executeCanvasCommands?: (commands: AgentCommand[], scope?: string) => Promise<AgentCommandResult[]>;
  /** The canvas a turn starts on (the open project); the turn's commands act on that canvas only. */
  getCanvasScope?: () => string;
  /** Where the state lives; the workspace's session outlives the panel's views. */
  session?: AgentChatSession;
}

/**
 * The reference of the input's text area. The text typed there outlives the text area:
 * it is kept in the session when the element goes (the column closes, the history is
 * shown) and put back into the next one.
 */
function draftKeepingRef(session: AgentChatSession): MutableRefObject<HTMLTextAreaElement | null> {
  let element: HTMLTextAreaElement | null = null;
  return {
    get current() {
      return element;
    },
    set current(next: HTMLTextAreaElement | null) {
      if (next === element) return;
      if (element) session.draft = element.value;
      element = next;
      if (next && !next.value && session.draft) next.value = session.draft;
    },
  };
}

export function useAgentChat(options: AgentChatOptions) {
  const [ownSession] = useState(() => new AgentChatSession());
  const session = options.session ?? ownSession;
  const state = useSyncExternalStore(session.subscribe, session.get, session.get);
  const optionsRef = useRef(options);
  optionsRef.current = options;

  const chatDropdownRef = useRef<HTMLDivElement | null>(null);
  const chatInputRef = useMemo(() => draftKeepingRef(session), [session]);
  const chatFileInputRef = useRef<HTMLInputElement | null>(null);

  const runTurn = useCallback(async () => {
    const input = chatInputRef.current;
    const start = session.get();
    if (!input || start.isChatLoading) return;
    if (!input.value.trim() && !start.chatAttachments.length) return;
    const text = composeMessageText(input.value, start.chatAttachments);
    input.value = '';
    const o = optionsRef.current;
    const execute = o.executeCanvasCommands;
    const typedCommands = execute ? parseAgentCommands(text) : null;
    const scope = o.getCanvasScope?.();
    // The turn works on its own copy of the conversation, filed under its own token.
    const conversation: AgentChatMessage[] = [...start.chatMessages, { role: 'user', content: maskApiKeysInCommandText(text) }];
    const token = start.conversationToken;
    session.update({ chatAttachments: [], chatMessages: conversation, isChatLoading: true });

    const executed = async (commands: AgentCommand[]): Promise<AgentChatMessage> => ({
      role: 'assistant',
      kind: 'execution',
      content: outcomeText(await execute!(commands, scope)),
    });
    let answer: AgentChatMessage;
    try {
      if (Array.isArray(typedCommands)) answer = await executed(typedCommands);
      else {
        const chosen = start.selectedChatModel;
        const model = o.models.find((m) => m.id === chosen.id) ?? chosen;
        const key = o.globalApiKey || (await getGlobalApiKey());
        const route = resolveRelay(model, o.globalApiEndpoint, key);
        const request: ChatMessage[] = conversation.map(({ role, content }) => ({ role, content }));
        if (o.getCanvasSummary) request.unshift({ role: 'system', content: buildAgentSystemPrompt(o.getCanvasSummary()) });
        const reply = await chatCompletion(route.apiBase, route.apiKey, route.requestModelId, request);
        const replyCommands = execute ? parseAgentCommands(reply) : null;
        answer = Array.isArray(replyCommands) ? await executed(replyCommands) : { role: 'assistant', kind: 'chat', content: reply };
      }
    } catch (error) {
      answer = failureNote(String(optionsRef.current.t('requestFailed')), error);
    }
    const messages = [...conversation, answer];
    session.update((s) => {
      const filed = fileConversation(s.chatHistory, messages, session.entryOf(token), Date.now());
      session.setEntry(token, filed.entryId);
      // The answer belongs to its own conversation: one the user left meanwhile (a new chat,
      // another history entry) gets it in the history only.
      const shown = s.conversationToken === token || (filed.entryId !== null && session.entryOf(s.conversationToken) === filed.entryId);
      return shown ? { chatMessages: messages, chatHistory: filed.history, isChatLoading: false } : { chatHistory: filed.history, isChatLoading: false };
    });
  }, [session, chatInputRef]);

  const handleChatSend = useCallback(() => void runTurn(), [runTurn]);

  const sendSuggestedPrompt = useCallback(
    (text: string) => {
      if (!chatInputRef.current) return;
      chatInputRef.current.value = text;
      void runTurn();
    },
    [runTurn, chatInputRef],
  );

  const startNewChat = useCallback(() => {
    session.update((s) => {
      const filed = fileConversation(s.chatHistory, s.chatMessages, session.entryOf(s.conversationToken), Date.now(), 1);
      session.setEntry(s.conversationToken, filed.entryId);
      return { chatHistory: filed.history, chatMessages: [], chatAttachments: [], showChatHistory: false, conversationToken: session.newToken() };
    });
  }, [session]);

  const selectHistoryItem = useCallback(
    (entry: AgentConversation) =>
      session.update({
        chatMessages: entry.messages.map((m) => ({ ...m })),
        showChatHistory: false,
        conversationToken: session.newToken(entry.id),
      }),
    [session],
  );

  const deleteHistoryItem = useCallback((id: string) => session.update((s) => ({ chatHistory: s.chatHistory.filter((h) => h.id !== id) })), [session]);

  const removeAttachment = useCallback((id: string) => session.update((s) => ({ chatAttachments: s.chatAttachments.filter((a) => a.id !== id) })), [session]);

  const handleChatFileUpload = useCallback(
    (event: ChangeEvent<HTMLInputElement>) => {
      const input = event.currentTarget;
      const files = Array.from(input.files ?? []);
      if (!files.length) return;
      session.update((s) => ({ chatAttachments: [...s.chatAttachments, ...files.map((f) => attachmentOf(f))] }));
      // The same file can be chosen again.
      input.value = '';
    },
    [session],
  );

  const setShowChatHistory = useCallback((show: boolean | ((v: boolean) => boolean)) => {
    session.update((s) => ({ showChatHistory: typeof show === 'function' ? show(s.showChatHistory) : show }));
  }, [session]);

  const toggleChatModelDropdown = useCallback(() => session.update((s) => ({ isChatModelDropdownOpen: !s.isChatModelDropdownOpen })), [session]);

  const selectChatModel = useCallback((model: ModelConfig) => session.update({ selectedChatModel: model, isChatModelDropdownOpen: false }), [session]);

  // The list goes with the views: a column closed while it was open opens again without it.
  useEffect(() => () => session.update({ isChatModelDropdownOpen: false }), [session]);

  // While the model list is open, a press outside the picker closes it.
  const isOpen = state.isChatModelDropdownOpen;
  useEffect(() => {
    if (!isOpen) return undefined;
    const onPress = (event: MouseEvent) => {
      const picker = chatDropdownRef.current;
      if (picker && event.target instanceof Node && picker.contains(event.target)) return;
      session.update({ isChatModelDropdownOpen: false });
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [isOpen, session]);

  return {
    isChatModelDropdownOpen: state.isChatModelDropdownOpen,
    selectedChatModel: state.selectedChatModel,
    chatMessages: state.chatMessages,
    chatAttachments: state.chatAttachments,
    isChatLoading: state.isChatLoading,
    chatHistory: state.chatHistory,
    showChatHistory: state.showChatHistory,
    setShowChatHistory,
    chatDropdownRef,
    chatInputRef,
    chatFileInputRef,
    handleChatFileUpload,
    handleChatSend,
    startNewChat,
    selectHistoryItem,
    deleteHistoryItem,
    removeAttachment,
    toggleChatModelDropdown,
    selectChatModel,
    sendSuggestedPrompt,
  };
}

