// The search field and category chips of the asset popup and the asset browser.
import { Search } from 'lucide-react';

const searchSizes = {
  popup: { placeholder: '搜索资产包...', box: 'h-10 gap-2 px-3', icon: 14, text: 'text-[12px]' },
  browser: { placeholder: '搜索资产...', box: 'h-11 gap-2 px-3', icon: 16, text: 'text-[13px]' },
} as const;

export function AssetSearchField(p: { isLight: boolean; value: string; onChange: (text: string) => void; size: keyof typeof searchSizes }) {
  const s = searchSizes[p.size];
  return (
    <label
      className={`flex min-w-0 flex-1 items-center rounded-2xl border ${s.box} ${
        p.isLight ? 'border-black/[0.08] bg-black/[0.03] text-[#666]' : 'border-white/[0.08] bg-white/[0.04] text-[#888]'
      }`}
    >
      <Search size={s.icon} className="shrink-0" />
      <input
        type="text"
        value={p.value}
        placeholder={s.placeholder}
        aria-label={s.placeholder}
        onChange={(e) => p.onChange(e.currentTarget.value)}
        className={`min-w-0 flex-1 border-0 bg-transparent outline-none ${s.text} ${
          p.isLight ? 'text-[#1a1a1a] placeholder:text-[#666]' : 'text-white placeholder:text-[#888]'
        }`}
      />
    </label>
  );
}

export function AssetCategoryChips(p: {
  isLight: boolean;
  categories: readonly string[];
  chosen: string;
  onChoose: (category: string) => void;
  /** The popup's chips deepen on hover; the browser's keep their tint. */
  hoverTint?: boolean;
  className?: string;
}) {
  const idle = p.isLight
    ? `bg-black/[0.04] text-[#666] ${p.hoverTint ? 'hover:bg-black/[0.08] hover:text-[#333]' : ''}`
    : `bg-white/[0.05] text-[#888] ${p.hoverTint ? 'hover:bg-white/10 hover:text-[#ccc]' : ''}`;
  const filled = p.isLight ? 'bg-[#1a1a1a] text-white' : 'bg-white text-black';
  return (
    <div className={`flex flex-wrap gap-2 ${p.className ?? ''}`} role="group" aria-label="资产分类">
      {p.categories.map((category) => (
        <button
          key={category}
          type="button"
          aria-pressed={category === p.chosen}
          className={`rounded-full px-3 py-1.5 text-[11px] transition-colors ${category === p.chosen ? filled : idle}`}
          onClick={() => p.onChoose(category)}
        >
          {category}
        </button>
      ))}
    </div>
  );
}
