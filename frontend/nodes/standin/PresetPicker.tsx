// STAND-IN: the preset button of a selected node, until the prompt bar's preset tool
// replaces it: appends a preset to the prompt, or opens the preset manager.
import { useState } from 'react';
import type { NodeApi } from '../../core/nodeApi';
import type { CanvasNodeRecord } from '../../core/records';
import type { PromptPreset } from '../../shell/presets/promptPresets';

/** The preset button of the prompt bar: appends a preset to the prompt, or opens the manager. */
export function PresetPicker({ node, presets, isLight, callbacks }: { node: CanvasNodeRecord; presets: readonly PromptPreset[]; isLight: boolean; callbacks: NodeApi }) {
  const [open, setOpen] = useState(false);
  const row = `block w-full rounded-lg px-2.5 py-1.5 text-left ${isLight ? 'hover:bg-black/5' : 'hover:bg-white/8'}`;
  return (
    <div data-prompt-bar="" data-node-interaction="" className="absolute left-0 flex flex-col items-start gap-1" style={{ top: 'calc(100% + 8px)' }}>
      <button type="button" data-testid="prompt-preset-button" className={`rounded-full border px-3 py-1 text-xs ${isLight ? 'border-black/10 bg-white' : 'border-white/10 bg-neutral-800'}`} onClick={() => setOpen((v) => !v)}>
        预设
      </button>
      {open ? (
        <div data-testid="prompt-preset-list" className={`w-[340px] rounded-xl border p-1 shadow-xl ${isLight ? 'border-black/10 bg-white' : 'border-white/10 bg-neutral-900'}`}>
          {presets.map((preset) => (
            <button
              key={preset.id}
              type="button"
              className={row}
              onClick={() => {
                callbacks.onUpdateNode(node.id, { promptText: `${node.promptText ?? ''}${preset.content}` });
                setOpen(false);
              }}
            >
              <div className="truncate text-xs font-medium">{preset.name}</div>
              <div className="truncate text-[10px] opacity-60">{preset.content}</div>
            </button>
          ))}
          <button
            type="button"
            className={`${row} text-xs`}
            onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              setOpen(false);
              callbacks.onOpenPresetManager?.({ x: r.left, y: r.top, width: r.width, height: r.height });
            }}
          >
            预设管理
          </button>
        </div>
      ) : null}
    </div>
  );
}
