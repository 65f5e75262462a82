// The audio menu of the bar: voices, the transform of an upstream song, or the style
// and negative style tags with a custom tag field.
import { Plus } from 'lucide-react';
import { useState } from 'react';
import { musicNegativeTags, musicStyleTags } from '../../generation/audioWorkbench/audioPresets';
import type { NodeRecordLike } from '../api/fields';
import type { AudioSettings } from '../audio/audioSettings';
import type { AudioMenuKind } from './useBarMenus';
import { MenuPanel, type ControlLook } from '../controls/BarControls';
import type { PopoverPlacement } from '../controls/placement';
import { addCustomStyleTag, toggleStyleTag, type StyleField } from './styleTags';

const transforms = [
  { id: 'extend', label: '续写', hint: '从当前选中歌曲继续创作' },
  { id: 'cover', label: '翻唱', hint: '按当前风格重新编曲演唱' },
  { id: 'stems', label: '人声分轨', hint: '提取当前歌曲的人声轨' },
] as const;

interface AudioOptionMenuProps {
  kind: AudioMenuKind;
  node: NodeRecordLike;
  settings: AudioSettings;
  placement: PopoverPlacement | undefined;
  look: ControlLook;
  onUpdate: (patch: Record<string, unknown>) => void;
  onClose: () => void;
}

export function AudioOptionMenu({ kind, node, settings, placement, look, onUpdate, onClose }: AudioOptionMenuProps) {
  const [typed, setTyped] = useState<Record<StyleField, string>>({ audioStyle: '', audioNegativeStyle: '' });
  const row = (on: boolean) => `flex w-full items-center justify-between gap-2 rounded-lg px-2 py-1.5 text-left text-[11px] ${on ? (look.isLight ? 'bg-black/10' : 'bg-white/15') : look.isLight ? 'hover:bg-black/5' : 'hover:bg-white/10'}`;
  const chosenMark = <span className="flex-none text-[10px] opacity-70">已选</span>;
  let body;
  if (kind === 'voice') {
    body = settings.capability.voices.map((v) => (
      <button
        key={v.id}
        type="button"
        data-voice-id={v.id}
        className={row(v.id === settings.effectiveVoiceId)}
        onClick={() => {
          onUpdate({ audioVoiceId: v.id, audioCustomVoiceId: undefined });
          onClose();
        }}
      >
        <span className="truncate">{v.label}</span>
        {v.id === settings.effectiveVoiceId ? chosenMark : null}
      </button>
    ));
  } else if (kind === 'transform') {
    body = transforms.map((t) => (
      <button
        key={t.id}
        type="button"
        data-testid={`canvas-audio-transform-${t.id}`}
        className={row(t.id === settings.effectiveTransformAction)}
        onClick={() => {
          onUpdate({ audioTransformAction: t.id });
          onClose();
        }}
      >
        <span>
          <span className="block font-medium">{t.label}</span>
          <span className="block text-[10px] opacity-60">{t.hint}</span>
        </span>
        {t.id === settings.effectiveTransformAction ? chosenMark : null}
      </button>
    ));
  } else {
    const field: StyleField = kind === 'style' ? 'audioStyle' : 'audioNegativeStyle';
    const own = kind === 'style' ? settings.styleTags : settings.negativeStyleTags;
    const presets = kind === 'style' ? musicStyleTags : musicNegativeTags;
    const options = [...new Set([...presets, ...own])];
    const add = () => {
      const patch = addCustomStyleTag(node, field, typed[field]);
      if (patch) onUpdate(patch);
      if (typed[field].trim()) setTyped((m) => ({ ...m, [field]: '' }));
    };
    body = (
      <div className="p-1">
        <div className="mb-1.5 text-[10px] opacity-60">可多选，点击已选项可取消</div>
        <div className="grid grid-cols-2 gap-1">
          {options.map((tag) => {
            const on = own.includes(tag);
            return (
              <button
                key={tag}
                type="button"
                aria-pressed={on}
                className={`${row(on)} justify-start`}
                onClick={() => {
                  const patch = toggleStyleTag(node, field, tag);
                  if (patch) onUpdate(patch);
                }}
              >
                <span className={`h-1.5 w-1.5 flex-none rounded-full ${on ? 'bg-current' : 'border border-current opacity-50'}`} />
                <span className="truncate">{tag}</span>
              </button>
            );
          })}
        </div>
        <div className={`my-1.5 h-px ${look.isLight ? 'bg-black/10' : 'bg-white/10'}`} />
        <div className="flex items-center gap-1">
          <input
            value={typed[field]}
            placeholder={kind === 'style' ? '自定义风格' : '自定义排除项'}
            className="h-7 min-w-0 flex-1 rounded-lg border border-current/15 bg-transparent px-2 text-[11px] outline-none"
            onChange={(e) => setTyped((m) => ({ ...m, [field]: e.target.value }))}
            onKeyDown={(e) => {
              e.stopPropagation();
              if (e.key === 'Enter') {
                e.preventDefault();
                add();
              }
            }}
          />
          <button type="button" aria-label="添加自定义项" className="flex h-7 w-7 flex-none items-center justify-center rounded-lg border border-current/15" onClick={add}>
            <Plus size={13} />
          </button>
        </div>
      </div>
    );
  }
  return (
    <MenuPanel placement={placement} isLight={look.isLight} zIndex={10010} testId={`canvas-audio-menu-${kind}`}>
      {body}
    </MenuPanel>
  );
}
