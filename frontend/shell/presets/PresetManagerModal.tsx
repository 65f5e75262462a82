// The prompt preset manager: the list of presets beside an editor for the open one.
import { BookText, Plus, Trash2, X } from 'lucide-react';
import type { PromptPresetsHook } from './promptPresets';

export interface PresetManagerModalProps extends PromptPresetsHook {
  isLight: boolean;
  width: number;
  headerFontSize: number;
  onClose: () => void;
  t: (key: string) => string;
}

export default function PresetManagerModal(p: PresetManagerModalProps) {
  const { isLight, t } = p;
  const open = p.editingSharedPresetId ? p.promptPresets.find((x) => x.id === p.editingSharedPresetId) ?? null : null;
  const box = isLight ? 'bg-white text-neutral-900 border-black/10' : 'bg-[#1c1c1e] text-neutral-100 border-white/10';
  const line = isLight ? 'border-black/8' : 'border-white/8';
  const muted = isLight ? 'text-neutral-500' : 'text-neutral-400';
  const hover = isLight ? 'hover:bg-black/5' : 'hover:bg-white/8';
  const field = isLight ? 'bg-neutral-100 border-black/10' : 'bg-white/5 border-white/10';
  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-label={t('presetManage')}
      data-testid="preset-manager"
      className={`fixed left-1/2 top-1/2 flex -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden border shadow-2xl ${box}`}
      style={{
        zIndex: 10030,
        width: p.width,
        maxWidth: 'calc(100vw - 48px)',
        maxHeight: 'min(520px, calc(100vh - 96px))',
        borderRadius: 24,
      }}
      onClick={(e) => e.stopPropagation()}
    >
      <div className={`flex items-center justify-between border-b px-5 py-3 ${line}`}>
        <h2 className="font-semibold" style={{ fontSize: p.headerFontSize }}>
          {t('presetManage')}
        </h2>
        <div className="flex items-center gap-1">
          <button type="button" className={`flex items-center gap-1 rounded-lg px-2.5 py-1.5 text-[12px] ${hover}`} onClick={p.handleCreateSharedPreset}>
            <Plus size={14} />
            {t('newPreset')}
          </button>
          <button type="button" aria-label="关闭" data-testid="preset-manager-close" className={`rounded-full p-1.5 ${hover}`} onClick={p.onClose}>
            <X size={16} />
          </button>
        </div>
      </div>
      <div className="flex min-h-0" style={{ height: 'min(430px, calc(100vh - 190px))' }}>
        <div className={`settings-scroll-area w-[200px] shrink-0 overflow-y-auto border-r p-2 ${line}`}>
          {p.promptPresets.map((preset) => {
            const active = preset.id === p.editingSharedPresetId;
            return (
              <div key={preset.id} data-testid="preset-row" className="group relative">
                <button
                  type="button"
                  className={`w-full rounded-lg px-2.5 py-2 pr-8 text-left ${active ? (isLight ? 'bg-black/8' : 'bg-white/12') : hover}`}
                  onClick={() => p.startEditingSharedPreset(preset)}
                >
                  <div className="truncate text-[12px] font-medium">{preset.name}</div>
                  <div className={`truncate text-[10px] ${muted}`}>{preset.content}</div>
                </button>
                <button
                  type="button"
                  title={t('delete')}
                  aria-label={t('delete')}
                  className={`absolute right-1.5 top-1/2 -translate-y-1/2 rounded-md p-1 opacity-0 group-hover:opacity-100 focus:opacity-100 ${hover}`}
                  onClick={() => p.handleDeleteSharedPreset(preset.id)}
                >
                  <Trash2 size={13} />
                </button>
              </div>
            );
          })}
        </div>
        {p.editingSharedPresetId ? (
          <div className="flex min-w-0 flex-1 flex-col gap-3 p-4">
            <input
              aria-label={t('customPreset')}
              className={`w-full rounded-xl border px-3 py-2 text-[13px] outline-none ${field}`}
              value={p.sharedPresetNameDraft}
              placeholder={t('customPreset')}
              onChange={(e) => p.setSharedPresetNameDraft(e.target.value)}
            />
            <textarea
              aria-label={t('presetPlaceholder')}
              className={`settings-scroll-area min-h-0 w-full flex-1 resize-none rounded-xl border px-3 py-2 text-[13px] leading-relaxed outline-none ${field}`}
              value={p.sharedPresetContentDraft}
              placeholder={t('presetPlaceholder')}
              onChange={(e) => p.setSharedPresetContentDraft(e.target.value)}
            />
            <div className="flex justify-end gap-2">
              <button
                type="button"
                className={`rounded-xl px-4 py-1.5 text-[13px] ${hover}`}
                onClick={() => {
                  p.setSharedPresetNameDraft(open?.name ?? '');
                  p.setSharedPresetContentDraft(open?.content ?? '');
                }}
              >
                {t('cancel')}
              </button>
              <button
                type="button"
                className={`rounded-xl px-4 py-1.5 text-[13px] font-medium ${isLight ? 'bg-black text-white' : 'bg-white text-black'}`}
                onClick={p.handleSaveSharedPreset}
              >
                {t('save')}
              </button>
            </div>
          </div>
        ) : (
          <div className={`flex flex-1 flex-col items-center justify-center gap-2 ${muted}`}>
            <BookText size={32} strokeWidth={1.5} />
            <div className="text-[13px]">{t('presetManage')}</div>
            <div className="text-[12px]">{t('presets')}</div>
          </div>
        )}
      </div>
    </div>
  );
}

// The lazy loader takes the view by its name.
export { PresetManagerModal };
