// Pieces the role and template browsers share: the round close button, the full-width
// choice buttons of their left column and the card grid.
import { useEffect, useRef, type ReactNode } from 'react';
import { ChevronRight, X } from 'lucide-react';

export function BrowserCloseButton(p: { isLight: boolean; label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label={p.label}
      title="关闭"
      className={`flex h-9 w-9 shrink-0 items-center justify-center rounded-full ${p.isLight ? 'hover:bg-black/5' : 'hover:bg-white/10'}`}
      onClick={p.onClick}
    >
      <X size={16} />
    </button>
  );
}

/** One choice of a browser's left column; the chosen one is filled. */
export function BrowserChoiceButton(p: { isLight: boolean; chosen: boolean; label: string; testId?: string; onClick: () => void }) {
  const fill = p.chosen ? (p.isLight ? 'bg-[#1a1a1a] text-white' : 'bg-white text-black') : p.isLight ? 'hover:bg-black/5' : 'hover:bg-white/5';
  return (
    <button
      type="button"
      aria-pressed={p.chosen}
      data-testid={p.testId}
      className={`flex w-full items-center justify-between rounded-2xl px-3 py-2 text-left text-[12px] transition-colors ${fill}`}
      onClick={p.onClick}
    >
      <span className="truncate">{p.label}</span>
      <ChevronRight size={12} className="shrink-0" />
    </button>
  );
}

/** The scrolling card grid of a browser's main column. */
export function BrowserCardGrid({ columns, children }: { columns: 4 | 5; children: ReactNode }) {
  return (
    <div className="settings-scroll-area min-h-0 flex-1 overflow-y-auto px-5 pt-4 pb-5">
      <div className={`grid gap-4 ${columns === 4 ? 'grid-cols-4' : 'grid-cols-5'}`}>{children}</div>
    </div>
  );
}

export const browserCardClass = (isLight: boolean) =>
  `flex min-w-0 flex-col overflow-hidden rounded-[22px] border text-left transition-transform hover:-translate-y-0.5 ${
    isLight ? 'border-black/10 bg-white' : 'border-white/10 bg-[#161616]'
  }`;

/** Escape closes the view, unless a view named by `unlessOpen` lies over it (it closes first). */
export function useEscapeCloses(onClose: () => void, unlessOpen?: string) {
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.isComposing || e.defaultPrevented) return;
      if (unlessOpen && document.querySelector(unlessOpen)) return;
      close.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [unlessOpen]);
}
