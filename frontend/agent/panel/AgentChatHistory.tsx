// The conversations of this session, newest first.
import { ArrowLeft, MessageSquare, Trash2 } from 'lucide-react';
import { historyTimeLabel, type AgentConversation } from '../chat/chatRules';
import { headerButtonClass } from './AgentSidePanel';

export function AgentChatHistory(p: {
  history: readonly AgentConversation[];
  isLight: boolean;
  titleLabel: string;
  noHistoryLabel: string;
  startNewChatLabel: string;
  messagesLabel: string;
  titleFontSize: number;
  bodyFontSize: number;
  onBack: () => void;
  onSelectHistoryItem: (entry: AgentConversation) => void;
  onDeleteHistoryItem: (id: string) => void;
}) {
  const strong = p.isLight ? 'text-[#1a1a1a]' : 'text-[#eee]';
  const muted = p.isLight ? 'text-[#999]' : 'text-[#666]';
  return (
    <div data-testid="agent-chat-history" className="flex min-h-0 flex-1 flex-col">
      <div className="flex items-center gap-2 px-5 pt-14 pb-3">
        <button type="button" className={`h-8 w-8 ${headerButtonClass(p.isLight)}`} data-testid="agent-history-back" aria-label={p.titleLabel} onClick={p.onBack}>
          <ArrowLeft size={20} />
        </button>
        <div className={`font-semibold ${strong}`} style={{ fontSize: p.titleFontSize }}>
          {p.titleLabel}
        </div>
      </div>
      <div className={`h-px shrink-0 ${p.isLight ? 'bg-black/5' : 'bg-white/5'}`} />
      <div className="settings-scroll-area min-h-0 flex-1 overflow-x-hidden overflow-y-auto px-4 py-3">
        {p.history.length === 0 ? (
          <div data-testid="agent-history-empty" className={`flex h-full flex-col items-center justify-center gap-3 text-center ${muted}`}>
            <MessageSquare size={52} strokeWidth={1.2} />
            <div className={`text-[17px] ${strong}`}>{p.noHistoryLabel}</div>
            <div style={{ fontSize: p.bodyFontSize }}>{p.startNewChatLabel}</div>
          </div>
        ) : (
          <div className="flex flex-col gap-1.5">
            {[...p.history].reverse().map((entry) => (
              <div
                key={entry.id}
                data-testid="agent-history-row"
                className={`group flex items-center rounded-xl border transition-colors ${
                  p.isLight ? 'border-black/5 hover:bg-[#f5f5f5]' : 'border-white/5 hover:bg-[#1e1e1e]'
                }`}
              >
                <button type="button" className="min-w-0 flex-1 px-3 py-2.5 text-left" onClick={() => p.onSelectHistoryItem(entry)}>
                  <div className={`truncate font-medium ${strong}`} style={{ fontSize: p.bodyFontSize }}>
                    {entry.title}
                  </div>
                  <div className={`mt-0.5 truncate text-[14px] ${muted}`}>
                    {historyTimeLabel(entry.timestamp)} · {entry.messages.length} {p.messagesLabel}
                  </div>
                </button>
                <button
                  type="button"
                  title="删除记录"
                  aria-label="删除记录"
                  className={`mr-2 flex h-8 w-8 shrink-0 items-center justify-center rounded-lg opacity-0 transition-opacity group-hover:opacity-100 focus-visible:opacity-100 ${
                    p.isLight ? 'text-[#999] hover:text-red-500' : 'text-[#666] hover:text-red-400'
                  }`}
                  onClick={() => p.onDeleteHistoryItem(entry.id)}
                >
                  <Trash2 size={17} />
                </button>
              </div>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
