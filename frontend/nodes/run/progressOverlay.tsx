// The card over a node while its generation runs, while the result is written,
// when its task waits for the user and when it failed. Progress is honest: the
// provider's percent (never 100 before the result), else the seconds waited.
import { useEffect, useRef, useState, type ReactElement, type SyntheticEvent } from 'react';
import { AlertTriangle, Check, Loader2 } from 'lucide-react';
import { mediaTaskProgress, type MediaTask } from '../../generation/requests/mediaTask';
import { useI18n } from '../../shell/i18n/I18nProvider';
import { chineseMessage } from '../../shell/rawErrors';
import type { NodeRecordLike } from '../api/fields';

const committingMs = 420;
const failedFallbackText = { zh: '请检查提示词、点数或网络后重试。', en: 'Check the prompt, balance, or network and try again.' } as const;

type Lang = 'zh' | 'en';
const langOf = (lang: string): Lang => (lang === 'en' ? 'en' : 'zh');

const taskOf = (node: NodeRecordLike): MediaTask | undefined => {
  const task = node.mediaTask;
  return task && typeof task === 'object' ? (task as MediaTask) : undefined;
};

/** "涂鸦" for a drawing node, the text table's kind text for the four kinds, else "AI". */
export function nodeKindLabel(type: string, t: (key: string) => string, lang: string): string {
  if (type === 'doodle') return langOf(lang) === 'en' ? 'Doodle' : '涂鸦';
  return type === 'text' || type === 'image' || type === 'video' || type === 'audio' ? t(type) : 'AI';
}

/** The provider already holds the task: it has a task id, or the task or node is processing. */
export function hasUpstreamTask(node: NodeRecordLike): boolean {
  const task = taskOf(node);
  return !!task?.taskId || task?.phase === 'processing' || node.generationStatus === 'processing';
}

const finiteTime = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const secondsSince = (start: number) => Math.max(0, Math.floor((Date.now() - start) / 1000));

interface ProgressClock {
  isCommittingResult: boolean;
  elapsedSeconds: number;
}

/** The committing stage after a success and the seconds waited, counted from the task's creation. */
function useProgressClock(node: NodeRecordLike, isBusy: boolean): ProgressClock {
  const status = node.generationStatus;
  const createdAt = finiteTime(taskOf(node)?.createdAt);
  const [committing, setCommitting] = useState(false);
  const wasBusy = useRef(isBusy);
  useEffect(() => {
    const finished = wasBusy.current && !isBusy && status === 'success';
    wasBusy.current = isBusy;
    if (!finished) {
      setCommitting(false);
      return;
    }
    setCommitting(true);
    const timer = setTimeout(() => setCommitting(false), committingMs);
    return () => clearTimeout(timer);
  }, [isBusy, status]);

  const busySince = useRef<number | null>(isBusy ? Date.now() : null);
  const [elapsed, setElapsed] = useState(() => (isBusy ? secondsSince(createdAt ?? Date.now()) : 0));
  useEffect(() => {
    if (!isBusy) {
      busySince.current = null;
      if (!committing) setElapsed(0);
      return;
    }
    busySince.current ??= Date.now();
    const start = createdAt ?? busySince.current;
    const tick = () => setElapsed(secondsSince(start));
    tick();
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [isBusy, createdAt, committing]);

  return { isCommittingResult: committing && !isBusy, elapsedSeconds: elapsed };
}

const texts = {
  zh: {
    title: (kind: string, done: boolean) => `${kind}${done ? '生成完成' : '生成中'}`,
    committed: '结果已返回，正在写入画布',
    waiting: (s: number) => `已等待 ${s}s · 结果返回前进度不会提前完成`,
    committingStage: '回填节点',
    processingStage: (type: string) => `上游生成${type === 'video' ? '视频' : type === 'audio' ? '音频' : '内容'}`,
    submittingStage: '提交请求',
    attention: '任务等待确认',
    resume: '继续查询原任务',
    course: (done: boolean) => (done ? '已提交 → 已完成' : '已提交 → 生成中'),
  },
  en: {
    title: (kind: string, done: boolean) => (done ? `${kind} ready` : `Generating ${kind}`),
    committed: 'The result returned and is being written to the canvas.',
    waiting: (s: number) => `Waiting ${s}s · progress will not finish before the result returns.`,
    committingStage: 'Filling node',
    processingStage: () => 'Generating upstream',
    submittingStage: 'Submitting request',
    attention: 'Task needs attention',
    resume: 'Continue checking',
    course: (done: boolean) => (done ? 'Pending → Success' : 'Pending → Processing'),
  },
};

interface GenerationProgressOverlayProps extends ProgressClock {
  node: NodeRecordLike;
  isBusy: boolean;
  /** The configured node width, for a node without its own. */
  nodeWidth: number;
  isLight: boolean;
  /** Resumes a task in attention; without it the card offers no button. */
  onResumeAttention?: () => void;
}

const stop = (e: SyntheticEvent) => e.stopPropagation();

/** Whether the overlay shows for this node now. */
function progressOverlayVisible(node: NodeRecordLike, isBusy: boolean, isCommittingResult: boolean): boolean {
  if (node.type === '3d') return false;
  return isBusy || isCommittingResult || node.generationStatus === 'attention' || node.generationStatus === 'failed';
}

function GenerationProgressOverlay(props: GenerationProgressOverlayProps) {
  const { node, isBusy, isCommittingResult, elapsedSeconds, isLight } = props;
  const { t, lang } = useI18n();
  if (!progressOverlayVisible(node, isBusy, isCommittingResult)) return null;
  const l = langOf(lang);
  const tx = texts[l];
  const width = finiteTime(node.width) || props.nodeWidth;
  const cardStyle = {
    minWidth: Math.min(210, Math.max(150, width - 52)),
    background: isLight ? 'rgba(255,255,255,0.94)' : 'rgba(24,24,27,0.92)',
    color: isLight ? '#18181b' : '#f4f4f5',
    border: `1px solid ${isLight ? 'rgba(0,0,0,0.08)' : 'rgba(255,255,255,0.1)'}`,
  };
  const muted = isLight ? 'rgba(24,24,27,0.6)' : 'rgba(244,244,245,0.6)';
  // A text saved by an earlier run may still hold a raw engine or system text.
  const error = typeof node.generationError === 'string' && node.generationError.trim() ? (l === 'zh' ? chineseMessage(node.generationError) : node.generationError) : failedFallbackText[l];
  const layer = (stage: string, card: ReactElement) => (
    <div data-testid="generation-progress-overlay" data-stage={stage} className="absolute inset-0 z-20 flex items-center justify-center p-4" style={{ pointerEvents: 'none' }}>
      {card}
    </div>
  );

  if (isBusy || isCommittingResult) {
    const committing = !isBusy && isCommittingResult;
    const progress = mediaTaskProgress({ hasUpstreamTask: hasUpstreamTask(node), isCommittingResult: committing, providerProgressPercent: taskOf(node)?.providerProgressPercent });
    const percent = progress.percent === null ? null : Math.round(progress.percent);
    const kind = nodeKindLabel(node.type, t, lang);
    const stage = progress.stage === 'committing' ? tx.committingStage : progress.stage === 'processing' ? tx.processingStage(node.type) : tx.submittingStage;
    return layer(
      progress.stage,
      <div className="rounded-xl px-3 py-2.5 shadow-lg" style={cardStyle}>
        <div className="flex items-center gap-2 text-xs font-medium">
          {committing ? <Check size={14} /> : <Loader2 size={14} className="animate-spin" />}
          <span className="flex-1 truncate" data-testid="generation-progress-title">{tx.title(kind, committing)}</span>
          <span className="tabular-nums" data-testid="generation-progress-figure">{percent !== null ? `${percent}%` : `${elapsedSeconds}s`}</span>
        </div>
        <div className="mt-1 text-[10px]" style={{ color: muted }} data-testid="generation-progress-detail">
          {committing ? tx.committed : tx.waiting(elapsedSeconds)}
        </div>
        <div className="relative mt-2 overflow-hidden rounded-full" style={{ height: 6, background: isLight ? 'rgba(0,0,0,0.08)' : 'rgba(255,255,255,0.12)' }}>
          {progress.isDeterminate ? (
            <div data-testid="generation-progress-bar" className="h-full rounded-full" style={{ width: `${percent ?? 0}%`, background: isLight ? '#18181b' : '#f4f4f5', transition: 'width 700ms ease-out' }} />
          ) : (
            <div data-testid="generation-progress-bar" data-indeterminate="" className="h-full w-1/3 rounded-full" style={{ background: isLight ? '#18181b' : '#f4f4f5', animation: 'mivo-task-indeterminate 1.35s ease-in-out infinite' }} />
          )}
        </div>
        <div className="mt-1.5 flex justify-between gap-2 text-[10px]" style={{ color: muted }}>
          <span>{stage}</span>
          <span>{tx.course(committing)}</span>
        </div>
      </div>,
    );
  }

  if (node.generationStatus === 'attention') {
    return layer(
      'attention',
      <div className="rounded-xl px-3 py-2.5 shadow-lg" style={{ ...cardStyle, pointerEvents: 'auto' }} onMouseDown={stop} onPointerDown={stop} onClick={stop} onDoubleClick={stop}>
        <div className="flex items-center gap-2 text-xs font-medium">
          <AlertTriangle size={14} color="#d97706" />
          <span>{tx.attention}</span>
        </div>
        <div className="mt-1 text-[10px] leading-snug" style={{ color: muted }}>{error}</div>
        {props.onResumeAttention ? (
          <button
            type="button"
            className="mt-2 rounded-md px-2.5 py-1 text-[11px] font-medium text-white"
            style={{ background: '#b45309' }}
            onClick={(e) => {
              e.stopPropagation();
              props.onResumeAttention?.();
            }}
          >
            {tx.resume}
          </button>
        ) : null}
      </div>,
    );
  }

  return layer(
    'failed',
    <div className="rounded-xl px-3 py-2.5 shadow-lg" style={cardStyle}>
      <div className="flex items-center gap-2 text-xs font-medium">
        <span className="inline-block h-1.5 w-1.5 rounded-full" style={{ background: '#f59e0b' }} />
        <span>{t('genFailed')}</span>
      </div>
      <div className="mt-1 line-clamp-3 text-[10px] leading-snug" style={{ color: muted }}>{error}</div>
    </div>,
  );
}

/** The overlay with its own clock: mount it last in the node's content area. */
export function NodeProgressOverlay(props: Omit<GenerationProgressOverlayProps, keyof ProgressClock>) {
  const clock = useProgressClock(props.node, props.isBusy);
  return <GenerationProgressOverlay {...props} {...clock} />;
}
