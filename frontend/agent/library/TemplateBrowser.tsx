// The templates' full view inside the browser frame: recent or all templates, the
// shared search, "创建" for the selection, and a grid of cards that place a copy.
import type { CanvasTemplate } from '../../store/library/assetLibrary';
import { BrowserCardGrid, BrowserChoiceButton, BrowserCloseButton, browserCardClass } from './BrowserParts';
import { TemplatePicture, TemplateSearchField } from './TemplateParts';
import type { RuntimePreviewLookup } from './templateLists';

export type TemplateBrowserSection = 'recent' | 'mine';

export interface TemplateBrowserProps {
  isLight: boolean;
  templateBrowserSection: TemplateBrowserSection;
  setTemplateBrowserSection: (section: TemplateBrowserSection) => void;
  templateSearch: string;
  setTemplateSearch: (text: string) => void;
  selectedTemplateCandidates: string[];
  onCreateTemplate: () => void;
  templatesToShow: CanvasTemplate[];
  applyTemplateToCanvas: (template: CanvasTemplate) => void;
  currentProjectId: string;
  getRuntimeMediaPreviewUrl?: RuntimePreviewLookup;
  resolveNodeContent: (projectId: string, reference: string) => string;
  onClose: () => void;
}

const sections: [TemplateBrowserSection, string][] = [
  ['recent', '最近使用'],
  ['mine', '我的模板'],
];

export function TemplateBrowser(p: TemplateBrowserProps) {
  const { isLight } = p;
  const line = isLight ? 'border-black/8' : 'border-white/8';
  return (
    <div data-testid="template-browser" className={`flex h-full min-h-0 ${isLight ? 'text-[#222]' : 'text-white'}`}>
      <aside className={`flex w-[220px] shrink-0 flex-col gap-1 overflow-y-auto border-r p-4 ${line}`}>
        <div className="mb-3 text-[14px] font-semibold">我的模板</div>
        {sections.map(([section, label]) => (
          <BrowserChoiceButton
            key={section}
            isLight={isLight}
            chosen={section === p.templateBrowserSection}
            label={label}
            testId={`template-section-${section}`}
            onClick={() => p.setTemplateBrowserSection(section)}
          />
        ))}
      </aside>
      <section className="flex min-w-0 flex-1 flex-col">
        <header className={`flex shrink-0 items-center gap-3 border-b px-5 py-4 ${line}`}>
          <span className="shrink-0 text-[16px] font-semibold">全部</span>
          <TemplateSearchField isLight={isLight} value={p.templateSearch} onChange={p.setTemplateSearch} />
          <button
            type="button"
            data-testid="template-browser-create"
            className="shrink-0 rounded-2xl bg-[#3b82f6] px-4 py-2 text-[12px] font-medium text-white hover:bg-[#2f6fde]"
            onClick={p.onCreateTemplate}
          >
            创建
          </button>
          <BrowserCloseButton isLight={isLight} label="关闭模板浏览" onClick={p.onClose} />
        </header>
        {p.selectedTemplateCandidates.length <= 1 ? (
          <div className={`shrink-0 px-5 pt-3 text-[11px] ${isLight ? 'text-[#888]' : 'text-[#777]'}`}>选择多个节点或分组后可保存为模板。</div>
        ) : null}
        <BrowserCardGrid columns={5}>
            {p.templatesToShow.map((template) => (
              <button
                key={template.id}
                type="button"
                data-testid="template-browser-card"
                data-template-id={template.id}
                className={browserCardClass(isLight)}
                onClick={() => p.applyTemplateToCanvas(template)}
              >
                <TemplatePicture
                  template={template}
                  currentProjectId={p.currentProjectId}
                  getRuntimeMediaPreviewUrl={p.getRuntimeMediaPreviewUrl}
                  resolve={p.resolveNodeContent}
                  height={180}
                  iconSize={26}
                />
                <span className="truncate p-3 text-[12px] font-medium">{template.name}</span>
              </button>
            ))}
        </BrowserCardGrid>
      </section>
    </div>
  );
}
