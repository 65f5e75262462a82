// The conversation, and the welcome with two suggested prompts shown while it is empty.
import { LoaderCircle, PenTool, User, Zap } from 'lucide-react';
import { messageListTitle, type AgentChatMessage } from '../chat/chatRules';

const bubbleBase = 'max-w-[85%] rounded-2xl px-4 py-2.5 whitespace-pre-wrap [overflow-wrap:anywhere]';

function bubbleClass(message: AgentChatMessage, isLight: boolean): string {
  if (message.role === 'user') return isLight ? 'bg-[#f0f0f0] text-[#1a1a1a]' : 'bg-[#2a2a2a] text-[#eee]';
  if (message.kind === 'execution') {
    return isLight ? 'border border-emerald-100 bg-emerald-50 text-emerald-800' : 'border border-emerald-500/20 bg-emerald-500/10 text-emerald-300';
  }
  return neutralBubble(isLight);
}

const neutralBubble = (isLight: boolean) => (isLight ? 'border border-black/5 bg-white text-[#333]' : 'border border-white/5 bg-[#1e1e1e] text-[#ccc]');

export function AgentMessageList(p: {
  messages: readonly AgentChatMessage[];
  isChatLoading: boolean;
  isLight: boolean;
  newConversationLabel: string;
  thinkingLabel: string;
  titleFontSize: number;
  messageFontSize: number;
}) {
  if (!p.messages.length) return null;
  return (
    <div data-testid="agent-message-list" className="settings-scroll-area flex min-h-0 flex-1 flex-col overflow-x-hidden overflow-y-auto px-4 pt-14 pb-2">
      <div
        data-testid="agent-conversation-title"
        className={`truncate pb-3 font-semibold ${p.isLight ? 'text-[#1a1a1a]' : 'text-[#eee]'}`}
        style={{ fontSize: p.titleFontSize }}
      >
        {messageListTitle(p.messages, p.newConversationLabel)}
      </div>
      <div className={`mb-3 h-px shrink-0 ${p.isLight ? 'bg-black/5' : 'bg-white/5'}`} />
      <div className="flex flex-col gap-3" style={{ fontSize: p.messageFontSize }}>
        {p.messages.map((m, i) => (
          <div key={i} className={`flex ${m.role === 'user' ? 'justify-end' : 'justify-start'}`}>
            <div data-testid="agent-message" data-role={m.role} data-kind={m.kind ?? ''} className={`${bubbleBase} ${bubbleClass(m, p.isLight)}`}>
              {m.content}
            </div>
          </div>
        ))}
        {p.isChatLoading && (
          <div className="flex justify-start">
            <div data-testid="agent-thinking" className={`${bubbleBase} flex items-center gap-2 ${neutralBubble(p.isLight)}`}>
              <LoaderCircle size={18} className="animate-spin" />
              <span className={p.isLight ? 'text-[#999]' : 'text-[#666]'}>{p.thinkingLabel}</span>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}

export function AgentWelcome(p: {
  isLight: boolean;
  welcomeLabel: string;
  writeStoryLabel: string;
  createCharacterLabel: string;
  bodyFontSize: number;
  onWriteStory: () => void;
  onCreateCharacter: () => void;
}) {
  const suggestion = `flex w-[calc(50%-4px)] flex-col items-start gap-2 rounded-xl p-3 text-left transition-colors ${
    p.isLight ? 'bg-[#f5f5f5] text-[#333] hover:bg-[#eee]' : 'bg-[#1e1e1e] text-[#ccc] hover:bg-[#252525]'
  }`;
  return (
    // Equal free space above the welcome and between it and the input.
    <div data-testid="agent-welcome" className="flex min-h-0 flex-1 flex-col justify-center px-5 pt-14">
      <div className={`flex items-center gap-2 ${p.isLight ? 'text-[#555]' : 'text-[#999]'}`} style={{ fontSize: p.bodyFontSize }}>
        <span className={`flex h-5 w-5 items-center justify-center rounded-full ${p.isLight ? 'bg-[#1a1a1a]' : 'bg-[#333]'}`}>
          <Zap size={12} className="text-white" fill="currentColor" />
        </span>
        Hi Mivo AI Studio!
      </div>
      <div className={`mt-3 text-[19px] font-semibold ${p.isLight ? 'text-[#1a1a1a]' : 'text-[#eee]'}`}>{p.welcomeLabel}</div>
      <div className="mt-5 flex gap-2" style={{ fontSize: p.bodyFontSize }}>
        <button type="button" className={suggestion} data-testid="agent-suggest-story" onClick={p.onWriteStory}>
          <PenTool size={18} />
          {p.writeStoryLabel}
        </button>
        <button type="button" className={suggestion} data-testid="agent-suggest-character" onClick={p.onCreateCharacter}>
          <User size={18} />
          {p.createCharacterLabel}
        </button>
      </div>
    </div>
  );
}
