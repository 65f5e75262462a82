// The input box: the text area, the files listed with the next message, the chat-model
// picker and the send button.
import type { ChangeEvent, KeyboardEvent as ReactKeyboardEvent, MutableRefObject } from 'react';
import { motion } from 'framer-motion';
import { ArrowUp, ChevronDown, Paperclip, Sparkles, X } from 'lucide-react';
import type { ModelConfig } from '../../generation/models/modelCatalog';
import { chatModelChoices, type AgentChatAttachment } from '../chat/chatRules';

export interface AgentChatInputProps {
  isLight: boolean;
  isChatLoading: boolean;
  inputRef: MutableRefObject<HTMLTextAreaElement | null>;
  fileInputRef: MutableRefObject<HTMLInputElement | null>;
  dropdownRef: MutableRefObject<HTMLDivElement | null>;
  placeholder: string;
  uploadTitle: string;
  removeTitle: string;
  attachments: readonly AgentChatAttachment[];
  selectedModel: ModelConfig;
  models: readonly ModelConfig[];
  isModelDropdownOpen: boolean;
  inputFontSize: number;
  bodyFontSize: number;
  chipFontSize: number;
  compactModelName: (name: string) => string;
  formatAttachmentSize: (bytes: number) => string;
  onSend: () => void;
  onFileChange: (event: ChangeEvent<HTMLInputElement>) => void;
  onRemoveAttachment: (id: string) => void;
  onUploadClick: () => void;
  onToggleModelDropdown: () => void;
  onSelectModel: (model: ModelConfig) => void;
}

export function AgentChatInput(p: AgentChatInputProps) {
  const L = p.isLight;
  const onKeyDown = (event: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    // Enter that confirms an input-method candidate is not a send.
    if (event.key !== 'Enter' || event.shiftKey || event.nativeEvent.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    p.onSend();
  };
  const iconButton = `flex h-7 w-7 items-center justify-center rounded-lg transition-colors ${
    L ? 'text-[#555] hover:bg-black/5 hover:text-[#1a1a1a]' : 'text-[#999] hover:bg-white/5 hover:text-[#eee]'
  }`;
  const choices = chatModelChoices(p.models);
  return (
    <div
      data-testid="agent-chat-input"
      className={`mx-5 mb-5 shrink-0 rounded-2xl border p-4 transition-colors ${
        L ? 'border-[#ccc] bg-white focus-within:border-[#555]' : 'border-[#333] bg-[#1e1e1e] focus-within:border-[#555]'
      }`}
    >
      <textarea
        ref={p.inputRef}
        data-testid="agent-input"
        className={`h-20 w-full resize-none bg-transparent outline-none ${L ? 'text-[#1a1a1a] placeholder:text-[#999]' : 'text-[#eee] placeholder:text-[#666]'}`}
        style={{ fontSize: p.inputFontSize }}
        placeholder={p.placeholder}
        onKeyDown={onKeyDown}
      />
      <input ref={p.fileInputRef} type="file" multiple className="hidden" data-testid="agent-file-input" onChange={p.onFileChange} />
      {p.attachments.length > 0 && (
        <div className="mt-2 flex flex-wrap gap-2" style={{ fontSize: p.chipFontSize }}>
          {p.attachments.map((a) => (
            <div
              key={a.id}
              data-testid="agent-attachment"
              className={`flex max-w-full items-center gap-1.5 rounded-lg px-2 py-1 ${L ? 'bg-[#f0f0f0] text-[#333]' : 'bg-[#2a2a2a] text-[#ccc]'}`}
            >
              <Paperclip size={12} className="shrink-0" />
              <span className="max-w-[180px] truncate">{a.name}</span>
              <span className={L ? 'text-[#999]' : 'text-[#666]'}>{p.formatAttachmentSize(a.size)}</span>
              <button type="button" title={p.removeTitle} aria-label={p.removeTitle} className="shrink-0 opacity-60 hover:opacity-100" onClick={() => p.onRemoveAttachment(a.id)}>
                <X size={12} />
              </button>
            </div>
          ))}
        </div>
      )}
      <div className={`mt-3 flex items-center justify-between border-t pt-3 ${L ? 'border-black/5' : 'border-white/5'}`}>
        <div className="flex min-w-0 items-center">
          <button type="button" className={iconButton} title={p.uploadTitle} aria-label={p.uploadTitle} data-testid="agent-upload" onClick={p.onUploadClick}>
            <Paperclip size={16} />
          </button>
          <div className={`mx-2 h-3 w-px shrink-0 ${L ? 'bg-black/10' : 'bg-white/10'}`} />
          <div ref={p.dropdownRef} className="relative min-w-0">
            <button
              type="button"
              data-testid="agent-model-picker"
              title={p.selectedModel.name}
              aria-expanded={p.isModelDropdownOpen}
              className={`flex w-[180px] max-w-full items-center gap-1 rounded-lg px-2 py-1 transition-colors ${
                L ? 'text-[#555] hover:bg-black/5' : 'text-[#aaa] hover:bg-white/5'
              }`}
              style={{ fontSize: p.bodyFontSize }}
              onClick={(event) => {
                event.stopPropagation();
                p.onToggleModelDropdown();
              }}
            >
              <span className="min-w-0 flex-1 truncate text-left">{p.compactModelName(p.selectedModel.name)}</span>
              <ChevronDown size={14} className={`shrink-0 transition-transform ${p.isModelDropdownOpen ? 'rotate-180' : ''}`} />
            </button>
            {p.isModelDropdownOpen && (
              <motion.div
                data-testid="agent-model-list"
                role="listbox"
                initial={{ opacity: 0, scale: 0.96 }}
                animate={{ opacity: 1, scale: 1 }}
                transition={{ duration: 0.12 }}
                // Kept inside the column when it is narrow.
                className={`settings-scroll-area absolute bottom-full left-0 z-40 mb-2 w-[min(240px,calc(100cqw-100px))] origin-bottom-left overflow-y-auto rounded-2xl border p-2 ${
                  L ? 'border-black/10 bg-white' : 'border-white/10 bg-[#222]'
                }`}
                style={{ maxHeight: 'min(360px, calc(100vh - 220px))', boxShadow: '0 8px 30px rgba(0,0,0,0.25)', fontSize: p.bodyFontSize }}
              >
                {choices.map((model) => {
                  const chosen = model.id === p.selectedModel.id;
                  return (
                    <button
                      key={model.id}
                      type="button"
                      role="option"
                      aria-selected={chosen}
                      title={model.name}
                      data-testid="agent-model-option"
                      data-model-id={model.id}
                      className={`flex w-full items-center gap-2 rounded-lg px-2.5 py-2 text-left transition-colors ${
                        chosen ? (L ? 'bg-black/5 text-[#1a1a1a]' : 'bg-white/10 text-[#eee]') : L ? 'text-[#555] hover:bg-black/5' : 'text-[#aaa] hover:bg-white/5'
                      }`}
                      onClick={(event) => {
                        event.stopPropagation();
                        p.onSelectModel(model);
                      }}
                    >
                      <Sparkles size={14} className="shrink-0" />
                      <span className="truncate">{p.compactModelName(model.name)}</span>
                    </button>
                  );
                })}
              </motion.div>
            )}
          </div>
        </div>
        <button
          type="button"
          data-testid="agent-send"
          disabled={p.isChatLoading}
          className={`flex h-[34px] w-[34px] shrink-0 items-center justify-center rounded-full transition-colors disabled:opacity-40 ${
            L ? 'bg-[#ddd] text-[#555] hover:bg-[#ccc]' : 'bg-[#3a3a3a] text-[#ccc] hover:bg-[#555]'
          }`}
          onClick={p.onSend}
        >
          <ArrowUp size={16} strokeWidth={2.5} />
        </button>
      </div>
    </div>
  );
}
