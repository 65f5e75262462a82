// The audio node's workbench: a dialog over the whole window with the sections create,
// voice (speech only), reference and guide, and the request JSON beside them. It sends
// nothing itself: it writes node fields through `onUpdateNode`, replaces the prompt
// through `onApplyPrompt` and calls the node's three handlers.
import { AudioLines, BookOpen, Check, Copy, Loader2, Music, Sparkles, User, X, type LucideIcon } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import type { CanvasNodeRecord } from '../../core/records';
import { musicTemplates, musicWritingTips, type AudioCapability } from './audioPresets';
import {
  actionCards,
  actionSubmittedNotice,
  assistantAnswerPatch,
  assistantEmptyMessage,
  assistantInput,
  assistantTexts,
  continueAtOf,
  createHeads,
  isJsonText,
  modeLabels,
  openingAction,
  openingAssistantMode,
  openingSection,
  sectionsFor,
  showsSunoPanel,
  sunoActionRequest,
  sunoSourceBadge,
  sunoSourceOf,
  templatePatch,
  workbenchModeOf,
  type AssistantMode,
  type SunoAction,
  type SunoActionRequest,
  type WorkbenchMode,
  type WorkbenchSection,
} from './audioWorkbenchRules';
import { GuideSection, ReferenceSection, VoiceSection, type CloneVoiceRequest } from './AudioWorkbenchSections';
import { palette, TipBox, type Palette } from './audioWorkbenchLook';

export type { CloneVoiceRequest } from './AudioWorkbenchSections';

export interface AudioNodeWorkbenchProps {
  open: boolean;
  onClose: () => void;
  isLight: boolean;
  modelName: string;
  modelId: string;
  textAssistantModelName: string;
  textAssistantModels: readonly { id: string; name: string }[];
  selectedTextAssistantModelId: string;
  onSelectTextAssistantModel: (id: string) => void;
  capabilities: AudioCapability;
  sunoAdvancedActions: readonly SunoAction[];
  node: CanvasNodeRecord;
  promptText: string;
  requestPreview: string;
  onUpdateNode: (patch: Partial<CanvasNodeRecord>) => void;
  onApplyPrompt: (text: string) => void;
  onRunTextAssistant: (input: string, mode: AssistantMode) => Promise<string>;
  onRunSunoAdvancedAction: (request: SunoActionRequest) => Promise<void>;
  onCloneVoice: (request: CloneVoiceRequest) => Promise<unknown>;
  voiceCloneBillingLabel: string;
}

const sectionIcons: Record<WorkbenchSection, LucideIcon> = { create: Sparkles, voice: User, reference: AudioLines, guide: BookOpen };
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error ?? ''));
const stop = (e: { stopPropagation(): void }) => e.stopPropagation();

export function AudioNodeWorkbench(props: AudioNodeWorkbenchProps) {
  if (!props.open) return null;
  return <WorkbenchDialog {...props} />;
}

function WorkbenchDialog(props: AudioNodeWorkbenchProps) {
  const { node, capabilities, onClose, onUpdateNode } = props;
  const mode = workbenchModeOf(capabilities);
  const look = palette(props.isLight);
  const [section, setSection] = useState<WorkbenchSection>(() => openingSection(node, mode));

  // The node's stored choices win again whenever they or the mode change.
  const [assistantMode, setAssistantMode] = useState<AssistantMode>(() => openingAssistantMode(node, mode));
  const [action, setAction] = useState<SunoAction>(() => openingAction(node));
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    setSection(openingSection(node, mode));
    setAssistantMode(openingAssistantMode(node, mode));
    setAction(openingAction(node));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the sections follow these fields only, not every edit of the node
  }, [mode, node.audioCustomMode, node.audioTransformAction, node.audioWorkbenchSection]);

  const latestClose = useRef(onClose);
  latestClose.current = onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') latestClose.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const choose = (id: WorkbenchSection) => {
    setSection(id);
    onUpdateNode({ audioWorkbenchSection: id });
  };

  const HeaderIcon = mode === 'music' ? Music : AudioLines;
  return createPortal(
    <div
      data-testid="audio-node-workbench"
      className="fixed inset-0 flex items-center justify-center p-[20px]"
      style={{ zIndex: 14000, background: 'rgba(0, 0, 0, 0.55)', backdropFilter: 'blur(6px)', WebkitBackdropFilter: 'blur(6px)' }}
      onMouseDown={(e) => {
        e.stopPropagation();
        if (e.target === e.currentTarget) onClose();
      }}
      onPointerDown={stop}
      onClick={stop}
      onDoubleClick={stop}
      onContextMenu={stop}
      onWheel={stop}
      // Keys typed here are not canvas shortcuts; Escape still reaches the window listener.
      onKeyDown={(e) => {
        if (e.key !== 'Escape') e.stopPropagation();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label="音频工作台"
        className={`flex flex-col overflow-hidden border shadow-2xl ${look.dialog}`}
        style={{ width: 'min(1480px, calc(100vw - 40px))', height: 'min(820px, calc(100vh - 40px))', borderRadius: 24 }}
      >
        <header className={`flex flex-none items-center gap-3 border-b px-5 py-3.5 ${look.border}`}>
          <span className={`flex h-10 w-10 items-center justify-center rounded-xl ${look.accentSoft}`}>
            <HeaderIcon size={20} />
          </span>
          <div className="min-w-0 flex-1">
            <div className="text-[15px] font-semibold">音频工作台</div>
            <div className={`truncate text-xs ${look.muted}`}>
              {props.modelName} · {modeLabels[mode]}
            </div>
          </div>
          <button type="button" aria-label="关闭音频工作台" className={`flex h-9 w-9 items-center justify-center rounded-xl ${look.hover}`} onClick={onClose}>
            <X size={18} />
          </button>
        </header>
        <div className="grid min-h-0 flex-1" style={{ gridTemplateColumns: '148px minmax(0, 1fr) 330px' }}>
          <nav aria-label="工作台分区" className={`flex flex-col gap-1 border-r p-3 ${look.border}`}>
            {sectionsFor(mode).map((s) => {
              const Icon = sectionIcons[s.id];
              return (
                <button
                  key={s.id}
                  type="button"
                  data-section={s.id}
                  aria-current={s.id === section ? 'page' : undefined}
                  className={`flex items-center gap-2 rounded-xl px-3 py-2 text-left text-[13px] ${s.id === section ? look.selected : look.hover}`}
                  onClick={() => choose(s.id)}
                >
                  <Icon size={15} />
                  {s.label}
                </button>
              );
            })}
          </nav>
          <main className="min-h-0 overflow-y-auto p-5" style={{ overscrollBehavior: 'contain' }}>
            {/* Creation and voice stay mounted while the dialog is open: what was typed, a picked
                sample and a running request's busy flag survive a visit to another section. */}
            <div hidden={section !== 'create'}>
              <CreateSection {...props} mode={mode} look={look} assistantMode={assistantMode} setAssistantMode={setAssistantMode} action={action} setAction={setAction} />
            </div>
            {mode === 'speech' ? (
              <div hidden={section !== 'voice'}>
                <VoiceSection {...props} look={look} />
              </div>
            ) : null}
            {section === 'reference' ? <ReferenceSection node={node} capabilities={capabilities} onUpdateNode={onUpdateNode} look={look} /> : null}
            {section === 'guide' ? <GuideSection modelName={props.modelName} node={node} capabilities={capabilities} mode={mode} look={look} /> : null}
          </main>
          <RequestPreview text={props.requestPreview} look={look} />
        </div>
      </div>
    </div>,
    document.body,
  );
}

interface CreateProps extends AudioNodeWorkbenchProps {
  mode: WorkbenchMode;
  look: Palette;
  assistantMode: AssistantMode;
  setAssistantMode: (m: AssistantMode) => void;
  action: SunoAction;
  setAction: (a: SunoAction) => void;
}

function CreateSection(props: CreateProps) {
  const { mode, look } = props;
  const head = createHeads[mode];
  return (
    <section data-testid="audio-workbench-create" className="flex flex-col gap-4">
      <div>
        <h2 className="text-base font-semibold">{head.heading}</h2>
        <p className={`mt-1 text-[13px] ${look.muted}`}>{head.line}</p>
      </div>
      {mode === 'music' ? (
        <>
          <div>
            <div className={`mb-2 text-xs font-medium ${look.muted}`}>场景模板</div>
            <div className="grid grid-cols-2 gap-2">
              {musicTemplates.map((t) => (
                <button
                  key={t.id}
                  type="button"
                  data-template-id={t.id}
                  className={`rounded-2xl border p-3 text-left ${look.card} ${look.hover}`}
                  onClick={() => {
                    props.onApplyPrompt(t.prompt);
                    props.onUpdateNode(templatePatch(t));
                  }}
                >
                  <div className="text-[13px] font-semibold">{t.label}</div>
                  <div className={`mt-1 text-xs leading-5 ${look.muted}`}>{t.prompt}</div>
                </button>
              ))}
            </div>
          </div>
          <TipBox look={look}>{musicWritingTips.musicPrompt}</TipBox>
          <div className="grid grid-cols-2 gap-2">
            <ExplainCell look={look} title="灵感创作" text="写主题与氛围，模型自动补全歌曲结构。适合小白和快速试稿。" />
            <ExplainCell look={look} title="自定义歌词" text="使用 [Verse]、[Chorus]、[Bridge] 控制段落，适合精确创作。" />
          </div>
        </>
      ) : null}
      {mode === 'sound' ? (
        <>
          <TipBox look={look}>建议按“场景 → 声音来源 → 材质与距离 → 强弱变化 → 时长”描述。声音设计不需要选择音色。</TipBox>
          <ExampleBox look={look} caption="示例" text="雨夜街道，近处细密雨滴敲打金属雨棚，远处偶尔驶过汽车，5 秒内由弱到强，不要音乐和人声" />
        </>
      ) : null}
      {mode === 'speech' ? (
        <>
          <TipBox look={look}>{musicWritingTips.voice}</TipBox>
          <ExampleBox look={look} caption="推荐描述顺序" text="人物身份 → 年龄感 → 情绪 → 语速 → 停顿 → 使用场景" />
        </>
      ) : null}
      {showsSunoPanel(mode, props.modelId) ? <SunoPanel {...props} /> : null}
      <WritingAssistant {...props} />
    </section>
  );
}

function ExplainCell({ look, title, text }: { look: Palette; title: string; text: string }) {
  return (
    <div className={`rounded-2xl border p-3 ${look.card}`}>
      <div className="text-[13px] font-semibold">{title}</div>
      <div className={`mt-1 text-xs leading-5 ${look.muted}`}>{text}</div>
    </div>
  );
}

function ExampleBox({ look, caption, text }: { look: Palette; caption: string; text: string }) {
  return (
    <div className={`rounded-2xl border p-3 ${look.card}`}>
      <div className={`mb-1 text-xs font-medium ${look.muted}`}>{caption}</div>
      <div className="font-mono text-xs leading-5">{text}</div>
    </div>
  );
}

/** One request at a time with its busy flag and the failure's message. */
function useBusyTask() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const run = async (task: () => Promise<void>) => {
    setBusy(true);
    setError('');
    try {
      await task();
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, setError, run };
}

function WritingAssistant(props: CreateProps) {
  const { mode, look, assistantMode, setAssistantMode } = props;
  const texts = assistantTexts[mode];
  const [input, setInput] = useState('');
  const { busy, error, setError, run: runTask } = useBusyTask();
  const effectiveMode: AssistantMode = mode === 'music' ? assistantMode : 'sound-design';
  const models = props.textAssistantModels;

  const run = () => {
    const text = assistantInput(input, props.promptText);
    if (!text) return setError(assistantEmptyMessage);
    return runTask(async () => {
      const answer = await props.onRunTextAssistant(text, effectiveMode);
      props.onApplyPrompt(answer);
      const patch = assistantAnswerPatch(mode, effectiveMode);
      if (patch) props.onUpdateNode(patch);
    });
  };

  return (
    <div data-testid="audio-writing-assistant" className={`flex flex-col gap-3 rounded-2xl border p-4 ${look.card}`}>
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <div className="text-[14px] font-semibold">{texts.title}</div>
          <div className={`mt-0.5 text-xs ${look.muted}`}>{texts.subtitle}</div>
        </div>
        {mode === 'music' ? (
          <div role="group" aria-label="助手模式" className={`flex flex-none rounded-xl border p-0.5 text-xs ${look.border}`}>
            {(
              [
                ['lyrics', '写歌词'],
                ['sound-design', '优化描述'],
              ] as const
            ).map(([id, label]) => (
              <button key={id} type="button" aria-pressed={assistantMode === id} className={`rounded-lg px-2.5 py-1 ${assistantMode === id ? look.selected : look.hover}`} onClick={() => setAssistantMode(id)}>
                {label}
              </button>
            ))}
          </div>
        ) : null}
      </div>
      <label className="flex flex-col gap-1 text-xs">
        <span className={look.muted}>助手文字模型</span>
        <select
          aria-label="助手文字模型"
          title={props.textAssistantModelName || '未找到可用文字模型'}
          disabled={!models.length}
          value={models.length ? props.selectedTextAssistantModelId : ''}
          className={`h-8 rounded-lg border px-2 text-xs ${look.field}`}
          onChange={(e) => props.onSelectTextAssistantModel(e.target.value)}
        >
          {models.length ? (
            models.map((m) => (
              <option key={m.id} value={m.id}>
                {m.name}
              </option>
            ))
          ) : (
            <option value="">未找到可用文字模型</option>
          )}
        </select>
      </label>
      <textarea
        aria-label={texts.title}
        placeholder={texts.placeholder}
        value={input}
        rows={3}
        className={`resize-none rounded-xl border p-2.5 text-[13px] leading-5 outline-none ${look.field}`}
        onChange={(e) => setInput(e.target.value)}
      />
      {error ? <div className="text-xs text-red-500">{error}</div> : null}
      <button type="button" disabled={busy} className={`flex h-9 items-center justify-center gap-1.5 rounded-xl text-[13px] font-medium ${look.primary} ${busy ? 'cursor-wait opacity-60' : ''}`} onClick={() => void run()}>
        {busy ? (
          <>
            <Loader2 size={14} className="animate-spin" />
            正在生成草稿
          </>
        ) : (
          texts.button
        )}
      </button>
    </div>
  );
}

function SunoPanel(props: CreateProps) {
  const { look, node, action, setAction } = props;
  const enabled = new Set(props.sunoAdvancedActions);
  const source = sunoSourceOf(node);
  const [text, setText] = useState('');
  const [continueAt, setContinueAt] = useState(30);
  const { busy, error, setError, run: runTask } = useBusyTask();
  const [notice, setNotice] = useState('');
  const runLabel = actionCards.find((c) => c.action === action)?.runLabel ?? '';

  const run = () => {
    setNotice('');
    return runTask(async () => {
      await props.onRunSunoAdvancedAction(sunoActionRequest(action, text, props.promptText, continueAt));
      setNotice(actionSubmittedNotice);
    });
  };

  return (
    <div data-testid="suno-advanced-actions" className={`flex flex-col gap-3 rounded-2xl border p-4 ${look.card}`}>
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <div className="text-[14px] font-semibold">Suno 高级处理</div>
          <div className={`mt-0.5 text-xs leading-5 ${look.muted}`}>基于当前节点最后一次 Suno 任务执行续写、风格翻唱或人声分轨。每次都是新的真实异步任务，会按Velora线路实际用量计费。</div>
        </div>
        <span data-testid="suno-source-badge" className={`flex-none rounded-full px-2.5 py-1 text-[11px] font-medium ${source ? 'bg-emerald-500/15 text-emerald-500' : 'bg-amber-500/15 text-amber-500'}`}>
          {sunoSourceBadge(source)}
        </span>
      </div>
      <div className="grid grid-cols-3 gap-2">
        {actionCards.map((c) => {
          const on = enabled.has(c.action);
          return (
            <button
              key={c.action}
              type="button"
              data-action={c.action}
              disabled={!on}
              aria-pressed={c.action === action}
              className={`rounded-xl border p-3 text-left ${c.action === action ? look.selected : look.card} ${on ? look.hover : 'cursor-not-allowed opacity-45'}`}
              onClick={() => {
                setAction(c.action);
                setText('');
                setError('');
                setNotice('');
              }}
            >
              <div className="text-[13px] font-semibold">{c.title}</div>
              <div className={`mt-0.5 text-[11px] ${look.muted}`}>{on ? c.subtitle : `${c.subtitle} · 当前线路维护中`}</div>
            </button>
          );
        })}
      </div>
      {action === 'extend' ? (
        <label className="flex flex-col gap-1 text-xs">
          <span className={look.muted}>从第几秒继续（continue_at）</span>
          <input type="number" min={1} step={1} value={continueAt} className={`h-8 w-32 rounded-lg border px-2 text-xs ${look.field}`} onChange={(e) => setContinueAt(continueAtOf(e.target.value))} />
        </label>
      ) : null}
      {action === 'extend' || action === 'cover' ? (
        <label className="flex flex-col gap-1 text-xs">
          <span className={look.muted}>{action === 'extend' ? '续写歌词或方向（可选）' : '翻唱歌词或方向（可选，风格读取当前“风格”设置）'}</span>
          <textarea value={text} rows={2} placeholder="留空时使用当前节点提示词" className={`resize-none rounded-xl border p-2.5 text-[13px] outline-none ${look.field}`} onChange={(e) => setText(e.target.value)} />
        </label>
      ) : null}
      {error ? <div className="text-xs text-red-500">{error}</div> : null}
      {notice ? <div className="text-xs text-emerald-500">{notice}</div> : null}
      <button
        type="button"
        data-testid="suno-advanced-run"
        disabled={busy || !enabled.has(action) || !source}
        className={`flex h-9 items-center justify-center gap-1.5 rounded-xl text-[13px] font-medium ${look.primary} disabled:cursor-not-allowed disabled:opacity-45`}
        onClick={() => void run()}
      >
        {busy ? (
          <>
            <Loader2 size={14} className="animate-spin" />
            任务提交中
          </>
        ) : (
          `执行${runLabel}`
        )}
      </button>
      {!source ? <div className={`text-xs ${look.muted}`}>先在当前节点完成一次 Suno 生成，获得真实 task_id 后即可操作。</div> : null}
    </div>
  );
}

function RequestPreview({ text, look }: { text: string; look: Palette }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const copy = () => {
    void navigator.clipboard?.writeText(text).then(
      () => {
        setCopied(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), 1400);
      },
      () => undefined,
    );
  };
  return (
    <aside className={`flex min-h-0 flex-col gap-2 border-l p-4 ${look.border}`}>
      <div className="flex items-center gap-2">
        <BookOpen size={15} />
        <span className="flex-1 text-[13px] font-semibold">最终提交 JSON</span>
        <button type="button" data-testid="audio-workbench-copy" className={`flex h-7 items-center gap-1 rounded-lg border px-2 text-xs ${look.border} ${look.hover}`} onClick={copy}>
          {copied ? <Check size={13} /> : <Copy size={13} />}
          {copied ? '已复制' : '复制'}
        </button>
      </div>
      <pre data-testid="audio-workbench-request" className={`min-h-0 flex-1 overflow-auto whitespace-pre-wrap break-all rounded-xl border p-3 font-mono text-[11px] leading-5 ${look.card}`}>
        {text}
      </pre>
      {isJsonText(text) ? <div className={`text-[11px] ${look.muted}`}>此处与真实提交请求共用构建函数；不会显示 API Key。</div> : null}
    </aside>
  );
}

