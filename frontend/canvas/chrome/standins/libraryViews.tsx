// STAND-IN: minimal library views (the template popup, the role and template browsers,
// the role detail dialog, the drag preview and the built-in roles). The library-browsers
// task replaces this file with the real views; the props are the ones the workspace passes them.
import type { CSSProperties, ReactNode, Ref } from 'react';
import { FloatingPopupShell } from '../../../agent/library/FloatingPopupShell';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import type { CanvasTemplate } from '../../../store/library/assetLibrary';
import type { LibraryRole } from '../libraryLists';

export const sampleRoles: LibraryRole[] = [
  {
    id: 'role-explorer',
    name: '探险家',
    category: '人物',
    tags: ['冒险', '写实'],
    image: 'data:image/svg+xml;utf8,<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" fill="%23d97706"/></svg>',
    description: '身着户外装备的年轻探险家',
    prompt: '一位身着户外装备的年轻探险家，眼神坚定，写实风格',
  },
  {
    id: 'role-cat',
    name: '橘猫',
    category: '动物',
    tags: ['可爱'],
    image: 'data:image/svg+xml;utf8,<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" fill="%23f97316"/></svg>',
    description: '圆脸的橘色小猫',
    prompt: '一只圆脸的橘色小猫，毛发蓬松，柔和光线',
  },
];

function portal(node: ReactNode) {
  return typeof document === 'undefined' ? node : createPortal(node, document.body);
}

const rowClass = (isLight: boolean) =>
  `flex w-full cursor-pointer items-center justify-between gap-2 rounded-lg px-2 py-1.5 text-left text-[12px] ${
    isLight ? 'hover:bg-black/5' : 'hover:bg-white/5'
  }`;

export interface TemplatePopupProps {
  popupRef?: Ref<HTMLDivElement>;
  isLight: boolean;
  shellStyle: CSSProperties;
  contentStyle: CSSProperties;
  scrollAreaStyle: CSSProperties;
  recentTemplates: CanvasTemplate[];
  selectedTemplateCandidates: string[];
  setTemplateSaveDraft: (draft: { name: string; nodeIds: string[] }) => void;
  applyTemplateToCanvas: (template: CanvasTemplate) => void;
  templateSearch: string;
  setTemplateSearch: (v: string) => void;
  onOpenBrowser: () => void;
  onClose: () => void;
}

export function TemplatePopup(p: TemplatePopupProps) {
  return portal(
    <FloatingPopupShell popupRef={p.popupRef} isLight={p.isLight} shellStyle={p.shellStyle} contentStyle={p.contentStyle} testId="template-popup">
      <div className="flex shrink-0 items-center justify-between px-4 pt-3 pb-2 text-[13px] font-semibold">
        <span>模板</span>
        <button type="button" aria-label="close" data-testid="template-popup-close" onClick={p.onClose}>
          <X size={14} />
        </button>
      </div>
      <div className="settings-scroll-area flex-1 overflow-y-auto px-3 pb-3" style={p.scrollAreaStyle}>
      {p.selectedTemplateCandidates.length > 1 ? (
        <button
          type="button"
          data-testid="save-group-as-template"
          className={`${rowClass(p.isLight)} mb-2 border border-dashed`}
          onClick={() => p.setTemplateSaveDraft({ name: '', nodeIds: p.selectedTemplateCandidates })}
        >
          将当前分组保存为模板
        </button>
      ) : null}
      {p.recentTemplates.map((t) => (
        <button key={t.id} type="button" data-testid="template-card" className={rowClass(p.isLight)} onClick={() => p.applyTemplateToCanvas(t)}>
          {t.preview ? <img src={t.preview} alt="" className="h-8 w-8 rounded object-cover" /> : null}
          <span className="truncate">{t.name}</span>
        </button>
      ))}
      </div>
    </FloatingPopupShell>,
  );
}

interface ListBrowserProps<T> {
  isLight: boolean;
  title: string;
  items: T[];
  label: (item: T) => string;
  onPick: (item: T) => void;
  onClose: () => void;
  extra?: ReactNode;
}

export function ListBrowser<T extends { id: string }>(p: ListBrowserProps<T>) {
  return (
    <div className={`flex h-full flex-col p-4 ${p.isLight ? 'text-[#333]' : 'text-[#ddd]'}`} data-testid="list-browser">
      <div className="flex items-center justify-between pb-3 text-[14px] font-semibold">
        <span>{p.title}</span>
        <button type="button" aria-label="close" onClick={p.onClose}>
          <X size={16} />
        </button>
      </div>
      {p.extra}
      <div className="settings-scroll-area flex-1 overflow-y-auto">
        {p.items.map((item) => (
          <button key={item.id} type="button" className={rowClass(p.isLight)} onClick={() => p.onPick(item)}>
            {p.label(item)}
          </button>
        ))}
      </div>
    </div>
  );
}

function DetailFrame(p: { isLight: boolean; testId: string; title: string; onClose: () => void; children: ReactNode }) {
  return (
    <>
      <div className="absolute inset-0 z-[120] bg-black/40" onClick={p.onClose} />
      <div
        data-testid={p.testId}
        className={`absolute top-1/2 left-1/2 z-[121] w-[360px] -translate-x-1/2 -translate-y-1/2 rounded-2xl p-4 ${p.isLight ? 'bg-white' : 'bg-[#1c1c1e] text-[#ddd]'}`}
      >
        <div className="mb-2 font-semibold">{p.title}</div>
        {p.children}
      </div>
    </>
  );
}

const applyButton = 'mt-2 rounded-lg bg-black px-3 py-1 text-[12px] text-white';

export function RoleDetailDialog(p: {
  isLight: boolean;
  role: LibraryRole;
  onApplyToCanvas: (role: LibraryRole) => void;
  updatePrompt: (id: string, text: string) => void;
  handleImageUpload: (file: File | null) => void;
  onClose: () => void;
}) {
  return (
    <DetailFrame isLight={p.isLight} testId="role-detail" title={p.role.name} onClose={p.onClose}>
      <img src={p.role.image} alt="" className="mb-2 h-16 w-16 rounded-lg object-cover" />
      <input type="file" accept="image/*" data-testid="role-image-input" className="mb-2 block text-[11px]" onChange={(e) => p.handleImageUpload(e.currentTarget.files?.[0] ?? null)} />
      <textarea className="w-full rounded-lg border p-2 text-[12px]" value={p.role.prompt} onChange={(e) => p.updatePrompt(p.role.id, e.currentTarget.value)} />
      <button type="button" className={applyButton} onClick={() => p.onApplyToCanvas(p.role)}>
        应用到画布
      </button>
    </DetailFrame>
  );
}

export function LibraryDragPreview({ preview }: { preview: { name: string; x: number; y: number } | null; isLight: boolean }) {
  if (!preview) return null;
  return portal(
    <div className="pointer-events-none fixed z-[99998] rounded-lg bg-black/70 px-2 py-1 text-[12px] text-white" style={{ left: preview.x + 12, top: preview.y + 12 }}>
      {preview.name}
    </div>,
  );
}
