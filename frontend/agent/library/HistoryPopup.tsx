// The history drawer beside the rail: the four type buttons, and the chosen type's
// entries by day as small cards. It shares the chosen type with the history browser.
import type { CSSProperties, Ref } from 'react';
import { PanelsTopLeft, X } from 'lucide-react';
import { FloatingPopupShell, popupIconButtonClass } from './FloatingPopupShell';
import { HistoryList, listPropsOf } from './HistoryList';
import { HistoryTypeButtons } from './HistoryTypeButtons';
import { type HistoryDayGroup, type HistoryEntry, type HistoryType } from './historyLists';
import type { AssetMediaLookups } from './libraryViewTypes';

export interface HistoryPopupProps<T extends HistoryEntry> extends AssetMediaLookups {
  popupRef?: Ref<HTMLDivElement>;
  isLight: boolean;
  shellStyle: CSSProperties;
  contentStyle: CSSProperties;
  scrollAreaStyle: CSSProperties;
  historyBrowserType: string;
  setHistoryBrowserType: (type: HistoryType) => void;
  groupedHistoryItems: readonly HistoryDayGroup<T>[];
  currentProjectId: string;
  applyHistoryItemToCanvas: (item: T) => unknown;
  revealHistoryItem: (item: T) => unknown;
  onOpenBrowser: () => void;
  onClose: () => void;
}

export function HistoryPopup<T extends HistoryEntry>(p: HistoryPopupProps<T>) {
  const { isLight } = p;
  return (
    <FloatingPopupShell popupRef={p.popupRef} isLight={isLight} shellStyle={p.shellStyle} contentStyle={p.contentStyle} testId="history-popup">
      <div className={`flex shrink-0 items-center justify-between gap-2 border-b px-4 py-3 ${isLight ? 'border-[#e5e5e5]' : 'border-[#222]'}`}>
        <HistoryTypeButtons
          className="flex items-center gap-1"
          shown={p.historyBrowserType}
          choose={p.setHistoryBrowserType}
          look={({ short, label }, selected) => ({
            title: label,
            className: `relative flex h-8 w-8 items-center justify-center rounded-[10px] text-[12px] font-medium transition-transform hover:-translate-y-px focus-visible:ring-2 focus-visible:ring-sky-400/60 focus-visible:outline-none ${
              selected
                ? isLight
                  ? 'text-[#1a1a1a]'
                  : 'text-white'
                : isLight
                  ? 'text-[#888] hover:bg-black/5'
                  : 'text-[#777] hover:bg-white/[0.06]'
            }`,
            content: (
              <>
                {short}
                {selected ? <span className={`absolute bottom-0.5 left-1/2 h-0.5 w-3 -translate-x-1/2 rounded-full ${isLight ? 'bg-[#1a1a1a]' : 'bg-white'}`} /> : null}
              </>
            ),
          })}
        />
        <div className="flex shrink-0 items-center gap-1.5">
          <button type="button" aria-label="打开全部历史记录" title="浏览全部" className={popupIconButtonClass(isLight)} onClick={p.onOpenBrowser}>
            <PanelsTopLeft size={14} />
          </button>
          <button type="button" aria-label="关闭历史记录" title="关闭" data-testid="history-popup-close" className={popupIconButtonClass(isLight)} onClick={p.onClose}>
            <X size={14} />
          </button>
        </div>
      </div>
      <div className="settings-scroll-area min-h-0 flex-1 overflow-y-auto p-3" style={p.scrollAreaStyle}>
        <HistoryList variant="drawer" {...listPropsOf(p)} />
      </div>
    </FloatingPopupShell>
  );
}
