// Pieces the template popup and browser share: the search field and a card's picture.
import { LayoutTemplate, Search } from 'lucide-react';
import { playableMediaUrl } from '../../store/media/playableMedia';
import type { CanvasTemplate } from '../../store/library/assetLibrary';
import { isVideoPicture, templatePictureSource, type RuntimePreviewLookup } from './templateLists';

export interface TemplatePictureProps {
  template: CanvasTemplate;
  currentProjectId: string;
  getRuntimeMediaPreviewUrl?: RuntimePreviewLookup;
  resolve: (projectId: string, reference: string) => string;
  height: number;
  iconSize: number;
}

export function TemplateSearchField(p: { isLight: boolean; compact?: boolean; value: string; onChange: (text: string) => void }) {
  return (
    <label
      className={`flex shrink-0 items-center gap-2 rounded-xl border px-3 ${p.compact ? 'h-10' : 'h-11 min-w-0 flex-1 rounded-2xl'} ${
        p.isLight ? 'border-black/10 bg-black/[0.03]' : 'border-white/10 bg-white/[0.04]'
      }`}
    >
      <Search size={p.compact ? 14 : 16} className="shrink-0 opacity-60" />
      <input
        type="text"
        className={`min-w-0 flex-1 bg-transparent outline-none ${p.compact ? 'text-[12px]' : 'text-[13px]'}`}
        placeholder="搜索模板..."
        value={p.value}
        onChange={(e) => p.onChange(e.currentTarget.value)}
      />
    </label>
  );
}

/** The picture on a dark ground, cropped to cover; a video shows its first frame; none shows the template icon. */
export function TemplatePicture(p: TemplatePictureProps) {
  const source = templatePictureSource(p.template, p.currentProjectId, p.getRuntimeMediaPreviewUrl, p.resolve);
  const name = p.template.name;
  return (
    <span className="flex w-full shrink-0 items-center justify-center overflow-hidden bg-[#222] text-white/50" style={{ height: p.height }}>
      {!source ? (
        <LayoutTemplate size={p.iconSize} />
      ) : isVideoPicture(p.template.preview ?? '') ? (
        // The desktop webview plays project videos only through the shell's media server.
        <video src={playableMediaUrl(source)} muted playsInline preload="metadata" aria-label={name} className="pointer-events-none h-full w-full object-cover" />
      ) : (
        <img src={source} alt={name} draggable={false} className="h-full w-full object-cover" />
      )}
    </span>
  );
}
