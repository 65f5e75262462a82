// The layers panel on the right: the node's media and its layers, picked, dragged, hidden and deleted.
import { ChevronLeft, ChevronRight, Eye, EyeOff, Film, Plus, Trash2 } from 'lucide-react';
import { useLayerPictureUrls } from '../../media/layerPictures';
import { useRecord, useSelected } from '../store';
import { modeOf, stop, type PartProps } from '../viewProps';

export function LayersPanel({ wb, frame }: PartProps) {
  const { drawLayers, activeLayerId, order } = useRecord(wb.store.layers);
  const shown = useSelected(wb.store.chrome, (c) => c.mediaRightBarVisible);
  const { layers } = wb;
  const mode = modeOf(frame);
  const src = frame.media?.effectiveMediaSrc || '';
  const byId = new Map(drawLayers.map((l) => [l.id, l]));
  const entries = order.filter((id) => id === 'base' || byId.has(id));
  const tiles = useLayerPictureUrls(frame.currentProjectId, entries.map((id) => byId.get(id)?.dataUrl ?? ''));
  return (
    <div className="absolute right-0 top-1/2 flex -translate-y-1/2 items-center" style={{ zIndex: 30 }} onClick={stop} data-media-control="">
      {shown ? (
        <div data-testid="media-workbench-layers" className="mr-1 flex flex-col items-center gap-1.5 rounded-2xl border border-white/10 py-2 text-[#dedee5]" style={{ width: 58, background: 'rgba(43,43,48,0.92)' }}>
          <button type="button" title="新建图层" aria-label="新建图层" className="flex h-8 w-8 items-center justify-center rounded-lg hover:bg-white/10" onClick={() => void layers.create()}>
            <Plus size={16} />
          </button>
          <span className="text-[10px] opacity-70">图层</span>
          <div className="settings-scroll-area flex flex-col items-center gap-1.5 overflow-y-auto" style={{ maxHeight: 'min(486px, 70vh)' }}>
            {entries.map((id, index) => {
              const layer = byId.get(id);
              const active = id === 'base' ? !activeLayerId : activeLayerId === id;
              return (
                <div
                  key={id}
                  role="button"
                  tabIndex={0}
                  data-layer-tile={id}
                  title={layer ? layer.name : '原始素材'}
                  draggable={!!layer}
                  className={`relative flex h-10 w-10 flex-none items-center justify-center overflow-hidden rounded-lg border text-[9px] ${active ? 'border-white ring-1 ring-white' : 'border-white/15'} ${id === 'base' ? (mode === 'image' ? 'bg-white' : 'bg-[#111]') : 'bg-black/30'}`}
                  onDragStart={() => {
                    layers.dragged.current = id;
                  }}
                  onDragOver={(e) => e.preventDefault()}
                  onDrop={(e) => {
                    e.preventDefault();
                    void layers.move(id);
                  }}
                  onClick={() => void layers.pickTile(id, wb.view.reset)}
                >
                  {id === 'base' ? (
                    mode === 'image' && src ? <img src={src} alt="" className="h-full w-full object-contain" draggable={false} /> : <Film size={16} className="text-white/70" />
                  ) : layer?.dataUrl && tiles[index] ? (
                    <img src={tiles[index]} alt="" className="h-full w-full object-contain" draggable={false} style={{ opacity: layer.visible ? 1 : 0.45 }} />
                  ) : (
                    <span className="truncate px-0.5" style={{ opacity: layer?.visible ? 1 : 0.45 }}>{layer?.name}</span>
                  )}
                  {layer ? (
                    <button
                      type="button"
                      title={layer.visible ? '隐藏图层' : '显示图层'}
                      aria-label={layer.visible ? '隐藏图层' : '显示图层'}
                      className="absolute bottom-0 right-0 rounded-tl bg-black/60 p-px"
                      onClick={(e) => {
                        e.stopPropagation();
                        void layers.toggleVisible(id);
                      }}
                    >
                      {layer.visible ? <Eye size={9} /> : <EyeOff size={9} />}
                    </button>
                  ) : null}
                </div>
              );
            })}
          </div>
          <button
            type="button"
            title="删除当前图层，也可以把图层拖到这里删除"
            aria-label="删除当前图层"
            className="flex h-8 w-8 items-center justify-center rounded-lg hover:bg-white/10"
            onClick={() => {
              if (activeLayerId) void layers.remove(activeLayerId);
            }}
            onDragOver={(e) => e.preventDefault()}
            onDrop={(e) => {
              e.preventDefault();
              const id = layers.dragged.current;
              layers.dragged.current = null;
              if (id) void layers.remove(id);
            }}
          >
            <Trash2 size={15} />
          </button>
        </div>
      ) : null}
      <button
        type="button"
        data-testid="media-workbench-right-toggle"
        title={shown ? '隐藏右侧图层' : '显示右侧图层'}
        aria-label={shown ? '隐藏右侧图层' : '显示右侧图层'}
        className="mr-1 flex h-12 w-4 items-center justify-center rounded-l-lg bg-white/10 text-white/70"
        onClick={() => wb.store.chrome.set({ mediaRightBarVisible: !shown })}
      >
        {shown ? <ChevronRight size={12} /> : <ChevronLeft size={12} />}
      </button>
    </div>
  );
}
