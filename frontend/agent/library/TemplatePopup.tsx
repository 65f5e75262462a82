// The templates popup beside the rail: the shared search field, saving the selection,
// and the most recently used templates.
import type { CSSProperties, ReactNode, Ref } from 'react';
import { createPortal } from 'react-dom';
import { LayoutTemplate, PanelsTopLeft, X } from 'lucide-react';
import { panelTypography } from '../../generation/models/panelTypography';
import { resolveMediaUrl } from '../../store/media/mediaRefs';
import type { CanvasTemplate } from '../../store/library/assetLibrary';
import { TemplatePicture, TemplateSearchField } from './TemplateParts';
import type { RuntimePreviewLookup } from './templateLists';

export interface TemplatePopupProps {
  popupRef?: Ref<HTMLDivElement>;
  isLight: boolean;
  shellStyle: CSSProperties;
  contentStyle: CSSProperties;
  scrollAreaStyle?: CSSProperties;
  templateSearch: string;
  setTemplateSearch: (text: string) => void;
  selectedTemplateCandidates: string[];
  setTemplateSaveDraft: (draft: { name: string; nodeIds: string[] }) => void;
  recentTemplates: CanvasTemplate[];
  applyTemplateToCanvas: (template: CanvasTemplate) => void;
  currentProjectId: string;
  getRuntimeMediaPreviewUrl?: RuntimePreviewLookup;
  setBrowserModal: (modal: { view: 'templates' }) => void;
  onClose: () => void;
}

function portal(node: ReactNode): ReactNode {
  return typeof document === 'undefined' ? node : createPortal(node, document.body);
}

export function TemplatePopup(p: TemplatePopupProps) {
  const { isLight } = p;
  const iconButton = `flex h-7 w-7 items-center justify-center rounded-lg ${isLight ? 'text-[#555] hover:bg-black/5' : 'text-[#bbb] hover:bg-white/10'}`;
  return portal(
    <div
      ref={p.popupRef}
      data-testid="template-popup"
      className={`overflow-hidden border shadow-[0_20px_40px_rgba(0,0,0,0.18)] ${isLight ? 'border-[#ddd] bg-white text-[#1a1a1a]' : 'border-[#222] bg-[#141414] text-[#eee]'}`}
      style={{ position: 'fixed', ...p.shellStyle, zIndex: 97 }}
      onClick={(e) => e.stopPropagation()}
    >
      <div className="flex flex-col" style={p.contentStyle}>
        <div className={`flex shrink-0 items-center justify-between border-b px-4 py-3 ${isLight ? 'border-[#e5e5e5]' : 'border-[#222]'}`}>
          <span className="font-semibold" style={{ fontSize: panelTypography.leftSidebar.headerText }}>
            我的模板
          </span>
          <div className="flex items-center gap-1">
            <button type="button" className={iconButton} title="浏览全部" aria-label="浏览全部" onClick={() => p.setBrowserModal({ view: 'templates' })}>
              <PanelsTopLeft size={14} />
            </button>
            <button type="button" className={iconButton} title="关闭" aria-label="关闭模板" data-testid="template-popup-close" onClick={p.onClose}>
              <X size={14} />
            </button>
          </div>
        </div>
        <div className="settings-scroll-area flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto p-3" style={p.scrollAreaStyle}>
          <TemplateSearchField isLight={isLight} compact value={p.templateSearch} onChange={p.setTemplateSearch} />
          {p.selectedTemplateCandidates.length > 1 ? (
            <button
              type="button"
              data-testid="save-group-as-template"
              className={`w-full shrink-0 rounded-xl px-3 py-2 text-[12px] font-medium ${isLight ? 'bg-[#1a1a1a] text-white hover:bg-black' : 'bg-white text-black hover:bg-white/90'}`}
              onClick={() => p.setTemplateSaveDraft({ name: '', nodeIds: [...p.selectedTemplateCandidates] })}
            >
              将当前分组保存为模板
            </button>
          ) : null}
          {p.recentTemplates.length === 0 ? (
            <div data-testid="template-popup-empty" className={`flex flex-col items-center gap-2 py-8 text-center ${isLight ? 'text-[#777]' : 'text-[#888]'}`}>
              <LayoutTemplate size={24} className="opacity-40" />
              <span className="text-[12px]">暂无模板</span>
              <span className="text-[10px]">先将画布分组后保存为模板</span>
            </div>
          ) : (
            <div className="grid grid-cols-2 gap-2">
              {p.recentTemplates.map((template) => (
                  <button
                    key={template.id}
                    type="button"
                    data-testid="template-card"
                    data-template-id={template.id}
                    className={`flex min-w-0 flex-col overflow-hidden rounded-xl border text-left ${isLight ? 'border-black/10 hover:border-black/25' : 'border-white/10 hover:border-white/25'}`}
                    onClick={() => p.applyTemplateToCanvas(template)}
                  >
                    <TemplatePicture
                      template={template}
                      currentProjectId={p.currentProjectId}
                      getRuntimeMediaPreviewUrl={p.getRuntimeMediaPreviewUrl}
                      resolve={resolveMediaUrl}
                      height={112}
                      iconSize={22}
                    />
                    <span className="truncate px-2 py-1.5 text-[10px]">{template.name}</span>
                  </button>
              ))}
            </div>
          )}
        </div>
      </div>
    </div>,
  );
}
