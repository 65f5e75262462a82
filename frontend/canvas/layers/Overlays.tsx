// Small canvas overlays: marquee, alignment guides, selection frame, empty hint, menus.
import { MousePointer2 } from 'lucide-react';
import type { CSSProperties, MouseEvent as ReactMouseEvent, Ref } from 'react';
import type { NodeMenuItem } from '../../core/nodeKinds';
import type { CanvasNodeRecord, SizeOf } from '../graph/records';
import { selectionBounds, type Guides } from '../interaction/snapping';
import type { Point } from '../view/viewport';

export interface MarqueeRect {
  startX: number;
  startY: number;
  currentX: number;
  currentY: number;
}

export function MarqueeBox({ box, isLight }: { box: MarqueeRect | null; isLight: boolean }) {
  if (!box) return null;
  return (
    <div
      data-testid="canvas-marquee"
      className="pointer-events-none absolute"
      style={{
        left: Math.min(box.startX, box.currentX),
        top: Math.min(box.startY, box.currentY),
        width: Math.abs(box.currentX - box.startX),
        height: Math.abs(box.currentY - box.startY),
        borderRadius: 4,
        zIndex: 50,
        background: isLight ? 'rgba(184,138,50,0.06)' : 'rgba(184,138,50,0.08)',
        border: '1px dashed rgba(214,169,61,0.72)',
        boxShadow: '0 0 8px rgba(184,138,50,0.12)',
      }}
    />
  );
}

export function AlignmentGuides({ guides, pan, scale }: { guides: Guides; pan: Point; scale: number }) {
  return (
    <div className="pointer-events-none absolute inset-0 overflow-hidden" style={{ zIndex: 95 }}>
      <style>{`@keyframes mivo-alignment-ants-vertical{to{background-position-y:8px}}@keyframes mivo-alignment-ants-horizontal{to{background-position-x:8px}}`}</style>
      {guides.vertical !== undefined && (
        <div
          data-testid="alignment-guide-vertical"
          className="absolute top-0 h-full"
          style={{
            left: pan.x + guides.vertical * scale,
            width: 1,
            opacity: 0.7,
            background: 'repeating-linear-gradient(to bottom, #d6a93d 0 3px, transparent 3px 7px)',
            animation: 'mivo-alignment-ants-vertical 420ms linear infinite',
          }}
        />
      )}
      {guides.horizontal !== undefined && (
        <div
          data-testid="alignment-guide-horizontal"
          className="absolute left-0 w-full"
          style={{
            top: pan.y + guides.horizontal * scale,
            height: 1,
            opacity: 0.7,
            background: 'repeating-linear-gradient(to right, #d6a93d 0 3px, transparent 3px 7px)',
            animation: 'mivo-alignment-ants-horizontal 420ms linear infinite',
          }}
        />
      )}
    </div>
  );
}

export function unionRect(nodes: readonly CanvasNodeRecord[], w: SizeOf, h: SizeOf, grow: number) {
  const b = selectionBounds(nodes, w, h) ?? { left: 0, right: 0, top: 0, bottom: 0 };
  return { left: b.left - grow, top: b.top - grow, right: b.right + grow, bottom: b.bottom + grow };
}

export function SelectionFrame(props: {
  nodes: readonly CanvasNodeRecord[];
  isLight: boolean;
  nodeBorderRadius: number;
  getNodeWidth: SizeOf;
  getNodeHeight: SizeOf;
  onMouseDown: (e: ReactMouseEvent) => void;
  /** A drag's offset when every framed node moves with it: the frame is moved as it is drawn. */
  shift?: Point | null;
}) {
  if (props.nodes.length < 2) return null;
  const r = unionRect(props.nodes, props.getNodeWidth, props.getNodeHeight, 16);
  const shift = props.shift;
  return (
    <div
      data-testid="selection-frame"
      onMouseDown={props.onMouseDown}
      className="absolute cursor-grab active:cursor-grabbing"
      style={{
        left: r.left,
        top: r.top,
        width: r.right - r.left,
        height: r.bottom - r.top,
        zIndex: 50,
        pointerEvents: 'auto',
        borderRadius: props.nodeBorderRadius,
        background: props.isLight ? 'rgba(0,0,0,0.03)' : 'rgba(255,255,255,0.03)',
        border: `1.5px dashed ${props.isLight ? 'rgba(0,0,0,0.2)' : 'rgba(255,255,255,0.2)'}`,
        ...(shift ? { translate: `${shift.x}px ${shift.y}px`, willChange: 'translate' } : null),
      }}
    />
  );
}

export function EmptyCanvasHint({ isVisible, isLight, zoom, doubleClickLabel, mivoLabel }: {
  isVisible: boolean;
  isLight: boolean;
  zoom: number;
  doubleClickLabel: string;
  mivoLabel: string;
}) {
  if (!isVisible) return null;
  return (
    <div
      data-testid="empty-canvas-hint"
      className="pointer-events-none absolute left-1/2 top-1/2 -translate-x-1/2 -translate-y-1/2 select-none"
      style={{ zoom }}
    >
      <div
        className="absolute left-1/2 top-1/2 -translate-x-1/2 -translate-y-1/2 rounded-full"
        style={{ width: 350, height: 100, background: isLight ? '#f5f5f4' : '#0a0a0a', filter: 'blur(20px)' }}
      />
      <div className="relative flex items-center gap-3 animate-in fade-in slide-in-from-bottom-2">
        <div
          className={`flex items-center gap-2 rounded-full border px-4 py-2 shadow-lg ${
            isLight ? 'border-black/10 bg-[#eee] text-black' : 'border-white/10 bg-[#2a2a2a] text-white'
          }`}
        >
          <MousePointer2 size={18} fill="currentColor" />
          <span className="text-base font-medium">{doubleClickLabel}</span>
        </div>
        <span className="text-base font-medium" style={{ color: isLight ? '#737373' : 'rgba(255,255,255,0.55)' }}>
          {mivoLabel}
        </span>
      </div>
    </div>
  );
}

interface MenuSizes {
  titleFont: number;
  itemFont: number;
  iconBox: number;
  iconSize: number;
}
/** The menus' type sizes at an add-node panel scale, rounded halves up. */
export function menuSizesOfScale(scale: number): MenuSizes {
  const r = (n: number) => Math.floor(n * scale + 0.5);
  return { titleFont: r(14), itemFont: r(16), iconBox: r(38), iconSize: r(18) };
}
const defaultMenuSizes: MenuSizes = menuSizesOfScale(0.8);

export function addNodeMenuHeight(n: number, s: MenuSizes = defaultMenuSizes): number {
  const row = Math.max(s.iconBox, Math.ceil(s.itemFont * 1.35)) + 20;
  return 16 + (Math.ceil(s.titleFont * 1.45) + 12) + Math.max(1, n) * row;
}

export function AddNodeMenu(props: {
  title: string;
  isLight: boolean;
  entries: readonly NodeMenuItem[];
  withTestIds: boolean;
  onChoose: (type: string) => void;
  style?: CSSProperties;
  className?: string;
  panelRef?: Ref<HTMLDivElement>;
  onMouseLeave?: () => void;
  testId?: string;
  sizes?: MenuSizes;
}) {
  const s = props.sizes ?? defaultMenuSizes;
  const light = props.isLight;
  return (
    <div
      ref={props.panelRef}
      data-testid={props.testId}
      className={`overflow-hidden border shadow-2xl ${light ? 'border-black/10 bg-white' : 'border-white/10 bg-[#1a1a1a]'} ${props.className ?? ''}`}
      style={props.style}
      onMouseLeave={props.onMouseLeave}
      onClick={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
    >
      <div className="p-2">
        <div className="px-2 py-1.5 font-medium" style={{ fontSize: s.titleFont, color: light ? '#999' : '#888' }}>
          {props.title}
        </div>
        {props.entries.map(({ type, label, Icon }) => (
          <button
            key={type}
            type="button"
            aria-label={label}
            data-testid={props.withTestIds ? `add-node-${type}` : undefined}
            className={`flex w-full items-center gap-3 rounded-xl p-2.5 text-left transition-colors ${light ? 'hover:bg-[#eee]' : 'hover:bg-[#2a2a2a]'}`}
            onClick={() => props.onChoose(type)}
          >
            <span
              className="flex items-center justify-center rounded-lg"
              style={{ width: s.iconBox, height: s.iconBox, background: light ? '#eee' : '#252525', color: light ? '#555' : '#888' }}
            >
              <Icon size={s.iconSize} />
            </span>
            <span style={{ fontSize: s.itemFont, color: light ? '#333' : '#aaa' }}>{label}</span>
          </button>
        ))}
      </div>
    </div>
  );
}
