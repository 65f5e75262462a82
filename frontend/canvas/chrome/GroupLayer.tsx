// Group frames with their label bars, and the floating multi-selection toolbar.
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState, type MutableRefObject, type ReactNode, type Ref } from 'react';
import { Columns3, Copy, Download, FolderPlus, Grid3x3, LayoutGrid, Palette, Rows3, X } from 'lucide-react';
import type { CanvasNodeRecord, SizeOf } from '../graph/records';
import type { Point } from '../view/viewport';
import { unionRect } from '../layers/Overlays';

const groupColors: readonly (string | null)[] = [
  null, '#3b82f6', '#8b5cf6', '#ec4899', '#f97316', '#eab308', '#22c55e', '#06b6d4', '#ef4444', '#64748b', '#a855f7', '#14b8a6',
];

export const isGroupColor = (value: unknown): value is string => typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value);

export interface GroupInfo {
  id: string;
  name: string | undefined;
  color: string | undefined;
  nodes: CanvasNodeRecord[];
}

/** Groups in the order each id first occurs; name and colour from the first member. */
export function collectGroups(nodes: readonly CanvasNodeRecord[], previous: readonly GroupInfo[] = []): GroupInfo[] {
  const byId = new Map<string, GroupInfo>();
  for (const n of nodes) {
    if (!n.groupId) continue;
    let g = byId.get(n.groupId);
    if (!g) {
      g = { id: n.groupId, name: n.groupName, color: isGroupColor(n.groupColor) ? n.groupColor : undefined, nodes: [] };
      byId.set(n.groupId, g);
    }
    g.nodes.push(n);
  }
  // A group whose members are the same records as before keeps its record, so views
  // of groups that did not change are not drawn again.
  const before = new Map(previous.map((g) => [g.id, g]));
  return [...byId.values()].map((g) => {
    const old = before.get(g.id);
    return old && old.name === g.name && old.color === g.color && old.nodes.length === g.nodes.length && old.nodes.every((n, i) => n === g.nodes[i]) ? old : g;
  });
}

interface GroupLabels {
  newGroup: string;
  saveAsTemplate: string;
  saveTemplateShort: string;
  ungroup: string;
}

interface GroupActions {
  onEditingGroupNameChange: (text: string) => void;
  onStartEditingGroup: (groupId: string, name: string) => void;
  onCommitGroupName: (groupId: string) => void;
  onSaveTemplate: (name: string, nodeIds: string[]) => void;
  onUngroup: (groupId: string) => void;
}

export function GroupLayer(
  props: GroupActions & {
    groups: readonly GroupInfo[];
    nodeBorderRadius: number;
    isLight: boolean;
    editingGroupId: string | null;
    editingGroupName: string;
    labels: GroupLabels;
    getNodeWidth: SizeOf;
    getNodeHeight: SizeOf;
  },
) {
  // The actions reach the items through one stable record, so a new closure alone
  // never draws a group again.
  const latest = useRef<GroupActions>(props);
  latest.current = props;
  const actions = useMemo<GroupActions>(
    () => ({
      onEditingGroupNameChange: (text) => latest.current.onEditingGroupNameChange(text),
      onStartEditingGroup: (g, name) => latest.current.onStartEditingGroup(g, name),
      onCommitGroupName: (g) => latest.current.onCommitGroupName(g),
      onSaveTemplate: (name, ids) => latest.current.onSaveTemplate(name, ids),
      onUngroup: (g) => latest.current.onUngroup(g),
    }),
    [],
  );
  const { newGroup, saveAsTemplate, saveTemplateShort, ungroup } = props.labels;
  return (
    <>
      {props.groups.map((g) => (
        <GroupItem
          key={g.id}
          group={g}
          nodeBorderRadius={props.nodeBorderRadius}
          isLight={props.isLight}
          editingName={props.editingGroupId === g.id ? props.editingGroupName : null}
          newGroup={newGroup}
          saveAsTemplate={saveAsTemplate}
          saveTemplateShort={saveTemplateShort}
          ungroup={ungroup}
          getNodeWidth={props.getNodeWidth}
          getNodeHeight={props.getNodeHeight}
          actions={actions}
        />
      ))}
    </>
  );
}

const GroupItem = memo(function GroupItem(props: {
  group: GroupInfo;
  nodeBorderRadius: number;
  isLight: boolean;
  editingName: string | null;
  newGroup: string;
  saveAsTemplate: string;
  saveTemplateShort: string;
  ungroup: string;
  getNodeWidth: SizeOf;
  getNodeHeight: SizeOf;
  actions: GroupActions;
}) {
  const { group: g, isLight, actions } = props;
  const r = unionRect(g.nodes, props.getNodeWidth, props.getNodeHeight, 16);
  const name = g.name || props.newGroup;
  return (
    <div>
      <div
        data-testid="group-frame"
        data-group-id={g.id}
        className="pointer-events-none absolute"
        style={{
          left: r.left,
          top: r.top,
          width: r.right - r.left,
          height: r.bottom - r.top,
          borderRadius: props.nodeBorderRadius,
          background: g.color ? `${g.color}25` : isLight ? 'rgba(0,0,0,0.03)' : 'rgba(255,255,255,0.02)',
          border: g.color ? `1px solid ${g.color}40` : `1px solid ${isLight ? 'rgba(0,0,0,0.1)' : 'rgba(255,255,255,0.06)'}`,
        }}
      />
      <div
        data-testid="group-label"
        className="absolute flex items-center gap-2 text-xs"
        style={{ left: r.left, top: r.top - 32, height: 28, pointerEvents: 'auto' }}
        onMouseDown={(e) => e.stopPropagation()}
      >
        {props.editingName !== null ? (
          <input
            autoFocus
            className="rounded bg-black/20 px-1 outline-none"
            style={{ width: 120 }}
            value={props.editingName}
            onChange={(e) => actions.onEditingGroupNameChange(e.target.value)}
            onBlur={() => actions.onCommitGroupName(g.id)}
            onKeyDown={(e) => e.key === 'Enter' && actions.onCommitGroupName(g.id)}
          />
        ) : (
          <span
            className="cursor-text opacity-80"
            onClick={(e) => {
              e.stopPropagation();
              actions.onStartEditingGroup(g.id, name);
            }}
          >
            {name}
          </span>
        )}
        <button
          type="button"
          title={props.saveAsTemplate}
          className="rounded px-1 opacity-60 hover:opacity-100"
          onClick={(e) => {
            e.stopPropagation();
            actions.onSaveTemplate(name, g.nodes.map((n) => n.id));
          }}
        >
          {props.saveTemplateShort}
        </button>
        <button
          type="button"
          title={props.ungroup}
          className="flex h-4 w-4 items-center justify-center opacity-60 hover:opacity-100"
          onClick={(e) => {
            e.stopPropagation();
            actions.onUngroup(g.id);
          }}
        >
          <X size={10} />
        </button>
      </div>
    </div>
  );
});

interface ToolbarLabels {
  batchDownload: string;
  createCopy: string;
  group: string;
  ungroup: string;
  saveToAsset: string;
  bgColor: string;
  customColor: string;
  quickColor: string;
  defaultColor: string;
  batchConnect: string;
  arrange: string;
  arrangeGrid: string;
  arrangeHorizontal: string;
  arrangeVertical: string;
}

function ToolButton(props: { title: string; onClick?: () => void; disabled?: boolean; active?: boolean; testId?: string; children: ReactNode }) {
  return (
    <button
      type="button"
      title={props.title}
      data-testid={props.testId}
      disabled={props.disabled}
      className={`flex h-9 items-center gap-1 rounded-[10px] px-2 text-[13px] ${props.active ? 'bg-white/15' : 'hover:bg-white/10'} ${
        props.disabled ? 'cursor-not-allowed opacity-40' : ''
      }`}
      onClick={(e) => {
        e.stopPropagation();
        props.onClick?.();
      }}
    >
      {props.children}
    </button>
  );
}

const toolbarMargin = 12;

/**
 * Where the toolbar goes, in canvas pixels: centred above the selection, or under it
 * when the room above is too small, and moved sideways to stay inside the canvas.
 */
export function toolbarPlacement(
  r: { left: number; top: number; right: number; bottom: number },
  pan: Point,
  scale: number,
  inOneGroup: boolean,
  box: { width: number; height: number; areaWidth: number; areaHeight: number },
): { left: number; top: number; below: boolean } {
  let left = pan.x + ((r.left + r.right) / 2) * scale;
  const above = pan.y + (r.top - (inOneGroup ? 56 : 16)) * scale;
  const below = above - box.height < toolbarMargin;
  let top = below ? pan.y + (r.bottom + 16) * scale : above;
  // No room under the selection either: at the top of the canvas, over the nodes.
  if (below && box.areaHeight > 0 && top + box.height > box.areaHeight - toolbarMargin) top = toolbarMargin;
  if (box.width > 0 && box.areaWidth > 0) {
    const half = box.width / 2;
    left = Math.min(Math.max(left, half + toolbarMargin), Math.max(half + toolbarMargin, box.areaWidth - half - toolbarMargin));
  }
  return { left, top, below };
}

export function SelectionToolbar(props: {
  toolbarRef?: Ref<HTMLDivElement>;
  selected: readonly CanvasNodeRecord[];
  firstSelected: CanvasNodeRecord | undefined;
  pan: Point;
  scale: number;
  isLight: boolean;
  showColorPicker: boolean;
  labels: ToolbarLabels;
  getNodeWidth: SizeOf;
  getNodeHeight: SizeOf;
  onToggleColorPicker: () => void;
  onColorChange: (colour: string | null, closeAfter: boolean) => void;
  onBatchConnectMouseDown: (e: React.MouseEvent) => void;
  /** Runs a registered canvas action: arranging, grouping, the copy and the download. */
  runAction: (id: string, input?: string) => void;
  /** Moved by a drag: it keeps the size measured before it (a measure per frame forces a layout). */
  moving?: boolean;
}) {
  const [arrangeOpen, setArrangeOpen] = useState(false);
  const own = useRef<HTMLDivElement | null>(null);
  const [box, setBox] = useState({ width: 0, height: 0, areaWidth: 0, areaHeight: 0 });
  const { selected, labels, isLight } = props;
  // eslint-disable-next-line react-hooks/exhaustive-deps -- measured after every render; setBox runs only when a size changed, so it settles
  useLayoutEffect(() => {
    const el = own.current;
    if (!el || props.moving) return;
    const area = el.offsetParent as HTMLElement | null;
    const next = { width: el.offsetWidth, height: el.offsetHeight, areaWidth: area?.clientWidth ?? window.innerWidth, areaHeight: area?.clientHeight ?? window.innerHeight };
    if (next.width !== box.width || next.height !== box.height || next.areaWidth !== box.areaWidth || next.areaHeight !== box.areaHeight) setBox(next);
  });
  const setRef = useCallback(
    (el: HTMLDivElement | null) => {
      own.current = el;
      const outer = props.toolbarRef;
      if (typeof outer === 'function') outer(el);
      else if (outer) (outer as MutableRefObject<HTMLDivElement | null>).current = el;
    },
    [props.toolbarRef],
  );
  if (selected.length < 2) return null;
  const r = unionRect(selected, props.getNodeWidth, props.getNodeHeight, 0);
  const g = props.firstSelected?.groupId;
  const inOneGroup = !!g && selected.every((n) => n.groupId === g);
  const place = toolbarPlacement(r, props.pan, props.scale, inOneGroup, box);
  const hasContent = selected.some((n) => typeof n.content === 'string' && n.content !== '');
  const menuBelow = place.below || place.top - box.height < 168;
  return (
    <div
      ref={setRef}
      data-testid="multi-selection-toolbar"
      data-placed={place.below ? 'below' : 'above'}
      className={`absolute flex w-max flex-nowrap items-center gap-1 whitespace-nowrap rounded-[14px] border p-1.5 text-[13px] shadow-[0_8px_30px_rgba(0,0,0,0.5)] ${
        isLight ? 'border-black/10 bg-white text-neutral-800' : 'border-white/10 bg-[#222] text-neutral-100'
      }`}
      style={{ left: place.left, top: place.top, transform: place.below ? 'translate(-50%, 0)' : 'translate(-50%, -100%)', zIndex: 100 }}
      onMouseDown={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
    >
      <div className="relative">
        <ToolButton title={labels.arrange} active={arrangeOpen} testId="multi-select-arrange-button" onClick={() => setArrangeOpen((v) => !v)}>
          <LayoutGrid size={16} />
        </ToolButton>
        {arrangeOpen && (
          <div
            data-testid="multi-select-arrange-menu"
            className={`absolute left-0 flex flex-col rounded-[14px] border p-1 ${isLight ? 'border-black/10 bg-white' : 'border-white/10 bg-[#222]'}`}
            style={menuBelow ? { top: 'calc(100% + 8px)' } : { bottom: 'calc(100% + 8px)' }}
            onClick={(e) => e.stopPropagation()}
          >
            {(
              [
                ['grid', labels.arrangeGrid, LayoutGrid],
                ['horizontal', labels.arrangeHorizontal, Columns3],
                ['vertical', labels.arrangeVertical, Rows3],
              ] as const
            ).map(([mode, label, Icon]) => (
              <button
                key={mode}
                type="button"
                data-testid={`multi-select-arrange-${mode}`}
                className="flex items-center gap-2 whitespace-nowrap rounded-[10px] px-2 py-1.5 hover:bg-white/10"
                onClick={(e) => {
                  e.stopPropagation();
                  setArrangeOpen(false);
                  props.runAction(`arrange-${mode}`);
                }}
              >
                <Icon size={14} />
                {label}
              </button>
            ))}
          </div>
        )}
      </div>
      <ToolButton title={labels.batchDownload} disabled={!hasContent} onClick={() => props.runAction('batch-download')}>
        <Download size={16} />
        {labels.batchDownload}
      </ToolButton>
      <ToolButton title={labels.createCopy} onClick={() => props.runAction('create-copy')} testId="multi-select-copy">
        <Copy size={16} />
        {labels.createCopy}
      </ToolButton>
      <ToolButton title={inOneGroup ? labels.ungroup : labels.group} testId="multi-select-group" onClick={() => props.runAction('group', inOneGroup ? 'ungroup' : 'group')}>
        <Grid3x3 size={16} />
        {inOneGroup ? labels.ungroup : labels.group}
      </ToolButton>
      {inOneGroup && (
        <ToolButton title={labels.saveToAsset}>
          <FolderPlus size={16} />
          {labels.saveToAsset}
        </ToolButton>
      )}
      {inOneGroup && (
        <div className="relative">
          <ToolButton title={labels.bgColor} testId="multi-select-color" onClick={props.onToggleColorPicker}>
            <Palette size={16} />
            {labels.bgColor}
          </ToolButton>
          {props.showColorPicker && (
            <div
              data-testid="multi-select-color-picker"
              className={`absolute ${menuBelow ? 'top-[calc(100%+8px)]' : 'bottom-[calc(100%+8px)]'} left-1/2 w-[200px] -translate-x-1/2 rounded-2xl border p-4 ${
                isLight ? 'border-black/10 bg-white' : 'border-white/10 bg-[#222]'
              }`}
              onClick={(e) => e.stopPropagation()}
            >
              <div className="mb-2 text-xs opacity-60">{labels.customColor}</div>
              <input
                type="color"
                defaultValue="#3b82f6"
                className="mb-3 h-10 w-10 cursor-pointer rounded-full"
                style={{ background: 'conic-gradient(red, yellow, lime, aqua, blue, magenta, red)' }}
                onChange={(e) => props.onColorChange(e.target.value, false)}
              />
              <div className="mb-2 text-xs opacity-60">{labels.quickColor}</div>
              <div className="flex flex-wrap gap-2">
                {groupColors.map((c) => (
                  <button
                    key={c ?? 'none'}
                    type="button"
                    title={c ?? labels.defaultColor}
                    data-testid={`group-color-${c ?? 'none'}`}
                    className="h-7 w-7 rounded-full"
                    style={c ? { background: c, border: `1px solid ${c}60` } : { background: isLight ? '#f5f5f5' : '#333' }}
                    onClick={(e) => {
                      e.stopPropagation();
                      props.onColorChange(c, true);
                    }}
                  />
                ))}
              </div>
            </div>
          )}
        </div>
      )}
      <div
        title={labels.batchConnect}
        data-testid="multi-select-batch-connect"
        className="group flex h-9 w-9 cursor-grab items-center justify-center"
        onMouseDown={props.onBatchConnectMouseDown}
      >
        <span className="flex h-6 w-6 items-center justify-center rounded-full border-2 border-current opacity-70 transition-transform group-hover:scale-125">
          <span className="flex h-3.5 w-3.5 items-center justify-center rounded-full border border-current">
            <span className="h-1.5 w-1.5 rounded-full bg-current group-hover:bg-blue-500" />
          </span>
        </span>
      </div>
    </div>
  );
}
