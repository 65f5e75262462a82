// STAND-IN for the drawing toolbar and the drawing canvas; the drawing canvas task replaces
// them with the real controls (canvas size, brush presets, eraser, size and opacity, colour,
// guides, zoom, fit view, undo, redo, clear), same component names.
import { Brush, Eraser, Redo2, Trash2, Undo2 } from 'lucide-react';
import { useStoryboard } from '../frame/scope';
import { ControlGroup, ToolButton } from '../frame/controls';

/** Top bar groups 1 to 9, without save and close (which the frame adds last). */
export function DrawingToolbar() {
  const { s, ops, host } = useStoryboard();
  return (
    <>
      <ControlGroup>
        <ToolButton title="画笔 · 默认" chosen={s.activeTool === 'brush'} onClick={() => ops.selectBrushPreset(s.brushPresetId)}>
          <Brush size={16} />
        </ToolButton>
        <ToolButton title="橡皮" chosen={s.activeTool === 'eraser'} onClick={ops.selectEraser}>
          <Eraser size={16} />
        </ToolButton>
      </ControlGroup>
      <ControlGroup>
        <ToolButton title={host.t('undoTip')} onClick={ops.undoCanvas}>
          <Undo2 size={16} />
        </ToolButton>
        <ToolButton title={host.t('redo')} onClick={ops.redoCanvas}>
          <Redo2 size={16} />
        </ToolButton>
        <ToolButton title="清空当前画面" onClick={ops.clearCanvas}>
          <Trash2 size={16} />
        </ToolButton>
      </ControlGroup>
    </>
  );
}

/** The drawing canvas of the active board, filling the board surface. */
export function DrawingCanvas() {
  const { s } = useStoryboard();
  return (
    <canvas
      ref={(el) => {
        s.canvasRef.current = el;
      }}
      data-testid="storyboard-canvas"
      width={s.canvasSize.w}
      height={s.canvasSize.h}
      className="absolute inset-0 h-full w-full"
    />
  );
}
