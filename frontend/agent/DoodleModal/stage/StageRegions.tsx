// The selection tools of the top toolbar: lasso, fill selection, move selection and pan.
import { Hand, Lasso, MousePointer2, PaintBucket } from 'lucide-react';
import type { ReactNode } from 'react';
import { ControlGroup, ToolButton } from '../frame/controls';
import { useStoryboard } from '../frame/scope';
import { lassoTools } from './lassoGeometry';
import type { StageOps } from './useCanvasStage';

type Ops = StageOps;

const square = (disabled: boolean) => ({ width: 36, height: 36, padding: 0, ...(disabled ? { opacity: 0.35, cursor: 'not-allowed' } : null) });

function SquareButton(p: { title: string; chosen: boolean; disabled?: boolean; testId: string; onClick: () => void; children: ReactNode }) {
  return (
    <ToolButton title={p.title} data-testid={p.testId} chosen={p.chosen} disabled={p.disabled} style={square(Boolean(p.disabled))} onClick={p.onClick}>
      {p.children}
    </ToolButton>
  );
}

export function SelectionToolGroup() {
  const { s, ops } = useStoryboard<Ops>();
  const tool = s.activeTool;
  const none = !ops.hasLassoSelection();
  return (
    <ControlGroup testId="storyboard-selection-tools">
      {lassoTools.map((t) => (
        <SquareButton key={t.id} title={t.label} testId={`storyboard-tool-${t.id}`} chosen={tool === t.id} onClick={() => s.setActiveTool(t.id)}>
          <Lasso size={17} />
        </SquareButton>
      ))}
      <SquareButton title="填充选区" testId="storyboard-fill-selection" chosen={false} disabled={none} onClick={ops.fillSelection}>
        <PaintBucket size={17} />
      </SquareButton>
      <SquareButton title="移动选区" testId="storyboard-move-selection" chosen={tool === 'select'} disabled={none} onClick={() => s.setActiveTool('select')}>
        <MousePointer2 size={17} />
      </SquareButton>
      <SquareButton title="拖动" testId="storyboard-tool-pan" chosen={tool === 'pan'} onClick={() => s.setActiveTool('pan')}>
        <Hand size={17} />
      </SquareButton>
    </ControlGroup>
  );
}
