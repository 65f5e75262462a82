// The audio workbench's two palettes and its tip box.
import { Info } from 'lucide-react';
import type { ReactNode } from 'react';

export interface Palette {
  dialog: string;
  border: string;
  muted: string;
  card: string;
  field: string;
  hover: string;
  selected: string;
  accentSoft: string;
  primary: string;
}

const light: Palette = {
  dialog: 'border-black/10 bg-white text-neutral-900',
  border: 'border-black/10',
  muted: 'text-neutral-500',
  card: 'border-black/10 bg-neutral-50',
  field: 'border-black/15 bg-white text-neutral-900',
  hover: 'hover:bg-black/5',
  selected: 'bg-sky-500/15 text-sky-700',
  accentSoft: 'bg-sky-500/15 text-sky-600',
  primary: 'bg-neutral-900 text-white',
};

const dark: Palette = {
  dialog: 'border-white/10 bg-neutral-900 text-neutral-100',
  border: 'border-white/10',
  muted: 'text-neutral-400',
  card: 'border-white/10 bg-white/[0.04]',
  field: 'border-white/15 bg-neutral-950 text-neutral-100',
  hover: 'hover:bg-white/10',
  selected: 'bg-sky-400/20 text-sky-200',
  accentSoft: 'bg-sky-400/15 text-sky-300',
  primary: 'bg-white text-neutral-900',
};

export const palette = (isLight: boolean): Palette => (isLight ? light : dark);

export function TipBox({ look, children }: { look: Palette; children: ReactNode }) {
  return (
    <div className={`flex items-start gap-2 rounded-2xl border p-3 text-xs leading-5 ${look.card}`}>
      <Info size={14} className="mt-0.5 flex-none opacity-70" />
      <div>{children}</div>
    </div>
  );
}
