// The project list that slides in from the left: switch, rename, delete, new.
import { useState } from 'react';
import { Plus, Trash2, X } from 'lucide-react';
import { panelTypography } from '../../generation/models/panelTypography';
import { useI18n } from '../../shell/i18n/I18nProvider';

interface ProjectEntry {
  id: string;
  name: string;
}

export interface ProjectSidebarProps {
  isLight: boolean;
  width: number;
  projects: readonly ProjectEntry[];
  currentProjectId: string;
  isUntitledProjectName: (name: string) => boolean;
  renameProject: (id: string, name: string) => void;
  /** The switch sequence of the workspace (save guard, lock, reload). */
  onSelectProject: (id: string) => void;
  /** The delete sequence; the sidebar runs it only with more than one project. */
  onDeleteProject: (id: string) => void;
  onCreateProject: () => void;
  onClose: () => void;
}

export function ProjectSidebar(p: ProjectSidebarProps) {
  const { t } = useI18n();
  const [renamingProjectId, setRenamingProjectId] = useState<string | null>(null);
  const [pendingDeleteProjectId, setPendingDeleteProjectId] = useState<string | null>(null);
  const type = panelTypography.leftSidebar;
  const shownName = (name: string) => (p.isUntitledProjectName(name) ? t('untitledProject') : name);
  const onlyOne = p.projects.length <= 1;

  return (
    <div
      data-testid="project-sidebar"
      className={`absolute top-0 bottom-0 left-0 z-[100] flex flex-col border-r ${
        p.isLight ? 'border-[#ddd] bg-white' : 'border-[#222] bg-[#141414]'
      }`}
      style={{ width: p.width, boxShadow: '10px 0 30px rgba(0,0,0,0.15)', animation: 'slideInLeft 0.25s ease-out' }}
    >
      <div
        className={`flex shrink-0 items-center justify-between border-b px-4 py-3 ${p.isLight ? 'border-[#e5e5e5]' : 'border-[#222]'}`}
      >
        <span className="font-semibold" style={{ fontSize: type.headerText, color: p.isLight ? '#1f2937' : '#e5e5e5' }}>
          {t('projectManage')}
        </span>
        <button
          type="button"
          aria-label={t('close')}
          className={`flex h-8 w-8 items-center justify-center rounded-lg ${p.isLight ? 'text-[#666] hover:bg-black/5' : 'text-[#999] hover:bg-white/5'}`}
          onClick={p.onClose}
        >
          <X size={16} />
        </button>
      </div>
      <div className="settings-scroll-area flex flex-1 flex-col gap-1 overflow-y-auto p-3">
        {p.projects.map((project) => {
          const isCurrent = project.id === p.currentProjectId;
          const isRenaming = renamingProjectId === project.id;
          const isPending = pendingDeleteProjectId === project.id;
          const look = isCurrent
            ? p.isLight
              ? 'text-[#1f2937] bg-black/5 border border-black/8'
              : 'text-[#d4d4d8] bg-white/8 border border-white/12'
            : p.isLight
              ? 'text-[#737373] border border-transparent hover:text-[#333333] hover:bg-black/[0.035]'
              : 'text-[#a1a1aa] border border-transparent hover:text-[#e4e4e7] hover:bg-white/[0.04]';
          return (
            <div
              key={project.id}
              data-testid="project-row"
              data-project-id={project.id}
              className={`group flex cursor-pointer items-center gap-2 rounded-xl px-3 py-2.5 ${look}`}
              style={{ fontSize: type.itemText }}
              onClick={() => {
                if (!isRenaming) p.onSelectProject(project.id);
              }}
              onDoubleClick={(e) => {
                e.stopPropagation();
                setRenamingProjectId(project.id);
              }}
            >
              {isRenaming ? (
                <input
                  autoFocus
                  data-testid="project-rename-input"
                  className="min-w-0 flex-1 bg-transparent outline-none"
                  defaultValue={shownName(project.name)}
                  onClick={(e) => e.stopPropagation()}
                  onBlur={(e) => {
                    const text = e.currentTarget.value;
                    p.renameProject(project.id, text || t('untitledProject'));
                    setRenamingProjectId(null);
                  }}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') e.currentTarget.blur();
                  }}
                />
              ) : (
                <span className="min-w-0 flex-1 truncate">{shownName(project.name)}</span>
              )}
              {isCurrent && !isRenaming ? (
                <span className="shrink-0 opacity-60" style={{ fontSize: type.metaText }}>
                  {t('current')}
                </span>
              ) : null}
              {!isRenaming && !isPending ? (
                <button
                  type="button"
                  data-testid="project-delete"
                  title={onlyOne ? t('keepOneProject') : t('deleteProject')}
                  className="shrink-0 opacity-0 transition-opacity group-hover:opacity-100"
                  onClick={(e) => {
                    e.stopPropagation();
                    if (!onlyOne) setPendingDeleteProjectId(project.id);
                  }}
                >
                  <Trash2 size={16} />
                </button>
              ) : null}
              {isPending ? (
                <span className="flex shrink-0 gap-1 text-[12px]">
                  <button
                    type="button"
                    className="rounded-md bg-red-500 px-2 text-[12px] text-white"
                    onClick={(e) => {
                      e.stopPropagation();
                      setPendingDeleteProjectId(null);
                      p.onDeleteProject(project.id);
                    }}
                  >
                    {t('confirm')}
                  </button>
                  <button
                    type="button"
                    className="rounded-md px-2 text-[12px]"
                    onClick={(e) => {
                      e.stopPropagation();
                      setPendingDeleteProjectId(null);
                    }}
                  >
                    {t('cancel')}
                  </button>
                </span>
              ) : null}
            </div>
          );
        })}
        <button
          type="button"
          data-testid="project-new"
          className={`mt-1 flex w-full items-center justify-center gap-2 rounded-xl border border-dashed py-2.5 text-[13px] text-[#666666] ${
            p.isLight ? 'border-black/12' : 'border-white/10'
          }`}
          onClick={p.onCreateProject}
        >
          <Plus size={16} />
          {t('newProject')}
        </button>
      </div>
    </div>
  );
}
