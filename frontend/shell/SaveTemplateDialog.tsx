// The dialog that names a set of nodes saved as a canvas template.
import { useEffect, useRef, type Dispatch, type SetStateAction } from 'react';

export interface TemplateSaveDraft {
  name: string;
  nodeIds: string[];
}

export interface SaveTemplateDialogProps {
  isLight: boolean;
  draft: TemplateSaveDraft;
  setDraft: Dispatch<SetStateAction<TemplateSaveDraft | null>>;
  onClose: () => void;
  onSave: (name: string, nodeIds: string[]) => void;
}

export function SaveTemplateDialog({ isLight, draft, setDraft, onClose, onSave }: SaveTemplateDialogProps) {
  const inputRef = useRef<HTMLInputElement>(null);
  useEffect(() => inputRef.current?.focus(), []);
  const box = isLight ? 'bg-white text-neutral-900 border-black/10' : 'bg-neutral-900 text-neutral-100 border-white/10';
  const field = isLight ? 'bg-neutral-100 border-black/10 text-neutral-900' : 'bg-neutral-800 border-white/10 text-neutral-100';
  return (
    <>
      <div
        data-testid="template-dialog-backdrop"
        className="absolute inset-0 bg-black/50 backdrop-blur-sm"
        style={{ zIndex: 120 }}
        onClick={onClose}
      />
      <div
        role="dialog"
        aria-modal="true"
        className={`absolute left-1/2 top-1/2 -translate-x-1/2 -translate-y-1/2 border p-6 shadow-2xl ${box}`}
        style={{ zIndex: 121, width: 420, maxWidth: '88vw', borderRadius: 28 }}
        onClick={(e) => e.stopPropagation()}
      >
        <h2 className="font-semibold" style={{ fontSize: 20 }}>
          保存为模板
        </h2>
        <p className="mt-2 text-sm opacity-70">只需要为这个工作流模板命名即可。</p>
        <input
          ref={inputRef}
          className={`mt-4 w-full rounded-xl border px-3 py-2 text-sm outline-none ${field}`}
          value={draft.name}
          placeholder="输入模板名称"
          onChange={(e) => {
            const name = e.target.value;
            setDraft((current) => (current ? { ...current, name } : current));
          }}
        />
        <div className="mt-5 flex justify-end gap-2">
          <button type="button" className="rounded-xl px-4 py-2 text-sm opacity-80 hover:opacity-100" onClick={onClose}>
            取消
          </button>
          <button
            type="button"
            className="rounded-xl bg-blue-600 px-4 py-2 text-sm font-medium text-white hover:bg-blue-500"
            onClick={() => onSave(draft.name, draft.nodeIds)}
          >
            保存
          </button>
        </div>
      </div>
    </>
  );
}
