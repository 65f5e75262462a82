// The audio node's own pieces of the bar: the transform's source chip, the song title and
// the prompt's placeholder by mode.
import { AudioLines } from 'lucide-react';
import type { audioSettingsOf } from '../audio/audioSettings';

export function AudioTransformSourceChip({ track }: { track: number }) {
  return (
    <div data-testid="canvas-audio-transform-source" title={`使用上游当前选中的第 ${track} 首歌曲`} className="flex h-7 flex-none items-center gap-1.5 rounded-lg border border-current/10 px-2 text-[11px]">
      <AudioLines size={13} />
      上游歌曲 · 第{track}首
    </div>
  );
}

export function SongTitleField({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  const stop = (e: { stopPropagation(): void }) => e.stopPropagation();
  return (
    <input
      aria-label="歌曲标题"
      placeholder="标题"
      value={value}
      className="h-7 min-w-[76px] max-w-[132px] flex-none rounded-lg border border-current/10 bg-transparent px-2 text-[11px] outline-none"
      onChange={(e) => onChange(e.target.value)}
      onMouseDown={stop}
      onClick={stop}
      onKeyDown={stop}
    />
  );
}

export function audioPlaceholder(audio: ReturnType<typeof audioSettingsOf> | null, hasTransform: boolean, lang: string, t: (k: string) => string): string {
  const zh = lang === 'zh';
  if (!audio) return t('promptPlaceholder');
  if (audio.capability.mode === 'music') {
    if (hasTransform) {
      return audio.effectiveTransformAction === 'cover'
        ? zh ? '补充翻唱要求（可选）...' : 'Add optional cover instructions...'
        : zh ? '输入续写歌词或续写方向（可选）...' : 'Add optional continuation lyrics or direction...';
    }
    if (audio.isCustomLyricsMode) return zh ? '输入歌词，可使用 [Verse]、[Chorus] 等段落标记...' : 'Enter lyrics with sections such as [Verse] and [Chorus]...';
    return zh ? '描述音乐主题、情绪、风格与使用场景...' : 'Describe the theme, mood, style, and intended use...';
  }
  if (audio.capability.mode === 'sound-design') return zh ? '描述环境声、动作音效、材质、距离和声音变化...' : 'Describe ambience, sound sources, materials, distance, and change over time...';
  return t('audioPromptPlaceholder');
}
