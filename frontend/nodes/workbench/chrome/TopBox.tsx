// The tool strip at the top with its tab, the entries of each mode, and the info panel.
import { AlertCircle, ChevronDown, ChevronUp, Crop, Download, FlipHorizontal2, FlipVertical2, Loader2, RefreshCw, RotateCcw, RotateCw, Save, Scissors, Sparkles, X } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, type MutableRefObject, type ReactNode } from 'react';
import type { NodeApi } from '../../../core/nodeApi';
import type { CanvasNodeRecord } from '../../../core/records';
import { useI18n } from '../../../shell/i18n/I18nProvider';
import { readNumber, readString } from '../../api/fields';
import { imageFileName, imageKind, imageSizeLabel } from '../../media/mediaLabels';
import { downloadNodeMedia } from '../../run/download';
import { nearestRatioLabel } from '../../run/imageSettings';
import { messageOf, type ImageOperationKey } from '../imageOperations';
import type { Workbench } from '../managers/workbench';
import { useRecord, useSelected } from '../store';
import { toolStripMaxWidth } from '../toolStrip';
import { GuardedButton } from './GuardedButton';
import { modeOf, useRun, stop, type PartProps } from '../viewProps';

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
  awaitingPicture: boolean;
  /** Read only when an entry acts. */
  wb: Workbench;
}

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
  // Also while the node's new picture is not on screen yet: a save or an edit then would not work on what is shown.
  const busy = c.imageOperationKey !== null || c.awaitingPicture;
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

export function TopBox({ wb, frame }: PartProps) {
  const { mediaTopBarVisible, isInfoPopoverOpen } = useRecord(wb.store.chrome);
  const { cropMode, imageOperationKey, awaitingPicture } = useRecord(wb.store.crop);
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
    awaitingPicture,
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
              <GuardedButton
                key={tool.label}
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
              </GuardedButton>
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
