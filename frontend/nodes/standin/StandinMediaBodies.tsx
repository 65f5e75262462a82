// STAND-IN: the trim inputs of a video node, until the media workbench's trim bar
// replaces them; they keep the workspace call `onCreateVideoClip` reachable with small
// controls shown while the node is selected.
import { useEffect, useState } from 'react';
import type { CanvasNodeRecord } from '../../core/records';
import type { DerivedMediaCallbacks } from '../../core/nodeApi';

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
