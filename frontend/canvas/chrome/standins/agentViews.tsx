// STAND-IN: the launcher of the canvas agent's column (the column itself is agent/AgentColumn);
// the agent task replaces this file with the real view, same props.
import { Zap } from 'lucide-react';

export function AgentLauncherButton(p: { isLight: boolean; zoom: number; title: string; onClick: () => void }) {
  return (
    <button
      type="button"
      title={p.title}
      data-testid="agent-launcher"
      className={`absolute right-6 bottom-6 z-50 flex h-14 w-14 items-center justify-center rounded-full shadow-xl ${
        p.isLight ? 'bg-[#1a1a1a] text-white' : 'bg-white text-black'
      }`}
      style={{ zoom: p.zoom }}
      onClick={p.onClick}
    >
      <Zap size={24} />
    </button>
  );
}
