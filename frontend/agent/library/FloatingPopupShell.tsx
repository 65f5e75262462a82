// The box of a floating popup beside the left toolbar rail: placed by the workspace
// (`shellStyle`), clipped, and keeping its clicks from reaching the canvas beneath.
import type { CSSProperties, ReactNode, Ref } from 'react';

export interface FloatingPopupShellProps {
  popupRef?: Ref<HTMLDivElement>;
  isLight: boolean;
  shellStyle: CSSProperties;
  contentStyle: CSSProperties;
  testId: string;
  children: ReactNode;
}

export function FloatingPopupShell({ popupRef, isLight, shellStyle, contentStyle, testId, children }: FloatingPopupShellProps) {
  return (
    <div
      ref={popupRef}
      data-testid={testId}
      className={`overflow-hidden border shadow-[0_20px_40px_rgba(0,0,0,0.18)] ${
        isLight ? 'border-[#ddd] bg-white text-[#1a1a1a]' : 'border-[#222] bg-[#141414] text-[#e4e4e7]'
      }`}
      style={{ position: 'fixed', ...shellStyle, zIndex: 97 }}
      onClick={(e) => e.stopPropagation()}
    >
      <div className="flex flex-col" style={contentStyle}>
        {children}
      </div>
    </div>
  );
}

/** The 28 px square icon buttons of a popup header. */
export const popupIconButtonClass = (isLight: boolean) =>
  `flex h-7 w-7 shrink-0 items-center justify-center rounded-lg transition-colors focus-visible:ring-2 focus-visible:ring-sky-400/60 focus-visible:outline-none ${
    isLight ? 'text-[#666] hover:bg-black/5 hover:text-[#1a1a1a]' : 'text-[#888] hover:bg-white/10 hover:text-white'
  }`;
