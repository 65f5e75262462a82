// The drawing canvas's share of the board: the top toolbar (canvas size, brush presets,
// eraser, size and opacity, colour, the selection tools, guides, zoom, fit, undo, redo,
// clear) and the working canvas itself.
import { Brush, Eraser, Grid3x3, Maximize, Minus, Plus, Proportions, Redo2, Trash2, Undo2 } from 'lucide-react';
import { useRef, type CSSProperties, type ReactNode } from 'react';
import { ControlGroup, ToolButton } from '../frame/controls';
import { useStoryboard } from '../frame/scope';
import { currentBrushPreset, currentRatio, guideList, thicknessMaximum } from '../frame/view';
import { SelectionToolGroup } from '../stage/StageRegions';
import { canvasSizePresets } from '../frame/presets';
import { colorPalette, colorPaletteColumns, guideFlagOf, sameColor, strokeParamsTitle, togglePopover, zoomReadout } from './drawingRules';
import type { ToolbarPopover as ToolbarPopoverId } from '../frame/state';
import { ToolbarPopover } from './ToolbarPopover';
import type { DrawingOps } from './useDrawingCanvas';

type Ops = DrawingOps;

function usePopover(id: ToolbarPopoverId) {
  const { s } = useStoryboard<Ops>();
  const anchor = useRef<HTMLDivElement>(null);
  return { anchor, open: s.toolbarPopover === id, toggle: () => s.setToolbarPopover((open) => togglePopover(open, id)) };
}

function MenuEntry({ chosen, onClick, children, testId }: { chosen: boolean; onClick: () => void; children: ReactNode; testId?: string }) {
  const { host } = useStoryboard<Ops>();
  return (
    <button
      type="button"
      data-testid={testId}
      aria-pressed={chosen}
      className="flex w-full items-center justify-between gap-3 rounded-lg px-2.5 py-1.5 text-left text-xs"
      style={{ background: chosen ? host.theme.chosen : 'transparent', color: chosen ? host.theme.chosenText : undefined }}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

function CanvasSizeControl() {
  const { s, ops, host } = useStoryboard<Ops>();
  const p = usePopover('size');
  const ratio = currentRatio(s.canvasSize);
  const look = host.theme.popover;
  return (
    <div ref={p.anchor}>
      <ControlGroup>
        <ToolButton title={`画布比例 ${ratio}`} data-testid="storyboard-canvas-size" onClick={p.toggle}>
          <Proportions size={16} />
          <span className="ml-1 tabular-nums">{ratio}</span>
        </ToolButton>
      </ControlGroup>
      {p.open && (
        <ToolbarPopover anchor={p.anchor} width={180} height={320} testId="storyboard-size-popover" style={{ background: look.background, borderColor: look.border, color: look.text }}>
          {canvasSizePresets.map((preset) => (
            <MenuEntry key={preset.ratio} chosen={preset.w === s.canvasSize.w && preset.h === s.canvasSize.h} onClick={() => ops.changeCanvasSize({ w: preset.w, h: preset.h })}>
              <b>{preset.ratio}</b>
              <small className="opacity-70">{preset.label}</small>
            </MenuEntry>
          ))}
        </ToolbarPopover>
      )}
    </div>
  );
}

function BrushControls() {
  const { s, ops, host } = useStoryboard<Ops>();
  const p = usePopover('brush');
  const preset = currentBrushPreset(s.brushPresetList, s.brushPresetId);
  const look = host.theme.popover;
  return (
    <>
      <div ref={p.anchor}>
        <ControlGroup>
          <ToolButton
            title={`画笔 · ${preset.label}`}
            data-testid="storyboard-brush"
            chosen={s.activeTool === 'brush'}
            onClick={() => {
              ops.chooseBrushTool();
              p.toggle();
            }}
          >
            <Brush size={16} />
          </ToolButton>
        </ControlGroup>
        {p.open && (
          <ToolbarPopover anchor={p.anchor} width={170} height={220} testId="storyboard-brush-popover" style={{ background: look.background, borderColor: look.border, color: look.text }}>
            {s.brushPresetList.map((entry) => (
              <MenuEntry key={entry.id} chosen={entry.id === preset.id} onClick={() => ops.selectBrushPreset(entry.id)}>
                <b>{entry.label}</b>
                <small className="tabular-nums opacity-70">{entry.size}px</small>
              </MenuEntry>
            ))}
          </ToolbarPopover>
        )}
      </div>
      <ControlGroup>
        <ToolButton title="橡皮" data-testid="storyboard-eraser" chosen={s.activeTool === 'eraser'} onClick={ops.selectEraser}>
          <Eraser size={16} />
        </ToolButton>
      </ControlGroup>
    </>
  );
}

function Slider(p: { label: string; min: number; max: number; value: number; shown: string; testId: string; onChange: (v: number) => void }) {
  return (
    <label className="flex items-center gap-2 px-1.5 py-1 text-xs">
      <span className="w-10 shrink-0">{p.label}</span>
      <input type="range" data-testid={p.testId} min={p.min} max={p.max} step={1} value={p.value} className="min-w-0 flex-1" onChange={(e) => p.onChange(Number(e.target.value))} />
      <span className="w-10 shrink-0 text-right tabular-nums">{p.shown}</span>
    </label>
  );
}

function StrokeParamsControl() {
  const { s, ops, host } = useStoryboard<Ops>();
  const p = usePopover('params');
  const look = host.theme.popover;
  const percent = Math.round(s.strokeOpacity * 100);
  return (
    <div ref={p.anchor}>
      <ControlGroup>
        <ToolButton title={strokeParamsTitle(s.strokeSize, s.strokeOpacity)} data-testid="storyboard-stroke-params" onClick={p.toggle}>
          <span className="tabular-nums">{s.strokeSize}px</span>
          <span className="ml-1.5 tabular-nums opacity-70">{percent}%</span>
        </ToolButton>
      </ControlGroup>
      {p.open && (
        <ToolbarPopover anchor={p.anchor} width={260} height={96} testId="storyboard-params-popover" style={{ background: look.background, borderColor: look.border, color: look.text }}>
          <Slider
            label={s.activeTool === 'eraser' ? '橡皮' : host.t('thickness')}
            testId="storyboard-size-slider"
            min={1}
            max={thicknessMaximum(s.activeTool)}
            value={s.strokeSize}
            shown={String(s.strokeSize)}
            onChange={ops.changeStrokeSize}
          />
          <Slider label="透明" testId="storyboard-opacity-slider" min={10} max={100} value={percent} shown={`${percent}%`} onChange={(v) => ops.changeStrokeOpacity(v / 100)} />
        </ToolbarPopover>
      )}
    </div>
  );
}

function ColorControl() {
  const { s, ops, host } = useStoryboard<Ops>();
  const p = usePopover('color');
  const look = host.theme.palettePopover;
  const brushing = s.activeTool === 'brush';
  const white = sameColor(s.brushColor, '#ffffff');
  return (
    <div ref={p.anchor}>
      <ControlGroup>
        <ToolButton
          title="自定义颜色"
          data-testid="storyboard-color"
          onClick={() => {
            s.setActiveTool('brush');
            p.toggle();
          }}
        >
          <span
            className="block rounded-full transition-all"
            style={{ width: brushing ? 20 : 14, height: brushing ? 20 : 14, background: s.brushColor, boxShadow: white ? 'inset 0 0 0 1px rgba(0,0,0,0.35)' : undefined }}
          />
        </ToolButton>
      </ControlGroup>
      {p.open && (
        <ToolbarPopover anchor={p.anchor} width={colorPaletteColumns * 23 + 20} height={230} testId="storyboard-color-popover" style={{ background: look.background, borderColor: look.border, color: look.text }}>
          <div className="grid gap-0.5 p-1" style={{ gridTemplateColumns: `repeat(${colorPaletteColumns}, 21px)` }}>
            {colorPalette.map((color) => (
              <button
                key={color}
                type="button"
                title={color}
                aria-pressed={sameColor(color, s.brushColor)}
                className="h-[21px] w-[21px] rounded-[3px]"
                style={{ background: color, boxShadow: sameColor(color, s.brushColor) ? '0 0 0 2px #ffffff' : undefined }}
                onClick={() => ops.pickBrushColor(color)}
              />
            ))}
          </div>
          <div className="flex items-center gap-2 px-1.5 pt-1.5 pb-0.5 text-xs">
            <span className="opacity-70">当前颜色</span>
            <span className="font-mono">{s.brushColor.toUpperCase()}</span>
          </div>
        </ToolbarPopover>
      )}
    </div>
  );
}

function GuidesControl() {
  const { s, host } = useStoryboard<Ops>();
  const p = usePopover('guides');
  const guides = guideList(s);
  const anyOn = guides.some((g) => g.on);
  const look = host.theme.popover;
  const flip = (id: (typeof guides)[number]['id']) => {
    const setters = { showGrid: s.setShowGrid, showCenterLines: s.setShowCenterLines, showThirds: s.setShowThirds };
    setters[guideFlagOf(id)]((on) => !on);
  };
  return (
    <div ref={p.anchor}>
      <ControlGroup>
        <ToolButton title="构图辅助线" data-testid="storyboard-guides" chosen={anyOn} onClick={p.toggle} style={{ position: 'relative' }}>
          <Grid3x3 size={16} />
          {anyOn && <span className="absolute top-1 right-1 h-1.5 w-1.5 rounded-full bg-current" />}
        </ToolButton>
      </ControlGroup>
      {p.open && (
        <ToolbarPopover anchor={p.anchor} width={150} height={130} testId="storyboard-guides-popover" style={{ background: look.background, borderColor: look.border, color: look.text }}>
          {guides.map((g) => (
            <MenuEntry key={g.id} chosen={g.on} onClick={() => flip(g.id)}>
              {g.label}
            </MenuEntry>
          ))}
        </ToolbarPopover>
      )}
    </div>
  );
}

const readout: CSSProperties = { minWidth: 44 };

function ViewAndHistoryControls() {
  const { s, ops, host } = useStoryboard<Ops>();
  return (
    <>
      <ControlGroup testId="storyboard-zoom">
        <ToolButton title="缩小" onClick={() => ops.zoomStep(-1)}>
          <Minus size={16} />
        </ToolButton>
        <span data-testid="storyboard-zoom-readout" className="text-center text-xs tabular-nums" style={{ ...readout, color: host.theme.control }}>
          {zoomReadout(s.boardZoom)}
        </span>
        <ToolButton title="放大" onClick={() => ops.zoomStep(1)}>
          <Plus size={16} />
        </ToolButton>
      </ControlGroup>
      <ControlGroup>
        <ToolButton title="自适应视图" data-testid="storyboard-fit" onClick={ops.fitView}>
          <Maximize size={16} />
        </ToolButton>
        <ToolButton title={host.t('undoTip')} data-testid="storyboard-undo" onClick={ops.undoCanvas}>
          <Undo2 size={16} />
        </ToolButton>
        <ToolButton title={host.t('redo')} data-testid="storyboard-redo" onClick={ops.redoCanvas}>
          <Redo2 size={16} />
        </ToolButton>
        <ToolButton title="清空当前画面" data-testid="storyboard-clear" onClick={ops.clearCanvas}>
          <Trash2 size={16} />
        </ToolButton>
      </ControlGroup>
    </>
  );
}

/** Top bar groups 1 to 9, without save and close (which the frame adds last). */
export function DrawingToolbar() {
  return (
    <>
      <CanvasSizeControl />
      <BrushControls />
      <StrokeParamsControl />
      <ColorControl />
      <SelectionToolGroup />
      <GuidesControl />
      <ViewAndHistoryControls />
    </>
  );
}

/** The working canvas of the active board; its pixel size is set where pictures are drawn on it, never by a render. */
export function DrawingCanvas() {
  const { s } = useStoryboard<Ops>();
  return (
    <canvas
      ref={(el) => {
        s.canvasRef.current = el;
      }}
      data-testid="storyboard-canvas"
      className="pointer-events-none absolute inset-0 h-full w-full"
    />
  );
}
