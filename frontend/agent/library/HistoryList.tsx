// The day groups and cards of the history views; the browser and the drawer differ
// only in sizes, so one list draws both.
import { AlignLeft, AudioLines, FolderSearch, History, Plus } from 'lucide-react';
import { historyActionLabels, historyModelLine, type HistoryDayGroup, type HistoryEntry } from './historyLists';
import { HistoryVideoThumb } from './HistoryVideoThumb';
import type { AssetMediaLookups } from './libraryViewTypes';
import { playableMediaSource } from '../../store/media/playableMedia';

export type HistoryListVariant = 'browser' | 'drawer';

export interface HistoryListProps<T extends HistoryEntry> extends AssetMediaLookups {
  variant: HistoryListVariant;
  isLight: boolean;
  groupedHistoryItems: readonly HistoryDayGroup<T>[];
  currentProjectId: string;
  applyHistoryItemToCanvas: (item: T) => unknown;
  revealHistoryItem: (item: T) => unknown;
}

/** The list's own props out of a history view's props. */
export function listPropsOf<T extends HistoryEntry>(p: Omit<HistoryListProps<T>, 'variant'>): Omit<HistoryListProps<T>, 'variant'> {
  const { isLight, groupedHistoryItems, currentProjectId, getRuntimeMediaPreviewUrl, resolveNodeContent, applyHistoryItemToCanvas, revealHistoryItem } = p;
  return { isLight, groupedHistoryItems, currentProjectId, getRuntimeMediaPreviewUrl, resolveNodeContent, applyHistoryItemToCanvas, revealHistoryItem };
}

const focusRing = 'focus-visible:ring-2 focus-visible:ring-sky-400/60 focus-visible:outline-none';

const sizes = {
  browser: {
    groups: 'flex flex-col gap-6',
    heading: 'mb-3 text-[13px] font-medium',
    grid: 'grid grid-cols-4 gap-4',
    card: 'rounded-[20px] hover:-translate-y-1 focus-within:-translate-y-1',
    preview: 'h-[170px]',
    textIcon: 24,
    text: 'text-[11px] leading-5 line-clamp-6',
    footer: 'min-h-14 p-3',
    name: 'text-[12px] font-medium',
    model: 'text-[9px]',
    actions: 'group-hover:max-w-[190px] group-focus-within:max-w-[190px]',
    action: 'h-8 px-2.5 text-[10px]',
    // A card too narrow for both labels shows the two icons only.
    label: 'hidden @min-[240px]:inline',
    actionIcon: 13,
  },
  drawer: {
    groups: 'flex flex-col gap-4',
    heading: 'mb-2 text-[12px] font-medium',
    grid: 'grid grid-cols-2 gap-2',
    card: 'rounded-2xl hover:-translate-y-0.5 focus-within:-translate-y-0.5',
    preview: 'h-[120px]',
    textIcon: 18,
    text: 'text-[9px] leading-4 line-clamp-4',
    footer: 'min-h-11 p-2',
    name: 'text-[10px]',
    model: 'text-[8px] opacity-65',
    actions: 'group-hover:max-w-[132px] group-focus-within:max-w-[132px]',
    action: 'h-7 px-2 text-[9px]',
    label: 'hidden @min-[150px]:inline',
    actionIcon: 11,
  },
} as const;

export function HistoryList<T extends HistoryEntry>(p: HistoryListProps<T>) {
  const s = sizes[p.variant];
  if (p.groupedHistoryItems.length === 0) {
    return p.variant === 'browser' ? (
      <div className="flex min-h-72 flex-col items-center justify-center text-center opacity-80">
        <History size={28} className="opacity-45" />
        <div className="mt-3 text-[13px]">当前类型暂无历史记录</div>
        <div className="mt-1 text-[10px] opacity-70">生成或导入素材后会显示在这里</div>
      </div>
    ) : (
      <div className={`flex flex-col items-center py-10 text-center ${p.isLight ? 'text-[#bbb]' : 'text-[#555]'}`}>
        <History size={24} className="opacity-40" />
        <div className="mt-2 text-[12px]">暂无历史</div>
      </div>
    );
  }
  return (
    <div className={s.groups}>
      {p.groupedHistoryItems.map(([day, items]) => (
        <section key={day} data-testid="history-day" data-day={day}>
          <h3 className={s.heading}>{day}</h3>
          <div className={s.grid}>
            {/* Entries of one run can share an id: the position keeps their cards apart. */}
            {items.map((item, index) => (
              <HistoryCard key={`${item.id}:${index}`} item={item} {...p} />
            ))}
          </div>
        </section>
      ))}
    </div>
  );
}

function HistoryCard<T extends HistoryEntry>({ item, ...p }: HistoryListProps<T> & { item: T }) {
  const s = sizes[p.variant];
  const labels = historyActionLabels(item);
  const drawer = p.variant === 'drawer';
  const border = p.isLight ? 'border-black/[0.08] hover:border-black/20 hover:shadow-lg' : 'border-white/[0.08] hover:border-white/20 hover:shadow-lg';
  const actionClass = `flex shrink-0 items-center gap-1 rounded-xl whitespace-nowrap ${s.action} ${focusRing} ${
    p.isLight ? 'bg-black/[0.05] text-[#333] hover:bg-black/10' : 'bg-white/[0.08] text-white hover:bg-white/15'
  }`;
  return (
    <div data-testid="history-card" data-history-type={item.type} className={`group @container overflow-hidden border transition-[transform,box-shadow,border-color] ${s.card} ${border}`}>
      <div className={`flex items-center justify-center overflow-hidden bg-[#222] ${s.preview}`}>
        <HistoryPreview item={item} {...p} />
      </div>
      <div className={`flex items-center gap-2 ${s.footer} ${drawer ? (p.isLight ? 'bg-white' : 'bg-[#1a1a1a]') : ''}`}>
        <div className="min-w-0 flex-1 basis-0">
          <div className={`truncate ${s.name}`} data-testid="history-card-name">
            {item.nodeName ?? ''}
          </div>
          <div className={`truncate ${s.model} ${drawer ? '' : 'opacity-60'}`}>{historyModelLine(item)}</div>
        </div>
        <div
          className={`flex max-w-0 min-w-0 gap-1 overflow-hidden opacity-0 transition-all group-focus-within:opacity-100 group-hover:opacity-100 ${s.actions} ${
            drawer ? '' : 'translate-y-1 group-focus-within:translate-y-0 group-hover:translate-y-0'
          }`}
        >
          <button type="button" aria-label={labels.add} title="加入画布" className={actionClass} onClick={() => void p.applyHistoryItemToCanvas(item)}>
            <Plus size={s.actionIcon} className="shrink-0" />
            <span className={s.label}>{drawer ? '画布' : '加入画布'}</span>
          </button>
          <button
            type="button"
            aria-label={labels.locate}
            title={drawer ? '在文件管理器中定位素材' : '定位素材'}
            className={actionClass}
            onClick={() => void p.revealHistoryItem(item)}
          >
            <FolderSearch size={s.actionIcon} className="shrink-0" />
            <span className={s.label}>{drawer ? '定位' : '定位素材'}</span>
          </button>
        </div>
      </div>
    </div>
  );
}

function HistoryPreview<T extends HistoryEntry>({ item, variant, currentProjectId, getRuntimeMediaPreviewUrl, resolveNodeContent }: HistoryListProps<T> & { item: T }) {
  const s = sizes[variant];
  const content = typeof item.content === 'string' ? item.content : '';
  if (item.type === 'text') {
    return (
      <div className="flex h-full w-full flex-col items-center justify-center gap-2 px-3 text-[#aaa]">
        <AlignLeft size={s.textIcon} className="shrink-0 opacity-55" />
        <p className={`w-full text-center break-words whitespace-pre-wrap ${s.text}`}>{content || '空文字记录'}</p>
      </div>
    );
  }
  const address = content ? getRuntimeMediaPreviewUrl(currentProjectId, content) || resolveNodeContent(currentProjectId, content) || '' : '';
  if (item.type === 'image') return <img src={address || undefined} alt="" draggable={false} className="h-full w-full object-cover" />;
  if (item.type === 'video') return <HistoryVideoThumb source={address} label={item.nodeName ?? ''} />;
  if (variant === 'drawer') {
    return (
      <div className="flex flex-col items-center gap-2 text-[#888]">
        <AudioLines size={24} />
        <span className="max-w-[110px] truncate text-[9px]">{historyModelLine(item, '音频记录')}</span>
      </div>
    );
  }
  return (
    <div className="flex w-full flex-col items-center gap-3 px-3 text-[#888]">
      <AudioLines size={34} />
      <audio {...(address ? playableMediaSource(address) : {})} controls preload="metadata" className="h-8 w-full" onClick={(e) => e.stopPropagation()} />
    </div>
  );
}
