// The drawing rail on the left: tools, opacity, undo and redo, clearing and saving the layer, colours.
import { ChevronLeft, ChevronRight, Eraser, Hand, MousePointer2, Paintbrush, Palette, Redo2, Save, Square, Undo2, Eraser as ClearIcon } from 'lucide-react';
import type { ReactNode } from 'react';
import { useRecord, useSelected } from '../store';
import { mediaDrawColors } from '../strokes';
import { stop, type PartProps } from '../viewProps';

function RailButton({ title, active, onClick, children }: { title: string; active?: boolean; onClick: () => unknown; children: ReactNode }) {
  return (
    <button type="button" title={title} aria-label={title} aria-pressed={active ? true : undefined} className={`flex h-9 w-9 items-center justify-center rounded-xl ${active ? 'bg-white/20 text-white' : 'hover:bg-white/10'}`} onClick={() => void onClick()}>
      {children}
    </button>
  );
}

export function LeftRail({ wb }: PartProps) {
  const d = useRecord(wb.store.tools);
  const shown = useSelected(wb.store.chrome, (c) => c.mediaLeftBarVisible);
  const { drawing, layers, session } = wb;
  const setTools = (draw: boolean, box: boolean, eraser: boolean, rect: boolean) =>
    drawing.setTools({ isDrawMode: draw, isBoxSelectTool: box, isEraserTool: eraser, isRectTool: rect, isMediaColorMenuOpen: false });
  const setColor = (color: string) => drawing.setTools({ drawColor: color, isDrawMode: true, isBoxSelectTool: false, isEraserTool: false, isRectTool: false });
  const sep = <div className="my-1 h-px w-7 bg-white/10" />;
  return (
    <div className="absolute left-0 top-1/2 flex -translate-y-1/2 items-center" style={{ zIndex: 30 }} onClick={stop} data-media-control="">
      {shown ? (
        <div data-testid="media-workbench-left-rail" className="ml-3 flex flex-col items-center gap-1 rounded-2xl border border-white/10 py-2 text-[#dedee5]" style={{ width: 50, background: 'rgba(43,43,48,0.92)' }}>
          <RailButton title="选择 / 框选" active={d.isBoxSelectTool} onClick={() => setTools(true, true, false, false)}><MousePointer2 size={16} /></RailButton>
          <RailButton title="画笔" active={d.isDrawMode && !d.isEraserTool && !d.isBoxSelectTool} onClick={() => setTools(true, false, false, false)}><Paintbrush size={16} /></RailButton>
          <RailButton title="拖动画面" active={!d.isDrawMode} onClick={() => setTools(false, false, false, false)}><Hand size={16} /></RailButton>
          {sep}
          <div className="flex flex-col items-center gap-1 py-1 text-[10px]">
            <input
              type="range"
              aria-label="不透明度"
              min={10}
              max={100}
              value={Math.round(d.drawOpacity * 100)}
              style={{ writingMode: 'vertical-lr', direction: 'rtl', height: 72, width: 16 }}
              onChange={(e) => drawing.setTools({ drawOpacity: Math.max(10, Number(e.target.value)) / 100 })}
            />
            <span>{Math.round(d.drawOpacity * 100)}%</span>
          </div>
          {sep}
          <RailButton title="擦除" active={d.isEraserTool} onClick={() => setTools(true, false, true, false)}><Eraser size={16} /></RailButton>
          <RailButton title="画矩形框" active={d.isRectTool} onClick={() => setTools(true, false, false, true)}><Square size={16} /></RailButton>
          {sep}
          <RailButton title="撤销" onClick={drawing.undo}><Undo2 size={16} /></RailButton>
          <RailButton title="重做" onClick={drawing.redo}><Redo2 size={16} /></RailButton>
          <RailButton title="清空当前图层" onClick={layers.clearActive}><ClearIcon size={16} className="opacity-70" /></RailButton>
          <RailButton title="保存当前图层" onClick={session.saveLayer}><Save size={16} /></RailButton>
          <div className="relative">
            <RailButton title="颜色" active={d.isMediaColorMenuOpen} onClick={() => drawing.setTools({ isMediaColorMenuOpen: !d.isMediaColorMenuOpen })}>
              <Palette size={16} />
            </RailButton>
            <span className="pointer-events-none absolute bottom-1 right-1 h-2 w-2 rounded-full border border-white/60" style={{ background: d.drawColor }} />
            {d.isMediaColorMenuOpen ? (
              <div className="absolute left-12 top-0 flex flex-col gap-2 rounded-xl border border-white/10 p-2 text-[11px]" style={{ background: 'rgba(31,31,34,0.96)', width: 132 }}>
                <label className="flex items-center justify-between gap-2">
                  自定义
                  <input type="color" value={d.drawColor} onChange={(e) => setColor(e.target.value)} />
                </label>
                <div className="grid grid-cols-3 gap-2">
                  {mediaDrawColors.map((color) => (
                    <button
                      key={color}
                      type="button"
                      title="颜色"
                      className="rounded-full border border-white/40"
                      style={{ background: color, width: color === d.drawColor ? 26 : 20, height: color === d.drawColor ? 26 : 20 }}
                      onClick={() => {
                        setColor(color);
                        drawing.setTools({ isMediaColorMenuOpen: false });
                      }}
                    />
                  ))}
                </div>
              </div>
            ) : null}
          </div>
        </div>
      ) : null}
      <button
        type="button"
        title={shown ? '隐藏左侧工具' : '显示左侧工具'}
        aria-label={shown ? '隐藏左侧工具' : '显示左侧工具'}
        className="ml-1 flex h-12 w-4 items-center justify-center rounded-r-lg bg-white/10 text-white/70"
        onClick={() => wb.store.chrome.set({ mediaLeftBarVisible: !shown })}
      >
        {shown ? <ChevronLeft size={12} /> : <ChevronRight size={12} />}
      </button>
    </div>
  );
}
