// The round button at the bottom right that opens the agent's column.
import { Zap } from 'lucide-react';

export function AgentLauncherButton(p: { isLight: boolean; zoom: number; title: string; onClick: () => void }) {
  return (
    <button
      type="button"
      title={p.title}
      aria-label={p.title}
      data-testid="agent-launcher"
      className={`group absolute right-6 bottom-6 z-50 flex h-14 w-14 items-center justify-center rounded-full border transition-transform hover:scale-105 ${
        p.isLight ? 'border-[#ccc] bg-white text-black hover:border-[#555]' : 'border-[#333] bg-[#1e1e1e] text-white hover:border-[#555]'
      }`}
      style={{ zoom: p.zoom, boxShadow: '0 10px 40px rgba(0,0,0,0.15)' }}
      onClick={p.onClick}
    >
      <Zap size={24} fill="currentColor" className="opacity-90 transition-opacity group-hover:opacity-100" />
    </button>
  );
}
