// The board's regions: the top bar, the stage with the board surface, the side panels, the
// review overlay and the hint, and the footer with the file inputs. Each part fills its
// region with its own components; the frame places them, stacks them and colours them.
import type { ChangeEvent, CSSProperties, ReactNode } from 'react';
import { Check, Download, FileJson, ImagePlus, Upload } from 'lucide-react';
import { motion } from 'framer-motion';
import { DrawingCanvas, DrawingToolbar } from '../drawing/DrawingRegions';
import { StageOverlay } from '../stage/StageOverlay';
import { BoardStrip, BoardSurfaceBoardLayers, DurationGroup, PlaybackGroup } from '../boards/BoardRegions';
import { ReviewOverlay } from '../review/ReviewOverlay';
import { ActiveSlotLayer, LayerPopup } from '../slots/SlotRegions';
import { GenerationSection, ReferencePanel, SurfaceReferenceLayers } from '../references/ReferenceRegions';
import { PresetPickers, StorySection } from '../story/StoryRegions';
import { ControlGroup, ToolButton } from '../frame/controls';
import { useStoryboard } from '../frame/scope';
import type { StoryboardOps } from './ops';

const slide = '200ms ease';
const hiddenScrollBars = '[scrollbar-width:none] [&::-webkit-scrollbar]:hidden';

/** A bar's row: slides away by 48 px and fades while hidden, keeping the bar's height. */
function BarRow({ hidden, direction, children }: { hidden: boolean; direction: -1 | 1; children: ReactNode }) {
  return (
    <div
      className="mx-auto flex w-full flex-wrap items-center justify-center gap-2"
      style={{
        maxWidth: direction < 0 ? 1180 : undefined,
        transform: hidden ? `translateY(${direction * 48}px)` : 'none',
        opacity: hidden ? 0 : 1,
        pointerEvents: hidden ? 'none' : undefined,
        transition: `transform ${slide}, opacity ${slide}`,
      }}
    >
      {children}
    </div>
  );
}

function TopBar() {
  const { s, host, ops } = useStoryboard<StoryboardOps>();
  const hidden = !s.barsVisible.top || s.isReviewMode;
  return (
    <div data-testid="storyboard-top-bar" className="relative shrink-0 px-5 pt-4 pb-2.5" style={{ zIndex: 260, background: host.theme.stage }}>
      <BarRow hidden={hidden} direction={-1}>
        <DrawingToolbar />
        <ControlGroup>
          <ToolButton title={host.t('saveAndClose')} emphasised data-testid="storyboard-save-close" onClick={ops.saveAndClose}>
            <Check size={16} />
          </ToolButton>
        </ControlGroup>
      </BarRow>
    </div>
  );
}

function SidePanel({ side, children, title }: { side: 'left' | 'right'; children: ReactNode; title?: string }) {
  const { s, host, ops } = useStoryboard<StoryboardOps>();
  const open = s.sidePanels[side];
  const look = side === 'left' ? host.theme.leftPanel : host.theme.rightPanel;
  const style: CSSProperties = {
    top: 40,
    bottom: 40,
    width: side === 'left' ? 254 : 304,
    [side]: 0,
    zIndex: 40,
    background: look.background,
    borderColor: look.border,
    color: look.text,
    transform: open ? 'none' : `translateX(${side === 'left' ? '-100%' : '100%'})`,
    pointerEvents: open ? undefined : 'none',
    transition: `transform ${slide}`,
  };
  return (
    <aside
      data-testid={`storyboard-${side}-panel`}
      aria-hidden={!open}
      aria-label={title}
      className={`absolute flex flex-col overflow-y-auto border backdrop-blur-md ${side === 'left' ? 'rounded-r-2xl border-l-0' : 'rounded-l-2xl border-r-0'} ${hiddenScrollBars}`}
      style={style}
      onWheel={ops.stopWheel}
    >
      {children}
    </aside>
  );
}

/** While a side panel is away, its edge names the key that brings it (the keys are its only switch). */
function PanelKeyHint({ side }: { side: 'left' | 'right' }) {
  const { s, host } = useStoryboard<StoryboardOps>();
  if (s.sidePanels[side]) return null;
  return (
    <div
      data-testid={`storyboard-${side}-hint`}
      className={`pointer-events-none absolute top-1/2 -translate-y-1/2 px-2 py-3 text-xs leading-5 [writing-mode:vertical-rl] ${side === 'left' ? 'left-0 rounded-r-xl' : 'right-0 rounded-l-xl'}`}
      style={{ zIndex: 40, opacity: 0.9, background: host.theme.hint.background, color: host.theme.hint.text }}
    >
      {side === 'left' ? '按 A 打开参考资产' : '按 D 打开故事与生成'}
    </div>
  );
}

function BoardSurface() {
  const { s, host, ops } = useStoryboard<StoryboardOps>();
  const { w, h } = s.canvasSize;
  return (
    <div
      ref={(el) => {
        s.boardSurfaceRef.current = el;
      }}
      data-testid="storyboard-surface"
      className="absolute overflow-hidden rounded bg-white"
      style={{
        left: '50%',
        top: '47%',
        width: w,
        height: h,
        transform: `translate(-50%, -50%) translate(${s.boardPan.x}px, ${s.boardPan.y}px) scale(${s.boardZoom})`,
        transformOrigin: 'center center',
        boxShadow: host.theme.surfaceShadow,
        touchAction: 'none',
        cursor: ops.surfaceCursor(),
      }}
      onPointerDown={ops.handleSurfacePointerDown}
      onDragOver={ops.handleSurfaceDragOver}
      onDrop={ops.handleSurfaceDrop}
    >
      <DrawingCanvas />
      <ActiveSlotLayer />
      <SurfaceReferenceLayers />
      <BoardSurfaceBoardLayers />
      <StageOverlay />
    </div>
  );
}

/** The active board's picture could not be decoded: the board keeps it until the user chooses to draw anew. */
function UndecodedPictureNotice() {
  const { host, ops } = useStoryboard<StoryboardOps>();
  return (
    <div
      role="status"
      data-testid="storyboard-undecoded-notice"
      className="absolute left-1/2 top-16 z-30 flex -translate-x-1/2 items-center gap-3 rounded-xl border px-4 py-2 text-xs shadow-lg"
      style={{ background: host.theme.popover.background, color: host.theme.popover.text, borderColor: host.theme.popover.border }}
      onPointerDown={(e) => e.stopPropagation()}
    >
      <span>这张画板图片无法显示，原图已保留，绘制会替换它。</span>
      <button type="button" className="rounded-lg bg-[#ffd400] px-3 py-1 font-medium text-[#1a1a1a]" onClick={ops.drawOverUndecodedPicture}>
        在空白画布上绘制
      </button>
    </div>
  );
}

function Stage() {
  const { s, host, ops } = useStoryboard<StoryboardOps>();
  return (
    <div
      ref={(el) => {
        s.stageRef.current = el;
      }}
      data-testid="storyboard-stage"
      className="relative min-h-0 flex-1 overflow-hidden"
      style={{ background: host.theme.stage }}
      onWheel={ops.zoomByWheel}
      onPointerMove={ops.handleStagePointerMove}
      onPointerUp={ops.handleStagePointerUp}
      onPointerCancel={ops.handleStagePointerUp}
      onPointerLeave={() => s.setEraserCursor(null)}
    >
      <BoardSurface />
      {s.pictureUndecoded && !s.isReviewMode && <UndecodedPictureNotice />}
      {!s.isReviewMode && (
        <>
          <SidePanel side="left" title="参考资产">
            <ReferencePanel />
          </SidePanel>
          <SidePanel side="right">
            <StorySection />
            <PresetPickers />
            <GenerationSection />
          </SidePanel>
          <PanelKeyHint side="left" />
          <PanelKeyHint side="right" />
        </>
      )}
      <ReviewOverlay />
      {s.hintVisible && (
        <div
          data-testid="storyboard-hint"
          className="pointer-events-none absolute bottom-4 left-1/2 -translate-x-1/2 rounded-full px-4 py-1.5 text-xs whitespace-nowrap"
          style={{ opacity: 0.8, background: host.theme.hint.background, color: host.theme.hint.text }}
        >
          滚轮缩放 · 空格拖动画布 · 保存后更新涂鸦节点预览
        </div>
      )}
    </div>
  );
}

/** The four hidden inputs; each is emptied after a choice so the same file can be chosen again. */
function FileInputs() {
  const { s, ops } = useStoryboard<StoryboardOps>();
  const take = (handle: (files: File[]) => void) => (e: ChangeEvent<HTMLInputElement>) => {
    const files = Array.from(e.target.files ?? []);
    e.target.value = '';
    if (files.length) handle(files);
  };
  const hidden = 'hidden';
  return (
    <>
      <input ref={(el) => void (s.characterFileInputRef.current = el)} type="file" accept="image/*" multiple className={hidden} data-testid="storyboard-character-input" onChange={take(ops.handleCharacterFiles)} />
      <input ref={(el) => void (s.boardImageInputRef.current = el)} type="file" accept="image/*" className={hidden} data-testid="storyboard-board-image-input" onChange={take((f) => ops.handleBoardImageFile(f[0]))} />
      <input ref={(el) => void (s.slotFileInputRef.current = el)} type="file" accept="image/*" className={hidden} data-testid="storyboard-slot-input" onChange={take((f) => ops.handleSlotFile(f[0]))} />
      <input ref={(el) => void (s.storyFileInputRef.current = el)} type="file" accept=".txt,.doc,.docx" className={hidden} data-testid="storyboard-story-input" onChange={take((f) => ops.handleStoryFile(f[0]))} />
    </>
  );
}

function ImportExportGroup() {
  const { ops } = useStoryboard<StoryboardOps>();
  const importTitle = '导入图片到当前画板图槽';
  return (
    <ControlGroup testId="storyboard-import-export">
      <ToolButton title={importTitle} onClick={ops.pickBoardImage}>
        <ImagePlus size={16} />
      </ToolButton>
      <ToolButton title="导出当前画板 PNG" data-testid="storyboard-export-png" onClick={ops.exportBoardPng}>
        <Download size={16} />
      </ToolButton>
      <ToolButton title={importTitle} onClick={ops.pickBoardImage}>
        <Upload size={16} />
      </ToolButton>
      <ToolButton title="导出分镜 JSON" data-testid="storyboard-export-json" onClick={ops.exportStoryboardJson}>
        <FileJson size={16} />
      </ToolButton>
    </ControlGroup>
  );
}

function Footer() {
  const { s, host } = useStoryboard<StoryboardOps>();
  const hidden = !s.barsVisible.bottom || s.isReviewMode;
  return (
    <div
      data-testid="storyboard-footer"
      className="relative shrink-0 px-4 py-2.5"
      style={{
        zIndex: 260,
        background: hidden ? host.theme.footerHidden : host.theme.footer.background,
        borderTop: `1px solid ${hidden ? 'transparent' : host.theme.footer.border}`,
        transition: `background ${slide}, border-color ${slide}`,
      }}
    >
      <FileInputs />
      <BarRow hidden={hidden} direction={1}>
        <div className="flex w-full items-center gap-3">
          <PlaybackGroup />
          <div className={`flex min-w-0 flex-1 ${hiddenScrollBars}`}>
            <BoardStrip />
          </div>
          <DurationGroup />
          <ImportExportGroup />
        </div>
      </BarRow>
    </div>
  );
}

export function BoardLayout() {
  const { s, host } = useStoryboard<StoryboardOps>();
  return (
    <motion.div
      data-storyboard-root="true"
      data-testid="storyboard-board"
      className="fixed inset-0 flex flex-col overflow-hidden select-none"
      style={{ zIndex: 10020, background: s.isReviewMode ? host.theme.reviewBackdrop : host.theme.backdrop }}
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      transition={{ duration: 0.2 }}
    >
      <TopBar />
      <Stage />
      <Footer />
      <LayerPopup />
    </motion.div>
  );
}
