// One role over the browser: its picture (replaceable), attributes, description and
// editable prompt, and the button that puts it on the canvas.
import { useRef, type ChangeEvent, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { Upload } from 'lucide-react';
import { BrowserCloseButton, useEscapeCloses } from './BrowserParts';
import type { LibraryRole } from './roleLibrary';

export interface RoleDetailDialogProps {
  isLight: boolean;
  role: LibraryRole;
  imageInputRef: RefObject<HTMLInputElement>;
  handleImageUpload: (file: File | null) => void;
  updatePrompt: (roleId: string, text: string) => void;
  onApplyToCanvas: (role: LibraryRole) => void;
  onClose: () => void;
}

function Box({ isLight, title, children }: { isLight: boolean; title: string; children: ReactNode }) {
  return (
    <div className={`shrink-0 rounded-[22px] border p-4 ${isLight ? 'border-black/10' : 'border-white/10'}`}>
      <div className="mb-3 text-[13px] font-semibold">{title}</div>
      {children}
    </div>
  );
}

/** Pairs of the list, in order, for the two-per-row attribute table. */
function pairs<T>(list: readonly T[]): T[][] {
  const rows: T[][] = [];
  for (let i = 0; i < list.length; i += 2) rows.push(list.slice(i, i + 2));
  return rows;
}

export function RoleDetailDialog(p: RoleDetailDialogProps) {
  const { role, isLight } = p;
  const muted = isLight ? 'text-[#777]' : 'text-[#999]';
  // A press that began inside the dialog (a text selection dragged out) is no backdrop click.
  const pressedBackdrop = useRef(false);
  useEscapeCloses(p.onClose);
  const onFileChosen = (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.currentTarget.files?.[0] ?? null;
    p.handleImageUpload(file);
    // Cleared so that choosing the same file again reports again.
    e.currentTarget.value = '';
  };
  // The top margin keeps the dialog's close button clear of the account bar at the window's top right.
  const dialog = (
    <div
      data-testid="role-detail-backdrop"
      className="fixed inset-0 z-[120] flex items-center justify-center bg-black/60 px-4 pt-16 pb-4 backdrop-blur-[2px]"
      onMouseDown={(e) => (pressedBackdrop.current = e.target === e.currentTarget)}
      onClick={(e) => {
        if (e.target === e.currentTarget && pressedBackdrop.current) p.onClose();
      }}
    >
      <div
        data-testid="role-detail"
        role="dialog"
        aria-label={role.name}
        className={`z-[121] flex max-h-full w-[1080px] max-w-[88vw] gap-5 overflow-hidden rounded-[28px] p-6 shadow-[0_30px_90px_rgba(0,0,0,0.4)] ${
          isLight ? 'bg-white text-[#222]' : 'bg-[#111] text-white'
        }`}
        onClick={(e) => e.stopPropagation()}
      >
        <div className={`relative min-h-[240px] min-w-0 flex-1 overflow-hidden rounded-3xl border ${isLight ? 'border-black/10' : 'border-white/10'}`}>
          <img src={role.image} alt={role.name} draggable={false} className="absolute inset-0 h-full w-full object-cover" />
          <input
            ref={p.imageInputRef}
            type="file"
            accept="image/*"
            className="hidden"
            data-testid="role-image-input"
            onChange={onFileChosen}
          />
          <button
            type="button"
            className="absolute bottom-4 left-4 flex items-center gap-2 rounded-full bg-black/70 px-4 py-2 text-[12px] font-medium text-white backdrop-blur hover:bg-black/80"
            onClick={() => p.imageInputRef.current?.click()}
          >
            <Upload size={14} />
            上传或替换图片
          </button>
        </div>
        <div className="flex min-h-0 w-[320px] shrink-0 flex-col gap-4">
          <div className="flex shrink-0 items-start justify-between gap-3">
            <div className="min-w-0">
              <div className="truncate text-[24px] font-semibold">{role.name}</div>
              <div className={`mt-1 text-[12px] ${muted}`}>{role.category}</div>
            </div>
            <BrowserCloseButton isLight={isLight} label="关闭角色详情" onClick={p.onClose} />
          </div>
          {/* In a short window only the boxes scroll; the name, close and apply stay in view. */}
          <div className="settings-scroll-area flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto">
            <Box isLight={isLight} title="角色属性">
              <div className="flex flex-col gap-2 text-[12px]">
                {pairs(role.attributes).map((row, i) => (
                  <div key={i} className="grid grid-cols-2 gap-3">
                    {row.map((a, j) => (
                      <div key={j} className="flex min-w-0 justify-between gap-2">
                        <span className={`shrink-0 ${muted}`}>{a.label}</span>
                        <span className="truncate text-right">{a.value}</span>
                      </div>
                    ))}
                  </div>
                ))}
              </div>
            </Box>
            <Box isLight={isLight} title="描述区">
              <p className="text-[12px] leading-6">{role.description}</p>
            </Box>
            <Box isLight={isLight} title="提示词">
              <textarea
                data-testid="role-prompt"
                className={`h-32 w-full resize-none rounded-xl border px-3 py-2 text-[12px] leading-6 outline-none ${
                  isLight ? 'border-black/10 bg-black/[0.02]' : 'border-white/10 bg-white/[0.04]'
                }`}
                value={role.prompt}
                onChange={(e) => p.updatePrompt(role.id, e.currentTarget.value)}
              />
            </Box>
          </div>
          <button
            type="button"
            className={`shrink-0 rounded-[20px] px-4 py-3 text-[13px] font-semibold ${isLight ? 'bg-[#1a1a1a] text-white' : 'bg-white text-black'}`}
            onClick={() => p.onApplyToCanvas(role)}
          >
            应用到画布
          </button>
        </div>
      </div>
    </div>
  );
  return typeof document === 'undefined' ? dialog : createPortal(dialog, document.body);
}
