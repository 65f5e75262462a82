// STAND-IN: the trim inputs of a video node and the image edit actions, until the media
// workbench's trim bar and the image edit tools replace them; these keep the workspace
// calls (`onCreateVideoClip`, `onCreateDerivedImage`, `onCommitImageComposite`) reachable
// with small controls shown while the node is selected.
import { useEffect, useState, type ReactNode } from 'react';
import type { CanvasNodeRecord } from '../../core/records';
import type { DerivedMediaCallbacks } from '../../core/nodeApi';
import { canvasToPngBlob, drawPicture } from './mediaCapture';

export type { DerivedMediaCallbacks };

interface BodyProps {
  node: CanvasNodeRecord;
  src: string;
  isSelected: boolean;
  callbacks: DerivedMediaCallbacks;
}

const messageOf = (e: unknown, fallback: string) => (e instanceof Error && e.message) || (typeof e === 'string' && e) || fallback;
const minClipSeconds = 0.1;
const buttonClass = 'rounded bg-black/70 px-1.5 py-0.5 text-[10px] text-white disabled:opacity-40';
const inputClass = 'w-12 rounded bg-black/70 px-1 py-0.5 text-[10px] text-white';

function ActionStrip({ children }: { children: ReactNode }) {
  return (
    <div data-node-interaction className="absolute inset-x-1 bottom-1 flex items-center gap-1">
      {children}
    </div>
  );
}

function SecondsInput(p: { testId: string; label: string; value: string; onChange: (v: string) => void }) {
  return (
    <input
      type="number"
      data-testid={p.testId}
      aria-label={p.label}
      className={inputClass}
      min={0}
      step={0.1}
      value={p.value}
      onChange={(e) => p.onChange(e.target.value)}
    />
  );
}

/** The stand-in trim inputs of a selected video node, until the workbench's trim bar. */
export function StandinTrimStrip({ node, duration, isSelected, callbacks }: Omit<BodyProps, 'src'> & { duration: number }) {
  const [start, setStart] = useState('0');
  const [end, setEnd] = useState('');
  const [processing, setProcessing] = useState(false);

  // A new video clears the selection, as the trim bar does on a content change.
  useEffect(() => {
    setStart('0');
    setEnd('');
  }, [node.content]);

  const startSeconds = Number(start);
  const endSeconds = end === '' ? duration : Number(end);
  const canTrim = !!callbacks.onCreateVideoClip && !processing && endSeconds - startSeconds >= minClipSeconds - 1e-9;

  const completeTrim = async () => {
    if (!canTrim || !callbacks.onCreateVideoClip) return;
    setProcessing(true);
    try {
      await callbacks.onCreateVideoClip(node.id, { startSeconds, endSeconds });
    } catch (e) {
      callbacks.showToast?.(messageOf(e, '视频片段生成失败'));
    } finally {
      setProcessing(false);
    }
  };

  if (!isSelected) return null;
  return (
    <div data-node-interaction className="absolute inset-x-1 top-1 flex items-center gap-1">
      <SecondsInput testId="node-trim-start" label="裁剪开始点" value={start} onChange={setStart} />
      <SecondsInput
        testId="node-trim-end"
        label="裁剪结束点"
        value={end === '' && duration ? String(Math.round(duration * 10) / 10) : end}
        onChange={setEnd}
      />
      <button type="button" data-testid="node-trim-complete" className={buttonClass} disabled={!canTrim} onClick={() => void completeTrim()}>
        {processing ? '处理中' : '生成片段'}
      </button>
    </div>
  );
}

/** The stand-in edit actions of a selected image node, over the body's own picture. */
export function StandinImageActions({ node, imageRef, isSelected, callbacks }: Omit<BodyProps, 'src'> & { imageRef: { current: HTMLImageElement | null } }) {
  const [busy, setBusy] = useState(false);

  const run = async (action: () => Promise<void> | void) => {
    if (busy) return;
    setBusy(true);
    try {
      await action();
    } catch (e) {
      callbacks.showToast?.(messageOf(e, '图片处理结果保存失败'));
    } finally {
      setBusy(false);
    }
  };

  const saveAsNewNode = () =>
    run(() => {
      if (!callbacks.onCreateDerivedImage) throw new Error('当前版本无法保存编辑后的图片素材');
      const content = drawPicture(imageRef.current).toDataURL('image/png');
      const ok = callbacks.onCreateDerivedImage(node.id, { content, name: `${node.name || '图片'} 编辑结果`, promptText: node.promptText });
      if (!ok) throw new Error('编辑结果节点创建失败');
    });

  const mirror = () =>
    run(async () => {
      if (!callbacks.onCommitImageComposite) throw new Error('当前版本无法保存编辑后的图片素材');
      const canvas = drawPicture(imageRef.current, true);
      const blob = await canvasToPngBlob(canvas);
      const ok = await callbacks.onCommitImageComposite(node.id, { blob, mimeType: 'image/png', width: canvas.width, height: canvas.height });
      if (!ok) throw new Error('图片处理结果保存失败');
    });

  if (!isSelected) return null;
  return (
    <ActionStrip>
      <button type="button" data-testid="node-image-save-new" className={buttonClass} disabled={busy} onClick={() => void saveAsNewNode()}>
        保存为新节点
      </button>
      <button type="button" data-testid="node-image-mirror" className={buttonClass} disabled={busy} onClick={() => void mirror()}>
        水平镜像
      </button>
    </ActionStrip>
  );
}
