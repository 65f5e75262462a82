// The role library's full view inside the browser frame: categories, search and cards.
import { Search } from 'lucide-react';
import { BrowserCardGrid, BrowserChoiceButton, BrowserCloseButton, browserCardClass, useEscapeCloses } from './BrowserParts';
import type { LibraryRole } from './roleLibrary';

export interface RoleLibraryBrowserProps {
  isLight: boolean;
  roleCategories: string[];
  roleLibraryCategory: string;
  setRoleLibraryCategory: (category: string) => void;
  roleLibrarySearch: string;
  setRoleLibrarySearch: (text: string) => void;
  filteredRoleItems: LibraryRole[];
  setActiveRoleItem: (role: LibraryRole) => void;
  onClose: () => void;
}

// Shown as a hint of the library's styles; they filter nothing.
const styleLabels = ['全部', '写实', '科幻', '古风', '现代', '角色板'];

export function RoleLibraryBrowser(p: RoleLibraryBrowserProps) {
  const line = p.isLight ? 'border-black/8' : 'border-white/8';
  useEscapeCloses(p.onClose, '[data-testid="role-detail"]');
  return (
    <div data-testid="role-library-browser" className={`flex h-full min-h-0 ${p.isLight ? 'text-[#222]' : 'text-white'}`}>
      <aside className={`flex w-[220px] shrink-0 flex-col gap-1 overflow-y-auto border-r p-4 ${line} ${p.isLight ? 'bg-black/[0.02]' : 'bg-white/[0.02]'}`}>
        <div className="mb-3 text-[14px] font-semibold">AI角色库</div>
        {p.roleCategories.map((category) => (
          <BrowserChoiceButton
            key={category}
            isLight={p.isLight}
            chosen={category === p.roleLibraryCategory}
            label={category}
            onClick={() => p.setRoleLibraryCategory(category)}
          />
        ))}
      </aside>
      <section className="flex min-w-0 flex-1 flex-col">
        <header className={`flex shrink-0 items-center gap-3 border-b px-5 py-4 ${line}`}>
          <label
            className={`flex h-11 min-w-0 flex-1 items-center gap-2 rounded-2xl border px-3 ${
              p.isLight ? 'border-black/10 bg-black/[0.03]' : 'border-white/10 bg-white/[0.04]'
            }`}
          >
            <Search size={16} className="shrink-0 opacity-60" />
            <input
              type="text"
              className="min-w-0 flex-1 bg-transparent text-[13px] outline-none"
              placeholder="搜索角色、提示词或风格..."
              value={p.roleLibrarySearch}
              onChange={(e) => p.setRoleLibrarySearch(e.currentTarget.value)}
            />
          </label>
          <BrowserCloseButton isLight={p.isLight} label="关闭角色库" onClick={p.onClose} />
        </header>
        <div className="flex shrink-0 flex-wrap gap-2 px-5 pt-3">
          {styleLabels.map((label) => (
            <span key={label} className={`rounded-full border px-3 py-1 text-[11px] ${p.isLight ? 'border-black/10 text-[#555]' : 'border-white/10 text-[#bbb]'}`}>
              {label}
            </span>
          ))}
        </div>
        <BrowserCardGrid columns={4}>
            {p.filteredRoleItems.map((role) => (
              <button
                key={role.id}
                type="button"
                data-testid="role-card"
                data-role-id={role.id}
                className={browserCardClass(p.isLight)}
                onClick={() => p.setActiveRoleItem({ ...role })}
              >
                <img src={role.image} alt={role.name} draggable={false} className="h-[220px] w-full object-cover" />
                <span className="flex min-w-0 flex-col gap-1 p-3">
                  <span className={`truncate text-[12px] font-semibold ${p.isLight ? 'text-[#1a1a1a]' : 'text-white'}`}>{role.name}</span>
                  <span className={`line-clamp-2 text-[11px] ${p.isLight ? 'text-[#666]' : 'text-[#999]'}`}>{role.description}</span>
                </span>
              </button>
            ))}
        </BrowserCardGrid>
      </section>
    </div>
  );
}
