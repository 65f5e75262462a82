// The note of a node while it is open: the note text above the node, a toolbar of pen,
// rectangle, width, fill, colours, export and clear, and a drawing surface that reaches
// beyond the node's box. Strokes live in note space; each finished stroke is one change.
import { ImagePlus, PenLine, Square, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent, type SyntheticEvent } from 'react';
import type { CanvasNodeRecord } from '../../core/records';
import { remoteReadRefused, renderAnnotatedCopy } from './annotatedCopy';
import {
  arrowHead,
  clampFillPercent,
  clampNotePoint,
  defaultCustomNoteColor,
  defaultNoteColor,
  freehandPath,
  newNoteStrokeId,
  noteRecord,
  notePalette,
  noteSizeRange,
  noteSpaceSize,
  noteSurfaceBounds,
  readNote,
  strokeBox,
  type NodeNote,
  type NoteStroke,
} from './noteModel';

interface NodeNoteLayerProps {
  node: CanvasNodeRecord;
  onChange: (note: NodeNote) => void;
  controlsVisible?: boolean;
  shortcutActive?: boolean;
  mediaKind: 'image' | 'video' | null;
  mediaSrc: string | null;
  getVideoElement?: () => HTMLVideoElement | null;
  onExportImage?: (payload: { content: string; name: string; promptText?: string }) => Promise<unknown> | unknown;
  onExportError?: (message: string) => void;
}

type NoteTool = 'idle' | 'pen' | 'rect';
const stop = (e: SyntheticEvent) => e.stopPropagation();
const isTextField = (t: EventTarget | null) =>
  t instanceof HTMLElement && (t.tagName === 'TEXTAREA' || t.tagName === 'INPUT' || !!t.closest('textarea, input, [contenteditable="true"]'));

function NoteShape({ stroke }: { stroke: NoteStroke }) {
  const common = { stroke: stroke.color, strokeWidth: stroke.size, strokeOpacity: stroke.opacity, vectorEffect: 'non-scaling-stroke' as const };
  if (!stroke.points?.length) return null;
  if (stroke.kind === 'rect' || stroke.kind === 'selection') {
    const b = strokeBox(stroke.points);
    const fill = stroke.filled ? stroke.color : 'none';
    const fillOpacity = stroke.filled ? (stroke.fillOpacity ?? 0.22 * stroke.opacity) : undefined;
    return <rect {...b} {...common} fill={fill} fillOpacity={fillOpacity} strokeDasharray={stroke.kind === 'selection' ? '12 8' : undefined} />;
  }
  if (stroke.kind === 'arrow') {
    const a = stroke.points[0];
    const b = stroke.points[stroke.points.length - 1];
    const [h1, h2] = arrowHead(a, b, Math.max(18, stroke.size * 5));
    return <path d={`M ${a.x} ${a.y} L ${b.x} ${b.y} M ${b.x} ${b.y} L ${h1.x} ${h1.y} M ${b.x} ${b.y} L ${h2.x} ${h2.y}`} {...common} fill="none" strokeLinecap="round" strokeLinejoin="round" />;
  }
  if (stroke.kind === 'text') {
    if (!stroke.text) return null;
    const p = stroke.points[0];
    return (
      <text x={p.x} y={p.y} fontSize={Math.max(22, stroke.size * 8)} fontWeight={600} fill={stroke.color} fillOpacity={stroke.opacity} stroke="rgba(0,0,0,0.55)" strokeWidth={2} paintOrder="stroke" vectorEffect="non-scaling-stroke">
        {stroke.text}
      </text>
    );
  }
  return <path d={freehandPath(stroke.points)} {...common} fill="none" strokeLinecap="round" strokeLinejoin="round" />;
}

export function NodeNoteLayer(props: NodeNoteLayerProps) {
  const { node, controlsVisible = true, shortcutActive = false, mediaKind, mediaSrc, onExportImage } = props;
  const latest = useRef(props);
  latest.current = props;
  const [tool, setTool] = useState<NoteTool>('idle');
  const [color, setColor] = useState(defaultNoteColor);
  const [customColor, setCustomColor] = useState(defaultCustomNoteColor);
  const [size, setSize] = useState(5);
  const [fill, setFill] = useState(false);
  const [fillPercent, setFillPercent] = useState(35);
  const [fillPanelOpen, setFillPanelOpen] = useState(false);
  const [textEditing, setTextEditing] = useState(false);
  const [text, setText] = useState(() => readNote(node.noteData).text);
  const [strokes, setStrokes] = useState<NoteStroke[]>(() => readNote(node.noteData).strokes);
  const [draft, setDraft] = useState<NoteStroke | null>(null);
  const surfaceRef = useRef<SVGSVGElement | null>(null);
  const textRef = useRef<HTMLTextAreaElement | null>(null);
  const pointerRef = useRef<number | null>(null);
  const draftRef = useRef<NoteStroke | null>(null);
  const undoStack = useRef<NoteStroke[][]>([]);
  const strokesRef = useRef(strokes);
  strokesRef.current = strokes;
  const textValue = useRef(text);
  textValue.current = text;

  // The note is read again for another node; while open for the same node its own state holds.
  const loadedFor = useRef(node.id);
  useEffect(() => {
    if (loadedFor.current === node.id) return;
    loadedFor.current = node.id;
    const note = readNote(latest.current.node.noteData);
    setText(note.text);
    setStrokes(note.strokes);
    undoStack.current = [];
  }, [node.id]);
  useEffect(() => {
    if (!controlsVisible) setTool('idle');
  }, [controlsVisible]);

  const commit = useCallback((next: NoteStroke[]) => {
    strokesRef.current = next;
    setStrokes(next);
    latest.current.onChange(noteRecord(textValue.current, next));
  }, []);

  const pointOf = (e: { clientX: number; clientY: number }) => clampNotePoint(e.clientX, e.clientY, surfaceRef.current?.getBoundingClientRect());

  const extend = useCallback((e: PointerEvent | ReactPointerEvent) => {
    const current = draftRef.current;
    if (!current || e.pointerId !== pointerRef.current) return;
    const p = pointOf(e);
    const next = current.kind === 'rect' ? { ...current, points: [current.points[0], p] } : { ...current, points: [...current.points, p] };
    draftRef.current = next;
    setDraft(next);
  }, []);

  const finish = useCallback(
    (pointerId?: number) => {
      const current = draftRef.current;
      if (!current || (pointerId !== undefined && pointerId !== pointerRef.current)) return;
      const id = pointerRef.current;
      pointerRef.current = null;
      draftRef.current = null;
      setDraft(null);
      commit([...strokesRef.current, current]);
      const surface = surfaceRef.current;
      if (surface && id !== null && surface.hasPointerCapture?.(id)) surface.releasePointerCapture(id);
    },
    [commit],
  );

  // Moves and releases of the drawing pointer anywhere on the page; moves keep touch from panning.
  useEffect(() => {
    const move = (e: PointerEvent) => {
      if (e.pointerId !== pointerRef.current) return;
      if (e.cancelable) e.preventDefault();
      extend(e);
    };
    const end = (e: PointerEvent) => finish(e.pointerId);
    window.addEventListener('pointermove', move, { capture: true, passive: false });
    window.addEventListener('pointerup', end, true);
    window.addEventListener('pointercancel', end, true);
    return () => {
      window.removeEventListener('pointermove', move, true);
      window.removeEventListener('pointerup', end, true);
      window.removeEventListener('pointercancel', end, true);
    };
  }, [extend, finish]);

  const undo = useCallback(() => {
    const previous = undoStack.current.pop();
    if (previous) return commit(previous);
    if (strokesRef.current.length) commit(strokesRef.current.slice(0, -1));
  }, [commit]);

  useEffect(() => {
    if (!shortcutActive) return;
    const key = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey || e.key.toLowerCase() !== 'z') return;
      if (isTextField(e.target)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      undo();
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, [shortcutActive, undo]);

  const onSurfaceDown = (e: ReactPointerEvent<SVGSVGElement>) => {
    if (tool === 'idle') return;
    e.preventDefault();
    e.stopPropagation();
    const surface = e.currentTarget;
    surface.focus({ preventScroll: true });
    try {
      surface.setPointerCapture(e.pointerId);
    } catch {
      // A pointer that cannot be captured still draws through the window listeners.
    }
    pointerRef.current = e.pointerId;
    undoStack.current.push(strokesRef.current);
    const stroke: NoteStroke = { id: newNoteStrokeId(), points: [pointOf(e)], color, size, opacity: 1, kind: tool === 'rect' ? 'rect' : 'freehand' };
    if (tool === 'rect') {
      stroke.filled = fill;
      if (fill) stroke.fillOpacity = fillPercent / 100;
    }
    draftRef.current = stroke;
    setDraft(stroke);
  };

  const clear = () => {
    if (!strokesRef.current.length) return;
    undoStack.current.push(strokesRef.current);
    commit([]);
    setTool('idle');
    requestAnimationFrame(() => surfaceRef.current?.focus({ preventScroll: true }));
  };

  const changeText = (value: string) => {
    setText(value);
    textValue.current = value;
    latest.current.onChange(noteRecord(value, strokesRef.current));
  };
  const onTextKey = (e: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    e.stopPropagation();
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      e.currentTarget.blur();
    }
  };

  const canExport = !!mediaKind && !!mediaSrc && !!onExportImage;
  const exportCopy = async () => {
    const p = latest.current;
    if (!p.mediaKind || !p.mediaSrc || !p.onExportImage) return;
    try {
      const box = surfaceRef.current?.getBoundingClientRect();
      const el = surfaceRef.current;
      const content = await renderAnnotatedCopy({
        mediaKind: p.mediaKind,
        mediaSrc: p.mediaSrc,
        videoElement: p.getVideoElement?.() ?? null,
        strokes: strokesRef.current,
        surfaceWidth: el ? el.clientWidth || (box?.width ?? 0) : 0,
        surfaceHeight: el ? el.clientHeight || (box?.height ?? 0) : 0,
      });
      const name = `${p.node.name || (p.mediaKind === 'video' ? '视频节点' : '图片节点')} 标注副本`;
      try {
        await p.onExportImage({ content, name, promptText: p.node.promptText });
      } catch (e) {
        throw e instanceof DOMException && e.name === 'SecurityError' ? new Error(remoteReadRefused) : e;
      }
    } catch (e) {
      p.onExportError?.(e instanceof Error ? e.message : '标注副本导出失败');
    }
  };

  const shown = draft ? [...strokes, draft] : strokes;
  const toolButton = (active: boolean) =>
    `flex h-7 w-7 items-center justify-center rounded-md ${active ? 'bg-white/20 text-white' : 'text-white/75 hover:bg-white/10'} disabled:opacity-35`;
  const exportTitle = mediaKind === 'video' ? '导出当前画面标注副本' : '导出标注副本';

  return (
    <div data-node-note-root="true" data-node-id={node.id} className="pointer-events-none absolute inset-0" style={{ zIndex: 90 }}>
      <svg
        ref={surfaceRef}
        aria-label="节点 Note 绘制区域"
        tabIndex={-1}
        viewBox={`0 0 ${noteSpaceSize} ${noteSpaceSize}`}
        preserveAspectRatio="none"
        data-note-surface="true"
        className="absolute outline-none"
        style={{
          left: `${noteSurfaceBounds.left}%`,
          top: `${noteSurfaceBounds.top}%`,
          width: `${noteSurfaceBounds.width}%`,
          height: `${noteSurfaceBounds.height}%`,
          touchAction: 'none',
          overflow: 'visible',
          pointerEvents: tool === 'idle' ? 'none' : 'auto',
          cursor: tool === 'idle' ? undefined : 'crosshair',
        }}
        onPointerDown={onSurfaceDown}
        onPointerMove={extend}
        onPointerUp={(e) => finish(e.pointerId)}
        onPointerCancel={(e) => finish(e.pointerId)}
        onLostPointerCapture={(e) => finish(e.pointerId)}
        onMouseDown={tool === 'idle' ? undefined : stop}
      >
        {shown.map((s) => (
          <NoteShape key={s.id} stroke={s} />
        ))}
      </svg>
      <textarea
        ref={textRef}
        aria-label="节点备注"
        placeholder="输入这个节点的备注…"
        data-note-text-editing={textEditing ? 'true' : 'false'}
        readOnly={!textEditing}
        value={text}
        className="pointer-events-auto absolute left-0 w-full resize-none rounded-lg px-2 py-1.5 text-[11px] leading-[1.5] text-white outline-none placeholder:text-white/35"
        style={{ height: 64, bottom: 'calc(100% + 10px)', background: 'rgba(21,21,24,0.95)', border: `1px solid rgba(255,255,255,${textEditing ? 0.3 : 0.12})` }}
        onMouseDown={stop}
        onClick={(e) => {
          e.stopPropagation();
          if (textEditing) return;
          setTextEditing(true);
          requestAnimationFrame(() => textRef.current?.focus());
        }}
        onBlur={() => setTextEditing(false)}
        onKeyDown={onTextKey}
        onKeyUp={stop}
        onChange={(e) => changeText(e.target.value)}
      />
      {controlsVisible ? (
        <div
          role="toolbar"
          aria-label="Note 工具栏"
          data-node-note-toolbar="true"
          className="pointer-events-auto absolute left-0 flex w-full flex-col justify-center gap-1 rounded-lg px-1.5 text-white"
          style={{ height: 58, bottom: 'calc(100% + 82px)', background: 'rgba(27,27,31,0.96)' }}
          onMouseDown={stop}
          onClick={stop}
        >
          <div className="flex items-center gap-1">
            <button type="button" title="画笔" aria-label="画笔" aria-pressed={tool === 'pen'} data-note-tool="pen" className={toolButton(tool === 'pen')} onClick={() => setTool((t) => (t === 'pen' ? 'idle' : 'pen'))}>
              <PenLine size={14} aria-hidden />
            </button>
            <button type="button" title="矩形标注" aria-label="矩形标注" aria-pressed={tool === 'rect'} data-note-tool="rect" className={toolButton(tool === 'rect')} onClick={() => setTool((t) => (t === 'rect' ? 'idle' : 'rect'))}>
              <Square size={14} aria-hidden />
            </button>
            <div role="group" title={`标注粗细 ${size}`} className="flex min-w-0 flex-1 items-center gap-1">
              <input
                type="range"
                aria-label="标注粗细"
                min={noteSizeRange.min}
                max={noteSizeRange.max}
                step={1}
                value={size}
                className="min-w-0 flex-1"
                onChange={(e) => setSize(Number(e.target.value))}
              />
              <span className="w-4 text-center text-[10px] tabular-nums">{size}</span>
            </div>
            {tool === 'rect' ? (
              <div className="relative">
                <button
                  type="button"
                  title="矩形填充设置"
                  aria-label="矩形填充设置"
                  aria-pressed={fill}
                  data-testid="note-fill-button"
                  className={toolButton(fillPanelOpen)}
                  onClick={() => setFillPanelOpen((o) => !o)}
                >
                  <span
                    aria-hidden
                    className="block h-3 w-3 rounded-sm border border-white/70"
                    style={fill ? { background: color, opacity: Math.max(0.3, fillPercent / 100) } : undefined}
                  />
                </button>
              </div>
            ) : null}
            <div role="group" aria-label="Note 次级操作" className="flex items-center gap-1">
              <button type="button" title={exportTitle} aria-label="导出标注副本" disabled={!canExport} className={toolButton(false)} onClick={() => void exportCopy()}>
                <ImagePlus size={14} aria-hidden />
              </button>
              <button type="button" title="删除全部绘制标注" aria-label="删除全部绘制标注" disabled={!strokes.length} className={toolButton(false)} onClick={clear}>
                <Trash2 size={14} aria-hidden />
              </button>
            </div>
          </div>
          <div role="group" aria-label="Note 标注颜色" data-node-note-actions="true" className="flex items-center gap-1">
            {notePalette.map((c) => (
              <button
                key={c}
                type="button"
                title={`标注颜色 ${c}`}
                aria-label={`标注颜色 ${c}`}
                aria-pressed={color === c}
                data-note-color={c}
                className={`h-4 w-4 rounded-full ${color === c ? 'ring-2 ring-white' : ''}`}
                style={{ background: c }}
                onClick={() => setColor(c)}
              />
            ))}
            <label
              title="自定义标注颜色"
              className={`relative h-4 w-4 cursor-pointer rounded-full ${color === customColor ? 'ring-2 ring-white' : ''}`}
              style={{ background: 'conic-gradient(#ff3158, #ffd84a, #45d483, #4aa8ff, #a96bff, #ff3158)' }}
            >
              <input
                type="color"
                aria-label="自定义标注颜色"
                value={customColor}
                className="absolute inset-0 cursor-pointer opacity-0"
                onChange={(e) => {
                  setCustomColor(e.target.value);
                  setColor(e.target.value);
                }}
              />
            </label>
          </div>
          {tool === 'rect' && fillPanelOpen ? (
            <div
              role="dialog"
              aria-label="矩形填充与透明度"
              data-testid="note-fill-panel"
              className="absolute bottom-full right-0 mb-1 flex flex-col gap-1.5 rounded-lg p-2 text-[10px]"
              style={{ width: 176, background: 'rgba(27,27,31,0.98)' }}
              onMouseDown={stop}
              onClick={stop}
            >
              <div className="flex gap-1">
                <button type="button" aria-pressed={!fill} className={`flex-1 rounded px-2 py-0.5 ${!fill ? 'bg-white/20' : 'bg-white/5'}`} onClick={() => setFill(false)}>
                  空心
                </button>
                <button type="button" aria-pressed={fill} className={`flex-1 rounded px-2 py-0.5 ${fill ? 'bg-white/20' : 'bg-white/5'}`} onClick={() => setFill(true)}>
                  填充
                </button>
              </div>
              <div className="flex items-center gap-1">
                <input type="range" aria-label="填充透明度" min={0} max={100} step={1} value={fillPercent} disabled={!fill} className="min-w-0 flex-1" onChange={(e) => setFillPercent(clampFillPercent(e.target.value))} />
                <input
                  type="number"
                  aria-label="填充透明度百分比"
                  min={0}
                  max={100}
                  step={1}
                  value={fillPercent}
                  disabled={!fill}
                  className="w-10 rounded bg-white/10 px-1 text-right"
                  onChange={(e) => setFillPercent(clampFillPercent(e.target.value))}
                  onKeyDown={stop}
                />
                <span>%</span>
              </div>
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
