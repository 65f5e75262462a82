// The agent column, mounted in the workspace's right column through its panel slots: the
// header, then the history or the conversation with the welcome and the input. The chat's
// state belongs to the workspace's session, so closing the column keeps it.
import type { WorkspaceApi, WorkspacePanel, WorkspacePanelHost } from '../core/workspaceApi';
import type { ModelConfig } from '../generation/models/modelCatalog';
import { panelTypography } from '../generation/models/panelTypography';
import { useI18n } from '../shell/i18n/I18nProvider';
import { agentChatSessionOf } from './chat/agentChatSession';
import { compactModelName, formatAttachmentSize } from './chat/chatRules';
import { useAgentChat } from './chat/useAgentChat';
import { useAgentExecutor } from './executor/AgentExecutor';
import { AgentChatHistory } from './panel/AgentChatHistory';
import { AgentChatInput } from './panel/AgentChatInput';
import { AgentMessageList, AgentWelcome } from './panel/AgentMessageList';
import { AgentPanelHeader, AgentSidePanel } from './panel/AgentSidePanel';

export function AgentColumn({ api, host }: { api: WorkspaceApi; host: WorkspacePanelHost }) {
  const { t } = useI18n();
  const text = (key: string) => String(t(key));
  const type = panelTypography.copilot;
  const executor = useAgentExecutor(api);
  const chat = useAgentChat({
    models: host.models.all as readonly ModelConfig[],
    globalApiEndpoint: host.models.globalApiEndpoint,
    globalApiKey: host.models.globalApiKey,
    t: text,
    getCanvasSummary: executor.getCanvasSummary,
    executeCanvasCommands: executor.executeCommands,
    getCanvasScope: () => api.getProjectId(),
    session: agentChatSessionOf(api),
  });
  const isLight = host.isLight;
  return (
    <AgentSidePanel isLight={isLight} width={host.columnWidth} onResizeStart={host.onColumnResizeStart}>
      <AgentPanelHeader
        isLight={isLight}
        newChatTitle={text('newChat')}
        historyTitle={text('chatHistory')}
        closeTitle={text('closeChat')}
        actionIconSize={type.actionIcon}
        onNewChat={chat.startNewChat}
        onToggleHistory={() => chat.setShowChatHistory((v) => !v)}
        onClose={host.closeColumn}
      />
      {chat.showChatHistory ? (
        <AgentChatHistory
          history={chat.chatHistory}
          isLight={isLight}
          titleLabel={text('chatHistory')}
          noHistoryLabel={text('noChatHistory')}
          startNewChatLabel={text('startNewChat')}
          messagesLabel={text('messages')}
          titleFontSize={type.title}
          bodyFontSize={type.body}
          onBack={() => chat.setShowChatHistory(false)}
          onSelectHistoryItem={chat.selectHistoryItem}
          onDeleteHistoryItem={chat.deleteHistoryItem}
        />
      ) : (
        <div className="flex min-h-0 flex-1 flex-col">
          <AgentMessageList
            messages={chat.chatMessages}
            isChatLoading={chat.isChatLoading}
            isLight={isLight}
            newConversationLabel={text('newConversation')}
            thinkingLabel={text('thinking')}
            titleFontSize={type.title}
            messageFontSize={type.message}
          />
          {chat.chatMessages.length === 0 && (
            <AgentWelcome
              isLight={isLight}
              welcomeLabel={text('copilotWelcome')}
              writeStoryLabel={text('writeStory')}
              createCharacterLabel={text('createCharacter')}
              bodyFontSize={type.body}
              onWriteStory={() => chat.sendSuggestedPrompt(text('storyPrompt'))}
              onCreateCharacter={() => chat.sendSuggestedPrompt(text('characterPrompt'))}
            />
          )}
          <AgentChatInput
            isLight={isLight}
            isChatLoading={chat.isChatLoading}
            inputRef={chat.chatInputRef}
            fileInputRef={chat.chatFileInputRef}
            dropdownRef={chat.chatDropdownRef}
            placeholder={text('copilotPlaceholder')}
            uploadTitle="上传文件"
            removeTitle="移除"
            attachments={chat.chatAttachments}
            selectedModel={chat.selectedChatModel}
            models={host.models.visible as readonly ModelConfig[]}
            isModelDropdownOpen={chat.isChatModelDropdownOpen}
            inputFontSize={type.input}
            bodyFontSize={type.body}
            chipFontSize={type.chipText}
            compactModelName={compactModelName}
            formatAttachmentSize={formatAttachmentSize}
            onSend={chat.handleChatSend}
            onFileChange={chat.handleChatFileUpload}
            onRemoveAttachment={chat.removeAttachment}
            onUploadClick={() => chat.chatFileInputRef.current?.click()}
            onToggleModelDropdown={chat.toggleChatModelDropdown}
            onSelectModel={chat.selectChatModel}
          />
        </div>
      )}
    </AgentSidePanel>
  );
}

export const agentColumnPanel: WorkspacePanel = { id: 'agent-column', area: 'right-column', order: 0, Component: AgentColumn };
