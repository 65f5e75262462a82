// The reference column (left panel), the generation section (right panel, last) and the
// two reference overlays on the board surface.
import { ChevronDown, ImageIcon, Loader2, RefreshCw, Sparkles, Trash2, UserRound, X } from 'lucide-react';
import type { DragEvent, ReactNode } from 'react';
import type { ReferenceLayer } from '../document/document';
import { useStoryboard } from '../frame/scope';
import { accentColor } from '../story/StoryRegions';
import { promptReferenceCardCount, referencedLayerIds } from './references';
import type { ReferenceOps } from './useReferences';

type Ops = ReferenceOps;

const hiddenScrollBars = '[scrollbar-width:none] [&::-webkit-scrollbar]:hidden';

const allowDrop = (e: DragEvent) => {
  e.preventDefault();
  e.stopPropagation();
};

/** A button over a character card; its click never reaches the card. */
function CardAction({ title, onClick, children }: { title: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      className="flex h-6 w-6 items-center justify-center rounded bg-black/60 text-white"
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      {children}
    </button>
  );
}

function CharacterCard({ layer, index, referenced }: { layer: ReferenceLayer | null; index: number; referenced: boolean }) {
  const { s, ops, host } = useStoryboard<Ops>();
  const light = host.isLight;
  const accent = accentColor(light);
  const filled = !!layer?.dataUrl;
  const held = filled && s.heldReferenceLayerId === layer!.id;
  const border = referenced ? accent : held ? host.theme.chosen : light ? 'rgba(0,0,0,0.1)' : 'rgba(255,255,255,0.1)';
  const endDrag = () => {
    s.draggedCharacterIndexRef.current = null;
  };
  return (
    <div className="flex shrink-0 snap-start items-stretch gap-1.5">
      <span aria-label={`图片 ${index + 1} 标签`} className="w-4 shrink-0 pt-1 text-right text-[11px] font-semibold tabular-nums" style={{ color: referenced ? accent : undefined, opacity: referenced ? 1 : 0.6 }}>
        {index + 1}
      </span>
      <div
        role="button"
        tabIndex={0}
        data-testid="storyboard-character-card"
        data-filled={filled}
        title={filled ? '单击预览，再次单击取消' : '上传角色参考'}
        draggable={filled}
        className="group relative aspect-video min-w-0 flex-1 cursor-pointer overflow-hidden rounded-lg border"
        style={{ borderColor: border, borderWidth: referenced || held ? 2 : 1, background: light ? 'rgba(0,0,0,0.04)' : 'rgba(255,255,255,0.05)' }}
        onClick={() => (filled ? ops.toggleHeldReference(layer!.id) : ops.pickCharacterImages(index))}
        onDragStart={(e) => {
          if (!filled) {
            e.preventDefault();
            return;
          }
          s.draggedCharacterIndexRef.current = index;
          s.setHeldReferenceLayerId(null);
          e.dataTransfer.effectAllowed = 'copyMove';
          e.dataTransfer.setData('text/plain', layer!.id);
        }}
        onDragEnd={endDrag}
        onDragOver={allowDrop}
        onDrop={(e) => {
          allowDrop(e);
          const from = s.draggedCharacterIndexRef.current;
          endDrag();
          if (from !== null) ops.moveCharacterSlot(from, index);
        }}
      >
        {filled ? (
          <img src={layer!.dataUrl} alt={layer!.name} className="pointer-events-none h-full w-full object-contain" draggable={false} />
        ) : (
          <div className="pointer-events-none flex h-full w-full flex-col items-center justify-center gap-1 text-[11px] opacity-55">
            <UserRound size={18} />
            参考图
          </div>
        )}
        {filled && referenced && (
          <span className="pointer-events-none absolute top-1 left-1 rounded px-1.5 py-0.5 text-[10px] font-semibold text-white" style={{ background: accent }}>
            已引用
          </span>
        )}
        {filled && (
          <div className="absolute top-1 right-1 hidden gap-1 group-hover:flex">
            <CardAction title="替换角色" onClick={() => ops.pickCharacterImages(index)}>
              <RefreshCw size={12} />
            </CardAction>
            <CardAction title="移除角色" onClick={() => ops.removeCharacterSlot(index, layer!.id)}>
              <Trash2 size={12} />
            </CardAction>
          </div>
        )}
        {filled && (
          <span className="pointer-events-none absolute right-1 bottom-1 max-w-[80%] truncate rounded bg-black/55 px-1 text-[10px] text-white">{layer!.name}</span>
        )}
      </div>
    </div>
  );
}

/** Content of the left panel ("参考资产"). */
export function ReferencePanel() {
  const { s, view } = useStoryboard<Ops>();
  const referenced = referencedLayerIds(s.promptReferenceIds, view.activeBoardSlots);
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2 p-3" data-testid="storyboard-reference-panel">
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold">参考资产</h3>
        <span className="text-xs opacity-70" data-testid="storyboard-reference-count">
          {s.referenceLayers.length} 个
        </span>
      </div>
      <div className={`flex min-h-0 flex-1 snap-y snap-mandatory flex-col gap-2 overflow-y-auto ${hiddenScrollBars}`}>
        {view.characterSlotLayers.map((layer, i) => (
          <CharacterCard key={layer?.id ?? `character_slot_${i}`} layer={layer} index={i} referenced={!!layer && referenced.has(layer.id)} />
        ))}
      </div>
    </div>
  );
}

function PromptReferenceCards() {
  const { ops, view, host } = useStoryboard<Ops>();
  const layers = view.promptReferenceLayers;
  const count = Math.max(promptReferenceCardCount, layers.length);
  const cardLook = host.isLight ? 'rgba(0,0,0,0.04)' : 'rgba(255,255,255,0.05)';
  const cardBorder = host.isLight ? 'rgba(0,0,0,0.1)' : 'rgba(255,255,255,0.1)';
  return (
    <div
      data-testid="storyboard-prompt-references"
      className={`flex gap-1.5 overflow-x-auto pb-0.5 ${hiddenScrollBars}`}
      onDragOver={allowDrop}
      onDrop={(e) => {
        allowDrop(e);
        ops.addReferenceToPrompt(e.dataTransfer.getData('text/plain'));
      }}
    >
      {Array.from({ length: count }, (_, i) => {
        const layer = layers[i];
        return (
          <div
            key={layer?.id ?? `prompt_card_${i}`}
            data-testid="storyboard-prompt-reference-card"
            title={layer ? layer.name : '引用图卡槽'}
            className="relative h-12 w-12 shrink-0 overflow-hidden rounded-lg border"
            style={{ background: cardLook, borderColor: cardBorder }}
          >
            {layer ? (
              <>
                {layer.dataUrl ? (
                  <img src={layer.dataUrl} alt={layer.name} className="h-full w-full object-cover" draggable={false} />
                ) : (
                  <div className="flex h-full w-full items-center justify-center p-0.5 text-center text-[9px] leading-tight">{layer.name}</div>
                )}
                <button
                  type="button"
                  aria-label={`移除引用 ${layer.name}`}
                  className="absolute top-0.5 right-0.5 flex h-4 w-4 items-center justify-center rounded-full bg-black/60 text-white"
                  onClick={() => ops.removeReferenceFromPrompt(layer.id)}
                >
                  <X size={10} />
                </button>
              </>
            ) : (
              <div className="flex h-full w-full items-center justify-center opacity-40">
                <ImageIcon size={14} />
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}

/** The generation prompt, its reference cards, model choice and generate button (right panel, last). */
export function GenerationSection() {
  const { s, ops, view, host } = useStoryboard<Ops>();
  const light = host.isLight;
  const field = light ? 'rgba(0,0,0,0.04)' : 'rgba(255,255,255,0.06)';
  const fieldBorder = light ? 'rgba(0,0,0,0.1)' : 'rgba(255,255,255,0.1)';
  const options = view.generationModelOptions.length ? view.generationModelOptions : view.activeGenerationModel ? [view.activeGenerationModel] : [];
  const pending = s.boardGenerationStatus === 'pending';
  return (
    <section className="flex flex-col gap-2 border-t p-3" style={{ borderColor: fieldBorder }} data-testid="storyboard-generation-section">
      <h3 className="text-sm font-semibold">提示词</h3>
      <PromptReferenceCards />
      <textarea
        data-testid="storyboard-generation-prompt"
        className="h-24 w-full resize-none rounded-lg border p-2 text-xs leading-relaxed outline-none"
        style={{ background: field, borderColor: fieldBorder }}
        placeholder="写生成提示词..."
        value={s.generationPrompt}
        onChange={(e) => s.setGenerationPrompt(e.target.value)}
      />
      <div className="flex items-center gap-1.5">
        <div className="relative min-w-0 flex-1">
          {/* Drawn by the page, not the toolkit: a native list would keep its own white field under the panel's text colour. */}
          <select
            data-testid="storyboard-generation-model"
            aria-label="生成模型"
            className="h-8 w-full appearance-none rounded-lg border pr-7 pl-2 text-xs outline-none"
            style={{ background: light ? '#ffffff' : '#262626', borderColor: fieldBorder, color: light ? '#333333' : '#e5e5e5', colorScheme: light ? 'light' : 'dark' }}
            value={view.activeGenerationModel?.id ?? s.generationModelId}
            onChange={(e) => s.setGenerationModelId(e.target.value)}
          >
            {options.map((model) => (
              <option key={model.id} value={model.id} style={{ background: light ? '#ffffff' : '#262626', color: light ? '#333333' : '#e5e5e5' }}>
                {model.name}
              </option>
            ))}
          </select>
          <ChevronDown size={14} className="pointer-events-none absolute top-1/2 right-2 -translate-y-1/2 opacity-70" />
        </div>
        <button
          type="button"
          data-testid="storyboard-generate"
          title="生成到当前画板第一层"
          disabled={pending}
          className="flex h-8 shrink-0 items-center gap-1 rounded-lg px-3 text-xs font-semibold disabled:opacity-60"
          style={{ background: host.theme.chosen, color: host.theme.chosenText }}
          onClick={() => void ops.generateBoardImage()}
        >
          {pending ? <Loader2 size={14} className="animate-spin" /> : <Sparkles size={14} />}
          生成
        </button>
      </div>
    </section>
  );
}

/** The prompt reference names and the held reference layer, over the drawing canvas. */
export function SurfaceReferenceLayers() {
  const { s, view } = useStoryboard<Ops>();
  if (s.isPreviewPlaying) return null;
  const tags = view.visiblePromptReferenceLayers.slice(0, 4);
  const held = view.heldReferenceLayer;
  return (
    <>
      {tags.length > 0 && (
        <div data-testid="storyboard-reference-tags" className="pointer-events-none absolute bottom-6 left-6 flex max-w-[42%] flex-wrap gap-2" style={{ zIndex: 20 }}>
          {tags.map((layer) => (
            <span key={layer.id} className="rounded-full border px-3 py-1 text-[18px] font-semibold text-white" style={{ background: 'rgba(0,0,0,0.55)', borderColor: 'rgba(159,122,46,0.8)' }}>
              {layer.name}
            </span>
          ))}
        </div>
      )}
      {held && (
        <img
          data-testid="storyboard-held-reference"
          src={held.dataUrl}
          alt={held.name}
          className="pointer-events-none absolute inset-0 h-full w-full object-contain"
          style={{ opacity: 0.92, zIndex: 20 }}
          draggable={false}
        />
      )}
    </>
  );
}

