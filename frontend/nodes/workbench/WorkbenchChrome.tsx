// The workbench's chrome and views: tool strip with its tab, info panel, drawing rail,
// layers panel, crop controls, bottom bar with prompt bubble and model list, and the
// image and video views in the middle.
import {
  AlertCircle, ChevronDown, ChevronLeft, ChevronRight, ChevronUp, Crop, Download, Eraser, Eye, EyeOff, Film, FlipHorizontal2, FlipVertical2,
  Hand, Loader2, MousePointer2, Paintbrush, Palette, Plus, Redo2, RefreshCw, RotateCcw, RotateCw, Save, Scissors, Sparkles, Square, Trash2, Undo2, X, ArrowUp,
  Eraser as ClearIcon,
} from 'lucide-react';
import { memo, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type CSSProperties, type MutableRefObject, type ReactNode, type PointerEvent as ReactPointerEvent } from 'react';
import { createPortal } from 'react-dom';
import type { NodeApi } from '../../core/nodeApi';
import type { CanvasNodeRecord } from '../../core/records';
import type { SizeConfig } from '../../core/sizeConfig';
import { requestModelIdOf, type ModelConfig } from '../../generation/models/modelCatalog';
import { useI18n } from '../../shell/i18n/I18nProvider';
import { readNumber, readString } from '../api/fields';
import { playableMediaSource } from '../../store/media/playableMedia';
import { flipPreviewStyle } from '../image/flipPreview';
import { imageFileName, imageKind, imageSizeLabel } from '../media/mediaLabels';
import { menuSizes, placePopover, type PopoverPlacement } from '../promptBar/placement';
import { downloadNodeMedia } from '../run/download';
import { nearestRatioLabel } from '../run/imageSettings';
import { modelMenuWidth } from '../run/modelChoice';
import type { NodeFrameView } from '../frame/slots';
import { NodeVideoPlayer } from '../video/NodeVideoPlayer';
import { cropRatioOptions, messageOf, type ImageOperationKey } from './imageOperations';
import { LazyImageCropOverlay, LazyVideoTrimEditor } from './lazyViews';
import type { Workbench } from './managers/workbench';
import { useRecord, useSelected, type StateRecord, type StrokeState } from './store';
import { doodleStrokeToPath, mediaDrawColors, normalizeRect, type DoodleLayer, type DoodleStroke } from './strokes';
import { toolStripMaxWidth } from './toolStrip';

/** What a part of the chrome gets: the workbench and the node frame's view of this drawing. */
interface PartProps {
  wb: Workbench;
  frame: NodeFrameView;
}

const modeOf = (frame: NodeFrameView) => frame.mediaWorkbenchMode ?? 'image';

/** The prompt bar's run and model choice, read while the chrome shows. */
const useRun = (frame: NodeFrameView) => useSyncExternalStore(frame.runChannel.subscribe, frame.runChannel.get);

/** What the tool strip's entries are made from. */
export interface WorkbenchControls {
  node: CanvasNodeRecord;
  api: NodeApi;
  mode: 'image' | 'video';
  src: string;
  /** The node's resolved media address, without the marker of a load retry. */
  resolvedSrc: string;
  isInfoPopoverOpen: boolean;
  isTrimMode: boolean;
  cropMode: boolean;
  imageOperationKey: ImageOperationKey | null;
  /** Read only when an entry acts. */
  wb: Workbench;
}

const stop = (e: { stopPropagation(): void }) => e.stopPropagation();

interface WorkbenchTool {
  icon: ReactNode;
  label: string;
  action: () => unknown;
  active?: boolean;
  disabled?: boolean;
  loadingKey?: ImageOperationKey;
}

/** The tool strip's entries for the mode, in order. */
export function workbenchTools(c: WorkbenchControls): WorkbenchTool[] {
  const i = (n: ReactNode) => n;
  const info: WorkbenchTool = { icon: i(<AlertCircle size={17} strokeWidth={2} />), label: '简介', action: () => c.wb.store.chrome.set({ isInfoPopoverOpen: !c.isInfoPopoverOpen }), active: c.isInfoPopoverOpen };
  const close: WorkbenchTool = { icon: i(<X size={17} strokeWidth={2} />), label: '关闭', action: () => c.wb.session.close() };
  if (c.mode === 'video') {
    return [
      info,
      { icon: i(<Scissors size={17} strokeWidth={2} />), label: '剪辑', action: () => c.wb.trim.toggle(), active: c.isTrimMode },
      {
        icon: i(<Download size={17} strokeWidth={2} />),
        label: '下载',
        action: () => downloadNodeMedia(c.node, c.resolvedSrc || readString(c.node.content), 'video', c.api),
      },
      close,
    ];
  }
  const busy = c.imageOperationKey !== null;
  return [
    info,
    { icon: i(<Crop size={17} strokeWidth={2} />), label: '裁切', action: () => c.wb.edits.toggleCrop(), active: c.cropMode, disabled: busy, loadingKey: 'crop' },
    {
      icon: i(<Save size={17} strokeWidth={2} />),
      label: '保存为新节点',
      action: () => c.wb.edits.saveEditAsNewNode().catch((e) => {
        console.error('[workbench] save as new node failed', e);
        c.api.showToast(messageOf(e, '编辑结果节点创建失败'));
      }),
      disabled: busy || !c.api.onCreateDerivedImage,
    },
    { icon: i(<Sparkles size={17} strokeWidth={2} />), label: '多角度', action: () => c.wb.session.addMultiAngleInstruction() },
    { icon: i(<RotateCcw size={17} strokeWidth={2} />), label: '左转', action: () => c.wb.edits.runImageOperation({ type: 'rotate', degrees: -90 }), disabled: busy, loadingKey: 'rotate-left' },
    { icon: i(<RotateCw size={17} strokeWidth={2} />), label: '右转', action: () => c.wb.edits.runImageOperation({ type: 'rotate', degrees: 90 }), disabled: busy, loadingKey: 'rotate-right' },
    { icon: i(<FlipHorizontal2 size={17} strokeWidth={2} />), label: '水平镜像', action: () => c.wb.edits.runImageOperation({ type: 'flip', axis: 'horizontal' }), disabled: busy, loadingKey: 'flip-horizontal' },
    { icon: i(<FlipVertical2 size={17} strokeWidth={2} />), label: '垂直镜像', action: () => c.wb.edits.runImageOperation({ type: 'flip', axis: 'vertical' }), disabled: busy, loadingKey: 'flip-vertical' },
    { icon: i(<Download size={17} strokeWidth={2} />), label: '下载', action: () => c.wb.session.downloadImage() },
    { icon: i(<RefreshCw size={17} strokeWidth={2} />), label: '适应画面', action: () => c.wb.view.reset() },
    close,
  ];
}

export function WorkbenchChrome(p: PartProps) {
  const cropMode = useSelected(p.wb.store.crop, (c) => c.cropMode);
  return (
    <>
      <TopBox {...p} />
      <LeftRail {...p} />
      <LayersPanel {...p} />
      {modeOf(p.frame) === 'image' && cropMode ? <CropControls {...p} /> : null}
      <BottomArea {...p} />
    </>
  );
}

/** The strip's widest box, measured against the account bar while the strip shows. */
function useToolStripMaxWidth(stripRef: MutableRefObject<HTMLDivElement | null>, shown: boolean) {
  const [maxWidth, setMaxWidth] = useState(() => toolStripMaxWidth(window.innerWidth, { top: 0, height: 0 }, null));
  useLayoutEffect(() => {
    if (!shown) return;
    const bar = document.querySelector<HTMLElement>('[data-account-bar]');
    const measure = () => {
      const strip = stripRef.current?.getBoundingClientRect();
      const look = bar ? getComputedStyle(bar) : null;
      // A bar the workspace has hidden does not take the pointer.
      const blocking = !!bar && look?.pointerEvents !== 'none' && Number(look?.opacity ?? 1) > 0;
      setMaxWidth(toolStripMaxWidth(window.innerWidth, { top: strip?.top ?? 0, height: strip?.height ?? 0 }, blocking && bar ? bar.getBoundingClientRect() : null));
    };
    measure();
    window.addEventListener('resize', measure);
    bar?.addEventListener('transitionend', measure);
    const observer = bar && typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    if (bar) observer?.observe(bar);
    return () => {
      window.removeEventListener('resize', measure);
      bar?.removeEventListener('transitionend', measure);
      observer?.disconnect();
    };
  }, [stripRef, shown]);
  return maxWidth;
}

function TopBox({ wb, frame }: PartProps) {
  const { mediaTopBarVisible, isInfoPopoverOpen } = useRecord(wb.store.chrome);
  const { cropMode, imageOperationKey } = useRecord(wb.store.crop);
  const isTrimMode = useSelected(wb.store.trim, (t) => t.isTrimMode);
  const c: WorkbenchControls = {
    node: frame.node,
    api: frame.api,
    mode: modeOf(frame),
    src: frame.media?.effectiveMediaSrc || '',
    resolvedSrc: frame.media?.resolvedMediaSrc || '',
    isInfoPopoverOpen,
    isTrimMode,
    cropMode,
    imageOperationKey,
    wb,
  };
  const tools = workbenchTools(c);
  const stripRef = useRef<HTMLDivElement | null>(null);
  const maxWidth = useToolStripMaxWidth(stripRef, mediaTopBarVisible);
  const setTopBar = (shown: boolean) => wb.store.chrome.set({ mediaTopBarVisible: shown });
  return (
    <div className="absolute left-1/2 flex -translate-x-1/2 flex-col items-start" style={{ top: mediaTopBarVisible ? '2vh' : 0, zIndex: 20 }} onClick={stop}>
      {mediaTopBarVisible ? (
        <div
          ref={stripRef}
          data-testid="media-workbench-tools"
          className="flex flex-wrap items-center gap-1 rounded-[14px] border border-white/10 p-1 text-[#dedee5] shadow-2xl backdrop-blur-xl"
          style={{ maxWidth, background: 'rgba(43,43,48,0.92)' }}
        >
          <button type="button" title="隐藏顶部工具" aria-label="隐藏顶部工具" className="flex h-9 w-9 flex-none items-center justify-center rounded-[10px] hover:bg-white/10" onClick={() => setTopBar(false)}>
            <ChevronUp size={17} />
          </button>
          {tools.map((tool) => {
            const spinning = !!tool.loadingKey && c.imageOperationKey === tool.loadingKey;
            return (
              <button
                key={tool.label}
                type="button"
                data-workbench-tool={tool.label}
                title={tool.label}
                disabled={tool.disabled}
                aria-pressed={tool.active ? true : undefined}
                className={`flex h-9 flex-none items-center gap-1.5 whitespace-nowrap rounded-[10px] px-2.5 text-[13px] font-medium ${tool.active ? 'bg-white/[0.18] text-white' : 'hover:bg-white/10'} ${tool.disabled ? 'cursor-wait opacity-45' : ''}`}
                onClick={async (e) => {
                  e.stopPropagation();
                  await tool.action();
                }}
              >
                {spinning ? <Loader2 size={17} strokeWidth={2} className="animate-spin" data-spinning="" /> : tool.icon}
                {tool.label}
              </button>
            );
          })}
        </div>
      ) : (
        <button
          type="button"
          className="flex h-8 items-center gap-1 rounded-b-xl border border-t-0 border-white/10 px-3 text-[12px] text-[#dedee5]"
          style={{ background: 'rgba(43,43,48,0.92)' }}
          onClick={() => setTopBar(true)}
        >
          <ChevronDown size={14} />
          工具
        </button>
      )}
      {isInfoPopoverOpen ? <InfoPanel wb={wb} frame={frame} /> : null}
    </div>
  );
}

/** "近似比例": the nearest listed ratio, else the image's effective ratio, else the reduced size. */
export function approximateRatio(node: CanvasNodeRecord, natural: { width: number; height: number } | null, effectiveImageRatio: string | undefined): string {
  const w = natural?.width || readNumber(node.width) || 0;
  const h = natural?.height || readNumber(node.height) || 0;
  const label = nearestRatioLabel(w, h, '');
  if (label) return label;
  if (node.type === 'image' && effectiveImageRatio) return effectiveImageRatio;
  if (w > 0 && h > 0) {
    const gcd = (a: number, b: number): number => (b === 0 ? a : gcd(b, a % b));
    const rw = Math.round(w);
    const rh = Math.round(h);
    const d = gcd(rw, rh) || 1;
    return `${rw / d}:${rh / d}`;
  }
  return readString(node.aspectRatio) || '自适应';
}

function InfoPanel({ wb, frame }: PartProps) {
  const { t } = useI18n();
  const { node, api } = frame;
  const { mediaNaturalSize: natural, isRenamingMedia } = useRecord(wb.store.chrome);
  const run = useRun(frame);
  const setRenaming = (on: boolean) => wb.store.chrome.set({ isRenamingMedia: on });
  const fileName = imageFileName({ ...node, name: undefined }, t);
  const shownName = readString(node.name) || fileName;
  const w = readNumber(node.width);
  const h = readNumber(node.height);
  const rows: [string, string][] = [
    ['类型', imageKind(node, shownName)],
    ['大小', imageSizeLabel(node)],
    ['尺寸', natural ? `${natural.width}×${natural.height}` : '-'],
    ['近似比例', approximateRatio(node, natural, run?.image?.aspectRatio)],
    ['实际比例', natural ? `${natural.width}:${natural.height}` : w && h ? `${Math.round(w)}:${Math.round(h)}` : '-'],
  ];
  const inputRef = useRef<HTMLInputElement | null>(null);
  useEffect(() => {
    if (isRenamingMedia) inputRef.current?.focus();
  }, [isRenamingMedia]);
  return (
    <div data-testid="media-workbench-info" data-media-control="" className="mt-3 rounded-[14px] p-2 text-[12px] text-[#d7d7dc]" style={{ width: 230, background: 'rgba(31,31,34,0.95)' }}>
      <div className="flex items-center gap-1 py-1">
        <span className="flex-none text-[#8f8f98]">名称：</span>
        {isRenamingMedia ? (
          <input
            ref={inputRef}
            aria-label="素材命名"
            className="min-w-0 flex-1 rounded bg-white/10 px-1 outline-none"
            value={readString(node.name)}
            placeholder={fileName}
            onChange={(e) => api.onUpdateNode(node.id, { name: e.target.value === '' ? undefined : e.target.value })}
            onKeyDown={(e) => {
              if (e.key === 'Enter') e.currentTarget.blur();
              else if (e.key === 'Escape') setRenaming(false);
            }}
            onBlur={() => setRenaming(false)}
            onMouseDown={stop}
            onClick={stop}
          />
        ) : (
          <button type="button" title="点击重命名" className="min-w-0 flex-1 truncate text-left" onClick={() => setRenaming(true)}>
            {shownName}
          </button>
        )}
      </div>
      {rows.map(([label, value]) => (
        <div key={label} className="flex gap-1 truncate border-t border-white/5 py-1" data-info-row={label}>
          <span className="flex-none text-[#8f8f98]">{label}：</span>
          <span className="truncate">{value}</span>
        </div>
      ))}
    </div>
  );
}

function RailButton({ title, active, onClick, children }: { title: string; active?: boolean; onClick: () => unknown; children: ReactNode }) {
  return (
    <button type="button" title={title} aria-label={title} aria-pressed={active ? true : undefined} className={`flex h-9 w-9 items-center justify-center rounded-xl ${active ? 'bg-white/20 text-white' : 'hover:bg-white/10'}`} onClick={() => void onClick()}>
      {children}
    </button>
  );
}

function LeftRail({ wb }: PartProps) {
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

function LayersPanel({ wb, frame }: PartProps) {
  const { drawLayers, activeLayerId, order } = useRecord(wb.store.layers);
  const shown = useSelected(wb.store.chrome, (c) => c.mediaRightBarVisible);
  const { layers } = wb;
  const mode = modeOf(frame);
  const src = frame.media?.effectiveMediaSrc || '';
  const byId = new Map(drawLayers.map((l) => [l.id, l]));
  const entries = order.filter((id) => id === 'base' || byId.has(id));
  return (
    <div className="absolute right-0 top-1/2 flex -translate-y-1/2 items-center" style={{ zIndex: 30 }} onClick={stop} data-media-control="">
      {shown ? (
        <div data-testid="media-workbench-layers" className="mr-1 flex flex-col items-center gap-1.5 rounded-2xl border border-white/10 py-2 text-[#dedee5]" style={{ width: 58, background: 'rgba(43,43,48,0.92)' }}>
          <button type="button" title="新建图层" aria-label="新建图层" className="flex h-8 w-8 items-center justify-center rounded-lg hover:bg-white/10" onClick={() => void layers.create()}>
            <Plus size={16} />
          </button>
          <span className="text-[10px] opacity-70">图层</span>
          <div className="settings-scroll-area flex flex-col items-center gap-1.5 overflow-y-auto" style={{ maxHeight: 'min(486px, 70vh)' }}>
            {entries.map((id) => {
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
                  ) : layer?.dataUrl ? (
                    <img src={layer.dataUrl} alt="" className="h-full w-full object-contain" draggable={false} style={{ opacity: layer.visible ? 1 : 0.45 }} />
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

function CropControls({ wb }: PartProps) {
  const { cropRatioId, imageOperationKey } = useRecord(wb.store.crop);
  const { edits } = wb;
  const busy = imageOperationKey !== null;
  return (
    <div
      data-testid="image-crop-controls"
      data-media-control=""
      className="absolute left-1/2 flex -translate-x-1/2 items-center gap-2 rounded-2xl border border-white/10 px-3 py-2 text-[12px] text-[#dedee5]"
      style={{ top: 76, zIndex: 50, maxWidth: 'calc(100vw - 32px)', background: 'rgba(43,43,48,0.94)' }}
      onClick={stop}
    >
      <span className="flex-none opacity-70">裁切比例</span>
      {/* No visible scrollbar: WebKitGTK lays a horizontal one over the presets. */}
      <div data-testid="crop-ratio-strip" className="reference-strip-scroll flex min-w-0 gap-1 overflow-x-auto">
        {cropRatioOptions.map((o) => (
          <button key={o.id} type="button" disabled={busy} aria-pressed={cropRatioId === o.id} className={`flex-none rounded-lg px-2 py-1 ${cropRatioId === o.id ? 'bg-white/20 text-white' : 'hover:bg-white/10'} disabled:opacity-45`} onClick={() => edits.setCropRatio(o.id)}>
            {o.label}
          </button>
        ))}
      </div>
      <span className="flex-none opacity-50">拖到图片外松手也会立即结束</span>
      <button type="button" disabled={busy} className="flex-none rounded-lg px-2 py-1 hover:bg-white/10 disabled:opacity-45" onClick={edits.cancelCrop}>
        取消
      </button>
      <button type="button" disabled={busy} className="flex flex-none items-center gap-1 rounded-lg bg-white/15 px-2 py-1 hover:bg-white/25 disabled:opacity-45" onClick={edits.applyCrop}>
        {imageOperationKey === 'crop' ? <Loader2 size={13} className="animate-spin" /> : null}
        应用裁切
      </button>
    </div>
  );
}

/** The model list's box for the bottom bar's button. */
export function workbenchModelMenuPlacement(button: DOMRect, names: readonly string[], size: Pick<SizeConfig, 'promptBtnFontSize' | 'promptBtnPadding' | 'promptBtnIconSize'>): PopoverPlacement {
  const font = Math.max(11, size.promptBtnFontSize);
  const request = menuSizes.model(names.length, modelMenuWidth(names, font, size.promptBtnIconSize), font, size.promptBtnPadding);
  return placePopover(button, request.width, request.height, 'center');
}

function BottomArea({ wb, frame }: PartProps) {
  const { node, sizeConfig } = frame;
  const run = useRun(frame);
  const mode = modeOf(frame);
  const { isPromptBubbleOpen, mediaNaturalSize } = useRecord(wb.store.chrome);
  const [menu, setMenu] = useState<PopoverPlacement | null>(null);
  const buttonRef = useRef<HTMLButtonElement | null>(null);
  const offered = run?.offered ?? [];
  const names = offered.map((m) => m.name);
  const openModelMenu = () => {
    if (menu) {
      setMenu(null);
      return;
    }
    const button = buttonRef.current;
    if (button) setMenu(workbenchModelMenuPlacement(button.getBoundingClientRect(), names, sizeConfig));
  };
  // Kept beside its button while the window changes.
  useLayoutEffect(() => {
    if (!menu) return;
    const place = () => {
      const button = buttonRef.current;
      if (button) setMenu(workbenchModelMenuPlacement(button.getBoundingClientRect(), names, sizeConfig));
    };
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    return () => {
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
    };
  }, [menu !== null, names.join('\n'), sizeConfig]); // eslint-disable-line react-hooks/exhaustive-deps
  const chooseWorkbenchModel = (m: ModelConfig) => {
    run?.chooseModel(m);
    setMenu(null);
  };
  const busy = frame.isGenerating;
  const isImage = node.type === 'image';
  const label = isImage ? '编辑' : '生成';
  const chips: { text: string; amber?: boolean }[] = [{ text: approximateRatio(node, mediaNaturalSize, run?.image?.aspectRatio) }];
  if (mode === 'video' && run?.video) {
    chips.push({ text: run.video.resolution }, { text: `${run.video.duration}s` });
    if (run.video.generateAudio) chips.push({ text: '音频' });
    if (run.video.moderation === 'skip') chips.push({ text: 'Skip', amber: true });
  } else if (mode === 'image' && run?.image) {
    chips.push({ text: run.image.qualityLabel ?? '中' }, { text: run.image.resolution });
  }
  return (
    <div className="absolute bottom-4 left-1/2 flex -translate-x-1/2 flex-col items-center gap-2" style={{ zIndex: 20, width: 'min(960px, max(560px, 64vw))' }}>
      {isPromptBubbleOpen ? (
        <div
          data-testid="media-workbench-editor-card"
          data-media-control=""
          className="rounded-2xl border border-white/10 p-2"
          style={{ width: 'min(620px, 64vw)', maxWidth: 'calc(100vw - 48px)', background: 'rgba(43,43,48,0.94)' }}
          onClick={stop}
        >
          <textarea
            data-testid="media-workbench-prompt-input"
            className="w-full resize-none rounded-xl p-2 text-[13px] text-[#dedee5] outline-none"
            style={{ minHeight: 92, background: '#34343a' }}
            value={readString(node.promptText)}
            placeholder={mode === 'video' ? '请输入视频生成的提示词' : '请输入图像生成的提示词'}
            onChange={(e) => wb.session.writePrompt(e.target.value)}
          />
        </div>
      ) : null}
      <div
        data-testid="media-workbench-bottom-bar"
        data-media-control=""
        className="flex w-full items-center gap-2 rounded-2xl border border-white/10 p-1.5 text-[#dedee5]"
        style={{ background: 'rgba(43,43,48,0.88)' }}
        onClick={stop}
      >
        <button
          type="button"
          title={isPromptBubbleOpen ? '收起提示词气泡' : '展开提示词气泡'}
          aria-label={isPromptBubbleOpen ? '收起提示词气泡' : '展开提示词气泡'}
          className="flex h-9 w-9 flex-none items-center justify-center rounded-xl hover:bg-white/10"
          onClick={() => wb.store.chrome.set({ isPromptBubbleOpen: !isPromptBubbleOpen })}
        >
          {isPromptBubbleOpen ? <ChevronDown size={16} /> : <ChevronUp size={16} />}
        </button>
        <div data-dropdown="">
          <button
            ref={buttonRef}
            type="button"
            data-testid="media-workbench-model-button"
            className="flex h-8 items-center justify-between gap-1 rounded-xl px-2.5 text-[11px]"
            style={{ minWidth: 168, maxWidth: 240, background: '#3a3a40' }}
            onClick={(e) => {
              e.stopPropagation();
              openModelMenu();
            }}
          >
            <span className="truncate">{run?.chosen?.name ?? '选择模型'}</span>
            <ChevronDown size={12} className={menu ? 'rotate-180' : ''} />
          </button>
        </div>
        <div className="flex min-w-0 flex-1 items-center gap-1.5 overflow-hidden">
          {chips.map((chip, i) => (
            <span key={i} data-workbench-chip="" className={`flex-none rounded-[10px] px-2.5 py-1.5 text-[11px] ${chip.amber ? 'bg-amber-400/15 text-amber-300' : 'bg-white/[0.07] text-[#b8b8c0]'}`}>
              {chip.text}
            </span>
          ))}
        </div>
        <button
          type="button"
          data-testid="media-workbench-generate"
          disabled={busy}
          aria-label={busy ? '生成任务处理中' : label}
          className={`flex h-10 flex-none items-center gap-1 rounded-xl bg-white/[0.14] px-4 text-[13px] font-semibold hover:bg-white/20 active:scale-95 ${busy ? 'cursor-wait opacity-35' : ''}`}
          onClick={(e) => {
            e.stopPropagation();
            void wb.session.generate();
          }}
        >
          <ArrowUp size={15} />
          {busy ? null : label}
        </button>
      </div>
      {menu
        ? createPortal(
            <div
              data-dropdown=""
              data-testid="media-workbench-model-menu"
              className="settings-scroll-area fixed overflow-y-auto rounded-2xl p-2 text-[#d7d7dc]"
              style={{ ...menuBox(menu), zIndex: 10050, overscrollBehavior: 'contain', background: 'rgba(32,32,36,0.98)', animation: 'fadeIn 100ms' }}
              onMouseDown={stop}
              onClick={stop}
              onWheel={stop}
            >
              {offered.map((m) => {
                const selected = !!run?.chosen && m.id === run.chosen.id;
                const dark = frame.canvasTheme === 'dark';
                const look: CSSProperties = selected
                  ? dark
                    ? { background: 'rgba(255,255,255,0.17)', color: '#fff', boxShadow: 'inset 0 0 0 1px rgba(255,255,255,0.45)' }
                    : { background: '#e8e8e8', color: '#111', boxShadow: 'inset 0 0 0 1px rgba(0,0,0,0.2)' }
                  : { color: dark ? '#aaa' : '#666' };
                const pad = sizeConfig.promptBtnPadding;
                return (
                  <button
                    key={m.id}
                    type="button"
                    data-model-id={m.id}
                    data-request-model-id={requestModelIdOf(m)}
                    aria-pressed={selected}
                    className={`mb-0.5 flex w-full items-center gap-2 rounded-xl text-left text-[12px] ${selected ? '' : dark ? 'hover:bg-white/[0.08] hover:text-[#eee]' : 'hover:bg-[#f5f5f5] hover:text-[#333]'}`}
                    style={{ ...look, padding: `${Math.max(8, pad)}px ${Math.max(10, pad + 2)}px` }}
                    onClick={() => chooseWorkbenchModel(m)}
                  >
                    <Sparkles size={14} className="flex-none" />
                    <span className="min-w-0 truncate">{m.name}</span>
                  </button>
                );
              })}
            </div>,
            document.body,
          )
        : null}
    </div>
  );
}

const menuBox = (p: PopoverPlacement): CSSProperties => ({
  left: p.left,
  top: p.top,
  bottom: p.bottom,
  width: p.width,
  maxHeight: Math.min(244, window.innerHeight * 0.7),
});

const StrokePath = memo(function StrokePath({ stroke }: { stroke: DoodleStroke }) {
  return <path d={doodleStrokeToPath(stroke.points, stroke.kind === 'rect')} fill="none" stroke={stroke.color} strokeWidth={stroke.size} strokeOpacity={stroke.opacity} strokeLinecap="round" strokeLinejoin="round" />;
});

/** The live strokes of the active layer over the image box, with the selection. */
export function LiveStrokes({ record, box }: { record: StateRecord<StrokeState>; box: { width: number; height: number } }) {
  const d = useRecord(record);
  const byId = new Map(d.strokes.map((s) => [s.id, s]));
  const highlight = (id: string, opacity: number) => {
    const s = byId.get(id);
    if (!s) return null;
    return <path key={`sel-${id}`} d={doodleStrokeToPath(s.points, s.kind === 'rect')} fill="none" stroke="#3b82f6" strokeWidth={s.size + 8} strokeOpacity={opacity} strokeLinecap="round" strokeLinejoin="round" />;
  };
  const rect = d.selectionRect ? normalizeRect(d.selectionRect) : null;
  return (
    <svg data-testid="media-workbench-strokes" className="pointer-events-none absolute inset-0 h-full w-full" viewBox={`0 0 ${box.width} ${box.height}`} preserveAspectRatio="none">
      {d.strokes.map((s) => (
        <StrokePath key={s.id} stroke={s} />
      ))}
      {d.selectedId ? highlight(d.selectedId, 0.32) : null}
      {d.selectedIds.filter((id) => id !== d.selectedId).map((id) => highlight(id, 0.24))}
      {rect ? <rect x={rect.x} y={rect.y} width={rect.width} height={rect.height} fill="rgba(59,130,246,0.12)" stroke="#3b82f6" strokeWidth={1.5} strokeDasharray="6 4" /> : null}
    </svg>
  );
}

const transformOf = ({ zoom, pan }: { zoom: number; pan: { x: number; y: number } }) => `translate3d(${pan.x}px, ${pan.y}px, 0) scale(${zoom})`;

export function WorkbenchImageView({ wb, frame }: PartProps) {
  const { drawing, edits, view, inputs } = wb;
  const transform = transformOf(useRecord(wb.store.view));
  const { drawLayers, activeLayerId, order } = useRecord(wb.store.layers);
  const isDrawMode = useSelected(wb.store.tools, (t) => t.isDrawMode);
  const hasLiveStrokes = useSelected(wb.store.strokes, (s) => s.strokes.length > 0);
  const { cropMode, cropRect } = useRecord(wb.store.crop);
  // The overlay's ratio follows the chosen entry and the picture's natural size.
  useSelected(wb.store.chrome, (c) => c.mediaNaturalSize);
  const [box, setBox] = useState({ width: 1, height: 1 });
  const measure = () => {
    const el = inputs.image.current;
    if (!el) return;
    const w = Math.max(1, Math.round(el.offsetWidth));
    const h = Math.max(1, Math.round(el.offsetHeight));
    setBox((b) => (b.width === w && b.height === h ? b : { width: w, height: h }));
  };
  const byId = new Map(drawLayers.map((l) => [l.id, l]));
  // Bottom of the panel first: the panel's top entry is painted last.
  const painted = [...order]
    .reverse()
    .filter((id) => id !== 'base')
    .map((id) => byId.get(id))
    .filter((l): l is DoodleLayer => !!l && l.visible && !!l.dataUrl && !(isDrawMode && l.id === activeLayerId && hasLiveStrokes));
  const drawingOn = isDrawMode && !cropMode;
  const pan = view.panHandlers;
  const handlers = cropMode
    ? { onPointerMove: pan.onPointerMove, onPointerUp: pan.onPointerUp, onPointerCancel: pan.onPointerCancel }
    : drawingOn
      ? { onPointerDown: drawing.pointerDown, onPointerMove: drawing.pointerMove, onPointerUp: drawing.pointerUp, onPointerCancel: drawing.pointerUp }
      : pan;
  return (
    <div className="absolute inset-0 flex items-center justify-center" style={{ zIndex: 10 }} {...handlers}>
      <div style={{ transform, willChange: 'transform', touchAction: 'none', cursor: cropMode ? 'default' : drawingOn ? 'crosshair' : 'grab' }}>
        <div ref={(el) => { inputs.image.current = el; }} className="relative">
          <img
            data-testid="media-workbench-image"
            src={frame.media?.effectiveMediaSrc || ''}
            alt={readString(frame.node.name)}
            draggable={false}
            className="block select-none object-contain"
            style={{ maxWidth: '72vw', maxHeight: '70vh', ...flipPreviewStyle(frame.flipPreview) }}
            onLoad={(e) => {
              const img = e.currentTarget;
              wb.store.chrome.set({ mediaNaturalSize: img.naturalWidth && img.naturalHeight ? { width: img.naturalWidth, height: img.naturalHeight } : null });
              measure();
            }}
          />
          {painted.map((l) => (
            <img key={l.id} src={l.dataUrl} alt="" draggable={false} className="pointer-events-none absolute inset-0 h-full w-full" />
          ))}
          {isDrawMode ? <LiveStrokesMeasured record={wb.store.strokes} box={box} measure={measure} /> : null}
          {cropMode ? <LazyImageCropOverlay rect={cropRect} aspectRatio={edits.overlayRatio()} onChange={(r) => wb.store.crop.set({ cropRect: r })} /> : null}
        </div>
      </div>
    </div>
  );
}

/** Measured again whenever the strokes change, so the overlay keeps the box's size. */
function LiveStrokesMeasured({ record, box, measure }: { record: StateRecord<StrokeState>; box: { width: number; height: number }; measure: () => void }) {
  useRecord(record);
  useLayoutEffect(measure);
  return <LiveStrokes record={record} box={box} />;
}

export function WorkbenchVideoView({ wb, frame }: PartProps) {
  const { trim, view } = wb;
  const transform = transformOf(useRecord(wb.store.view));
  const t = useRecord(wb.store.trim);
  const src = frame.media?.effectiveMediaSrc || '';
  const endSeconds = t.endSeconds || t.duration;
  const pan = view.panHandlers;
  const onDown = (e: ReactPointerEvent) => {
    if ((e.target as Element).closest?.('[data-media-control]')) return;
    pan.onPointerDown(e);
  };
  // In the desktop build video plays through the loopback media server, frames readable.
  const playable = playableMediaSource(src);
  return (
    <>
      <div className="absolute inset-0 flex items-center justify-center" style={{ zIndex: 10 }} {...pan} onPointerDown={onDown}>
        <div style={{ transform, willChange: 'transform', touchAction: 'none' }}>
          <div className="relative inline-block">
            <NodeVideoPlayer
              src={playable.src}
              videoRef={frame.videoRef}
              autoPlay
              initiallyMuted={false}
              crossOrigin={playable.crossOrigin ?? (/^https?:/i.test(src) ? 'anonymous' : undefined)}
              testId="media-workbench-video"
              videoClassName={`block max-w-[78vw] ${t.isTrimMode ? 'max-h-[58vh]' : 'max-h-[70vh]'}`}
              playbackRange={t.isTrimMode ? { startSeconds: t.startSeconds, endSeconds } : undefined}
              onCaptureFrame={frame.api.onCreateStillFrame ? (seconds, video) => trim.captureStill(seconds, video) : undefined}
              onCurrentTimeChange={trim.setTime}
              onDurationChange={(d) => {
                if (Number.isFinite(d)) trim.setDuration(d);
              }}
              onLoadedMetadata={(v) => wb.store.chrome.set({ mediaNaturalSize: v.videoWidth && v.videoHeight ? { width: v.videoWidth, height: v.videoHeight } : null })}
            />
          </div>
        </div>
      </div>
      {t.isTrimMode ? (
        <LazyVideoTrimEditor
          source={src && playable.src}
          duration={t.duration}
          currentTime={t.currentTime}
          startSeconds={t.startSeconds}
          endSeconds={endSeconds}
          isProcessing={t.isClipProcessing}
          stillFrameMarkers={frame.stillFrames.stillFrameMarkers}
          onChange={trim.setRange}
          onSeek={trim.seek}
          onPreview={() => void trim.preview()}
          onReset={trim.reset}
          onComplete={() => void trim.complete()}
          onCreateStillFrame={() => void trim.captureStill()}
          onClose={trim.close}
        />
      ) : null}
    </>
  );
}
