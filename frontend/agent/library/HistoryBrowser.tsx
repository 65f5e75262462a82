// The full history browser inside the browser frame: the types with their counts in a
// sidebar, the chosen type's entries by day as large cards.
import { X } from 'lucide-react';
import { HistoryList, listPropsOf } from './HistoryList';
import { HistoryTypeButtons } from './HistoryTypeButtons';
import { historyTypeInfo, type HistoryDayGroup, type HistoryEntry, type HistoryType } from './historyLists';
import type { AssetMediaLookups } from './libraryViewTypes';

export interface HistoryBrowserProps<T extends HistoryEntry> extends AssetMediaLookups {
  isLight: boolean;
  historyBrowserType: string;
  setHistoryBrowserType: (type: HistoryType) => void;
  textCount: number;
  imageCount: number;
  videoCount: number;
  audioCount: number;
  groupedHistoryItems: readonly HistoryDayGroup<T>[];
  currentProjectId: string;
  applyHistoryItemToCanvas: (item: T) => unknown;
  revealHistoryItem: (item: T) => unknown;
  onClose: () => void;
}

const focusRing = 'focus-visible:ring-2 focus-visible:ring-sky-400/60 focus-visible:outline-none';

export function HistoryBrowser<T extends HistoryEntry>(p: HistoryBrowserProps<T>) {
  const { isLight } = p;
  const counts: Record<HistoryType, number> = { text: p.textCount, image: p.imageCount, video: p.videoCount, audio: p.audioCount };
  const line = isLight ? 'border-black/[0.08]' : 'border-white/[0.08]';
  return (
    <div data-testid="history-browser" className="flex h-full min-h-0">
      <aside className={`flex w-[220px] shrink-0 flex-col border-r p-4 ${line} ${isLight ? 'bg-black/[0.02]' : 'bg-white/[0.02]'}`}>
        <div className="mb-4 text-[14px] font-semibold">我的</div>
        <HistoryTypeButtons
          className="flex flex-col gap-1"
          shown={p.historyBrowserType}
          choose={p.setHistoryBrowserType}
          look={({ type, short, label }, selected) => ({
            testId: `history-type-${type}`,
            className: `relative flex w-full items-center justify-between rounded-[14px] px-3 py-2.5 text-[12px] transition-[transform,background-color,color] hover:translate-x-0.5 ${focusRing} ${
              selected
                ? isLight
                  ? 'text-[#1a1a1a]'
                  : 'text-white'
                : isLight
                  ? 'text-[#777] hover:bg-black/[0.04] hover:text-[#333]'
                  : 'text-[#888] hover:bg-white/[0.04] hover:text-[#ddd]'
            }`,
            content: (
              <>
                {selected ? <span className={`absolute top-2 bottom-2 left-0 w-0.5 rounded-full ${isLight ? 'bg-[#1a1a1a]' : 'bg-white'}`} /> : null}
                <span className="flex items-center gap-2">
                  <span
                    className={`flex h-6 w-6 items-center justify-center rounded-lg border text-[10px] ${
                      selected ? (isLight ? 'border-black/30' : 'border-white/40') : isLight ? 'border-black/10' : 'border-white/10'
                    }`}
                  >
                    {short}
                  </span>
                  {label}
                </span>
                <span className="text-[10px] opacity-55" data-testid="history-type-count">
                  {counts[type]}
                </span>
              </>
            ),
          })}
        />
      </aside>
      <div className="flex min-w-0 flex-1 flex-col">
        <div className={`flex shrink-0 items-center justify-between border-b px-5 py-4 ${line}`}>
          <span className="text-[16px] font-semibold">{historyTypeInfo(p.historyBrowserType).label}</span>
          <button
            type="button"
            aria-label="关闭全部历史记录"
            title="关闭"
            className={`flex h-9 w-9 items-center justify-center rounded-xl ${focusRing} ${isLight ? 'text-[#666] hover:bg-black/5' : 'text-[#888] hover:bg-white/[0.06]'}`}
            onClick={p.onClose}
          >
            <X size={16} />
          </button>
        </div>
        <div
          className="settings-scroll-area min-h-0 flex-1 overflow-y-auto px-5 pt-4 pb-5"
          style={{ overscrollBehaviorY: 'contain', touchAction: 'pan-y' }}
          onWheel={(e) => e.stopPropagation()}
        >
          <HistoryList variant="browser" {...listPropsOf(p)} />
        </div>
      </div>
    </div>
  );
}
