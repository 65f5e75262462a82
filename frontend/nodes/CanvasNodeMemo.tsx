// STAND-IN: minimal node body behind the `CanvasNodeMemo` seam. The node view task
// replaces the body (prompt bar, players, editors) and keeps these props and the
// press, move and handle behaviour.
import { memo, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { countNodeRender } from '../core/renderStats';
import type { CanvasNodeRecord } from '../core/records';
import type { SizeConfig } from '../core/sizeConfig';
import type { NodeApi } from '../core/nodeApi';
import { nodeKindOf } from '../core/nodeKinds';
import type { PromptPreset } from '../shell/presets/promptPresets';
import type { ModelConfig, ProjectModelSelection } from '../generation/modelCatalog';
import { MediaBody } from './kinds';

// The node reads the same derived sizes the interface settings produce.
export type NodeSizeConfig = SizeConfig;

// The derived-media handlers travel in this record, so a change of any of them
// (still frames and clips among them) redraws the node; the workspace keeps them stable.
export type CanvasNodeCallbacks = NodeApi;

export interface CanvasNodeMemoProps {
  node: CanvasNodeRecord;
  isDoodle: boolean;
  currentProjectId: string;
  isSelected: boolean;
  selectedCount: number;
  scale: number;
  canvasTheme: 'dark' | 'light';
  isGroupNodeLocked: boolean;
  isNoteActive: boolean;
  noteControlsVisible: boolean;
  sizeConfig: NodeSizeConfig;
  /** The whole model list, the project's selection and the global endpoint (always empty). */
  models?: readonly ModelConfig[];
  projectModelPreferences?: ProjectModelSelection;
  globalApiEndpoint?: string;
  callbacks: CanvasNodeCallbacks;
  promptPresets?: readonly PromptPreset[];
}

const doublePressMs = 400;
const doublePressPx = 10;
const dragThresholdPx = 3;


/** The preset button of the prompt bar: appends a preset to the prompt, or opens the manager. */
function PresetPicker({ node, presets, isLight, callbacks }: { node: CanvasNodeRecord; presets: readonly PromptPreset[]; isLight: boolean; callbacks: CanvasNodeCallbacks }) {
  const [open, setOpen] = useState(false);
  const row = `block w-full rounded-lg px-2.5 py-1.5 text-left ${isLight ? 'hover:bg-black/5' : 'hover:bg-white/8'}`;
  return (
    <div data-prompt-bar="" data-node-interaction="" className="absolute left-0 flex flex-col items-start gap-1" style={{ top: 'calc(100% + 8px)' }}>
      <button type="button" data-testid="prompt-preset-button" className={`rounded-full border px-3 py-1 text-xs ${isLight ? 'border-black/10 bg-white' : 'border-white/10 bg-neutral-800'}`} onClick={() => setOpen((v) => !v)}>
        预设
      </button>
      {open ? (
        <div data-testid="prompt-preset-list" className={`w-[340px] rounded-xl border p-1 shadow-xl ${isLight ? 'border-black/10 bg-white' : 'border-white/10 bg-neutral-900'}`}>
          {presets.map((preset) => (
            <button
              key={preset.id}
              type="button"
              className={row}
              onClick={() => {
                callbacks.onUpdateNode(node.id, { promptText: `${node.promptText ?? ''}${preset.content}` });
                setOpen(false);
              }}
            >
              <div className="truncate text-xs font-medium">{preset.name}</div>
              <div className="truncate text-[10px] opacity-60">{preset.content}</div>
            </button>
          ))}
          <button
            type="button"
            className={`${row} text-xs`}
            onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              setOpen(false);
              callbacks.onOpenPresetManager?.({ x: r.left, y: r.top, width: r.width, height: r.height });
            }}
          >
            预设管理
          </button>
        </div>
      ) : null}
    </div>
  );
}

function CanvasNodeView(props: CanvasNodeMemoProps) {
  const { node, isSelected, selectedCount, scale, isGroupNodeLocked, sizeConfig, callbacks, canvasTheme } = props;
  const mounted = useRef(false);
  countNodeRender(node.id, !mounted.current);
  useEffect(() => {
    mounted.current = true;
  }, []);
  const lastPress = useRef<{ t: number; x: number; y: number } | null>(null);
  const [isEditing, setIsEditing] = useState(false);
  const latest = useRef(props);
  latest.current = props;

  const kind = nodeKindOf(node.type);
  const size = kind ? kind.defaultSize(sizeConfig) : { width: sizeConfig.nodeWidth, height: sizeConfig.nodeHeight };
  const width = node.width || size.width;
  const height = node.height || size.height;
  const isLight = canvasTheme === 'light';
  const Body = kind?.Body ?? MediaBody;

  const onMouseDown = (event: ReactMouseEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    const now = Date.now();
    const prev = lastPress.current;
    const plain = !event.shiftKey && !event.ctrlKey && !event.metaKey && !event.altKey;
    const isDouble =
      plain && !!prev && now - prev.t <= doublePressMs &&
      Math.abs(event.clientX - prev.x) < doublePressPx && Math.abs(event.clientY - prev.y) < doublePressPx;
    lastPress.current = { t: now, x: event.clientX, y: event.clientY };
    const { node: n } = latest.current;
    if (isGroupNodeLocked && n.groupId) {
      if (isDouble) {
        event.stopPropagation();
        callbacks.onEnterGroupEdit(n.groupId);
      }
      return;
    }
    const target = event.target as HTMLElement;
    if (isDouble && nodeKindOf(n.type)?.capabilities.editsTextInPlace && !isEditing) {
      // Keep the press from moving focus away from the field it opens.
      event.preventDefault();
      event.stopPropagation();
      callbacks.onSelect(n.id, event);
      setIsEditing(true);
      return;
    }
    if (target.closest('textarea, input, button, [data-dropdown], [data-node-interaction], [data-resize-handle], [data-close-btn]')) {
      event.stopPropagation();
      return;
    }
    if (!event.altKey) callbacks.onSelect(n.id, event);
    const inUnlockedGroup = !!n.groupId && !isGroupNodeLocked;
    if (isSelected && selectedCount > 1 && !event.altKey && !inUnlockedGroup) return;
    event.stopPropagation();
    event.preventDefault();
    startDrag(event.nativeEvent, n, event.altKey, event.ctrlKey || event.metaKey);
  };

  const startDrag = (press: MouseEvent, start: CanvasNodeRecord, alt: boolean, withEdges: boolean) => {
    let movedId: string | null = null;
    let frame = 0;
    let last = press;
    const flush = () => {
      frame = 0;
      if (!movedId) return;
      const s = latest.current.scale;
      callbacks.onUpdatePosition(movedId, start.x + (last.clientX - press.clientX) / s, start.y + (last.clientY - press.clientY) / s);
    };
    const move = (e: MouseEvent) => {
      last = e;
      if (!movedId) {
        if (Math.abs(e.clientX - press.clientX) < dragThresholdPx && Math.abs(e.clientY - press.clientY) < dragThresholdPx) return;
        if (alt) movedId = callbacks.onDuplicateForDrag(start.id, withEdges) ?? null;
        else {
          callbacks.onBeforeMove();
          movedId = start.id;
        }
        if (!movedId) return;
      }
      if (!frame) frame = requestAnimationFrame(flush);
    };
    const end = () => {
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', end);
      window.removeEventListener('blur', end);
      if (frame) {
        cancelAnimationFrame(frame);
        flush();
      }
      callbacks.onMoveEnd(movedId ?? start.id);
    };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', end);
    window.addEventListener('blur', end);
  };

  const handleDown = (side: 'left' | 'right') => (event: ReactMouseEvent) => {
    if (event.button !== 0) return;
    event.stopPropagation();
    event.preventDefault();
    const { node: n } = latest.current;
    callbacks.onConnectStart(n.id, side, side === 'left' ? n.x - width / 2 : n.x + width / 2, n.y);
  };
  const handleUp = (side: 'left' | 'right') => () => callbacks.onConnectEnd(latest.current.node.id, side);

  const ball = sizeConfig.magneticBallSize;
  const handleStyle = (side: 'left' | 'right') => ({
    width: ball,
    height: ball,
    top: height / 2 - ball / 2,
    [side]: -ball / 2,
  });

  return (
    <div
      data-testid="canvas-node"
      data-node-id={node.id}
      data-node-type={node.type}
      onMouseDown={onMouseDown}
      className={`absolute select-none border shadow-lg ${isLight ? 'bg-white text-neutral-900' : 'bg-neutral-900 text-neutral-100'} ${
        isSelected ? 'border-amber-400' : isLight ? 'border-black/10' : 'border-white/10'
      }`}
      style={{
        left: node.x - width / 2,
        top: node.y - height / 2,
        width,
        height,
        zIndex: isSelected ? 40 : 10,
        borderRadius: sizeConfig.nodeBorderRadius,
        pointerEvents: 'auto',
      }}
    >
      <div className="pointer-events-none absolute -top-6 left-1 max-w-full truncate text-xs opacity-70">{node.name}</div>
      <div className="h-full w-full overflow-hidden" style={{ borderRadius: sizeConfig.nodeBorderRadius }}>
        <Body node={node} isSelected={isSelected} isDoodle={props.isDoodle} api={callbacks} isEditing={isEditing} setIsEditing={setIsEditing} fontSize={sizeConfig.fontSize} currentProjectId={props.currentProjectId} isLight={isLight} />
      </div>
      {isSelected && selectedCount === 1 && kind?.capabilities.promptBar && kind.kind === node.type && props.promptPresets ? (
        <PresetPicker node={node} presets={props.promptPresets} isLight={isLight} callbacks={callbacks} />
      ) : null}
      {(['left', 'right'] as const).map((side) => (
        <button
          key={side}
          type="button"
          title={side === 'left' ? '节点左侧连接点' : '节点右侧连接点'}
          data-testid={`canvas-node-handle-${side}`}
          className="absolute rounded-full border-2 border-neutral-400 bg-neutral-700"
          style={handleStyle(side)}
          onMouseDown={handleDown(side)}
          onMouseUp={handleUp(side)}
        />
      ))}
    </div>
  );
}

function sameSizeConfig(a: NodeSizeConfig, b: NodeSizeConfig): boolean {
  if (a === b) return true;
  for (const k of Object.keys(a) as (keyof NodeSizeConfig)[]) if (a[k] !== b[k]) return false;
  return true;
}

/** Re-renders only when the node record or a compared prop changes. The graph
 * lists reach the node through `callbacks.getAllNodes`, so a change elsewhere in
 * the graph does not redraw every node. */
export const CanvasNodeMemo = memo(CanvasNodeView, (a, b) =>
  a.node === b.node &&
  a.isDoodle === b.isDoodle &&
  a.currentProjectId === b.currentProjectId &&
  a.isSelected === b.isSelected &&
  a.selectedCount === b.selectedCount &&
  a.scale === b.scale &&
  a.canvasTheme === b.canvasTheme &&
  a.isGroupNodeLocked === b.isGroupNodeLocked &&
  a.isNoteActive === b.isNoteActive &&
  a.noteControlsVisible === b.noteControlsVisible &&
  a.callbacks === b.callbacks &&
  a.promptPresets === b.promptPresets &&
  a.models === b.models &&
  a.projectModelPreferences === b.projectModelPreferences &&
  a.globalApiEndpoint === b.globalApiEndpoint &&
  sameSizeConfig(a.sizeConfig, b.sizeConfig),
);

export default CanvasNodeMemo;
