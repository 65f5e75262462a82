// The bottom bar: the prompt bubble, the model list, the settings chips and the run button.
import { ChevronDown, ChevronUp, Sparkles, ArrowUp } from 'lucide-react';
import { useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { createPortal } from 'react-dom';
import type { SizeConfig } from '../../../core/sizeConfig';
import { requestModelIdOf, type ModelConfig } from '../../../generation/models/modelCatalog';
import { readString } from '../../api/fields';
import { menuSizes, placePopover, type PopoverPlacement } from '../../controls/placement';
import { modelMenuWidth } from '../../run/modelChoice';
import { useRecord } from '../store';
import { modeOf, useRun, stop, type PartProps } from '../viewProps';
import { GuardedButton } from './GuardedButton';
import { approximateRatio } from './TopBox';

/** The model list's box for the bottom bar's button. */
export function workbenchModelMenuPlacement(button: DOMRect, names: readonly string[], size: Pick<SizeConfig, 'promptBtnFontSize' | 'promptBtnPadding' | 'promptBtnIconSize'>): PopoverPlacement {
  const font = Math.max(11, size.promptBtnFontSize);
  const request = menuSizes.model(names.length, modelMenuWidth(names, font, size.promptBtnIconSize), font, size.promptBtnPadding);
  return placePopover(button, request.width, request.height, 'center');
}

export function BottomArea({ wb, frame }: PartProps) {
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
        <GuardedButton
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
        </GuardedButton>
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
