// The history type buttons, one pressed for the type shown: the browser's sidebar and the
// popup's header draw them each their own way through `look`.
import type { ReactNode } from 'react';
import { historyTypes, type HistoryType, type HistoryTypeInfo } from './historyLists';

export interface HistoryTypeLook {
  className: string;
  content: ReactNode;
  testId?: string;
  title?: string;
}

export function HistoryTypeButtons({ className, shown, choose, look }: {
  className: string;
  shown: string;
  choose: (type: HistoryType) => void;
  look: (info: HistoryTypeInfo, selected: boolean) => HistoryTypeLook;
}) {
  return (
    <div className={className} role="group" aria-label="历史类型">
      {historyTypes.map((info) => {
        const selected = shown === info.type;
        const drawn = look(info, selected);
        return (
          <button
            key={info.type}
            type="button"
            title={drawn.title}
            aria-label={info.label}
            aria-pressed={selected}
            data-testid={drawn.testId}
            className={drawn.className}
            onClick={() => choose(info.type)}
          >
            {drawn.content}
          </button>
        );
      })}
    </div>
  );
}
