// STAND-IN for the footer's playback group, board strip and duration group, and for the
// onion skins and the preview image on the board surface; the boards task replaces them,
// same component names.
import { Plus } from 'lucide-react';
import { ControlGroup, ToolButton } from '../frame/controls';
import { useStoryboard } from '../frame/scope';

export function PlaybackGroup() {
  return <ControlGroup testId="storyboard-playback-group">{null}</ControlGroup>;
}

export function BoardStrip() {
  const { s, ops, host } = useStoryboard();
  return (
    <div
      ref={(el) => {
        s.boardStripRef.current = el;
      }}
      className="flex min-w-0 flex-1 items-center gap-2 overflow-x-auto"
    >
      {s.boards.map((b, i) => (
        <button
          key={b.id}
          type="button"
          data-testid="storyboard-board-card"
          title={b.name}
          onClick={() => ops.switchBoard(b.id)}
          className="h-12 shrink-0 overflow-hidden rounded-md border-2 bg-white"
          style={{ aspectRatio: `${s.canvasSize.w} / ${s.canvasSize.h}`, borderColor: b.id === s.activeBoardId ? host.theme.chosen : 'transparent' }}
        >
          <img src={b.bitmapDataUrl} alt={`${i + 1}`} className="h-full w-full object-contain" draggable={false} />
        </button>
      ))}
    </div>
  );
}

export function DurationGroup() {
  const { ops } = useStoryboard();
  return (
    <ControlGroup>
      <ToolButton title="新增画板" onClick={ops.addBoard}>
        <Plus size={16} />
      </ToolButton>
    </ControlGroup>
  );
}

/** Onion skins and the playback preview image, over the drawing canvas. */
export function BoardSurfaceBoardLayers() {
  return null;
}
