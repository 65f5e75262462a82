// The frame of the full library browsers (roles, assets, templates, history): a dimmed
// backdrop over the workspace's main column and a large panel inside it. It closes on a
// backdrop click only; the browsers inside have their own close buttons.
import type { ReactNode } from 'react';

export interface BrowserModalShellProps {
  isLight: boolean;
  onClose: () => void;
  children: ReactNode;
}

export function BrowserModalShell({ isLight, onClose, children }: BrowserModalShellProps) {
  return (
    <>
      <div
        data-testid="browser-modal-backdrop"
        className="absolute inset-0 bg-black/55"
        style={{ zIndex: 110, backdropFilter: 'blur(8px)', WebkitBackdropFilter: 'blur(8px)' }}
        onClick={onClose}
      />
      <div
        data-testid="browser-modal"
        className={`absolute overflow-hidden rounded-[28px] border shadow-[0_30px_80px_rgba(0,0,0,0.35)] ${
          isLight ? 'border-black/10 bg-white text-[#222]' : 'border-white/10 bg-[#111] text-white'
        }`}
        style={{ zIndex: 111, left: '14%', right: '14%', top: '6%', bottom: '6%' }}
        onClick={(e) => e.stopPropagation()}
      >
        {children}
      </div>
    </>
  );
}
