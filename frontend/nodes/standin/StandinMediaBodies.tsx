// STAND-IN: the video element with its small controls, until the video player
// (still-frame capture menu) replaces it; it keeps the workspace calls
// (`onCreateStillFrame`, `onCreateVideoClip`) reachable with small controls shown
// while the node is selected.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import type { CanvasNodeRecord } from '../../core/records';
import type { DerivedMediaCallbacks } from '../../core/nodeApi';
import { captureVideoFrame, stillFramePrefix, stillFrameError } from './mediaCapture';
import { playableMediaSource } from '../../store/media/playableMedia';

export type { DerivedMediaCallbacks };

interface BodyProps {
  node: CanvasNodeRecord;
  src: string;
  isSelected: boolean;
  callbacks: DerivedMediaCallbacks;
}

interface VideoBodyProps extends BodyProps {
  /** The cross-origin mode of a remote address (the media server's own mode wins). */
  crossOrigin?: 'anonymous';
  onLoadedData?: () => void;
  onError?: () => void;
  onNaturalSize?: (size: { width: number; height: number } | null) => void;
  /** Still frames are offered (the remote preview did not fail). */
  canCapture?: boolean;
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

export function StandinVideoBody({ node, src, isSelected, callbacks, crossOrigin, onLoadedData, onError, onNaturalSize, canCapture = true }: VideoBodyProps) {
  const playable = playableMediaSource(src);
  const videoRef = useRef<HTMLVideoElement | null>(null);
  const [duration, setDuration] = useState(0);
  const [start, setStart] = useState('0');
  const [end, setEnd] = useState('');
  const [processing, setProcessing] = useState(false);
  const [capturing, setCapturing] = useState(false);

  // A new video clears the selection, as the trim bar does on a content change.
  useEffect(() => {
    setDuration(0);
    setStart('0');
    setEnd('');
  }, [node.content]);

  const startSeconds = Number(start);
  const endSeconds = end === '' ? duration : Number(end);
  const canTrim = !!callbacks.onCreateVideoClip && !processing && endSeconds - startSeconds >= minClipSeconds - 1e-9;

  const captureStillFrame = async () => {
    if (capturing) return;
    setCapturing(true);
    try {
      const video = videoRef.current;
      const frame = captureVideoFrame(video);
      if (!callbacks.onCreateStillFrame) throw new Error('画布没有提供图片节点入口');
      if (!(await callbacks.onCreateStillFrame(node.id, frame))) throw new Error(`${stillFramePrefix}：画布未能创建静帧图片节点`);
    } catch (e) {
      callbacks.showToast?.(stillFrameError(e));
    } finally {
      setCapturing(false);
    }
  };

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

  return (
    <>
      <video
        ref={videoRef}
        data-testid="canvas-node-video"
        className="h-full w-full object-contain"
        src={playable.src}
        crossOrigin={playable.crossOrigin ?? crossOrigin}
        preload="metadata"
        playsInline
        muted
        draggable={false}
        onLoadedMetadata={(e) => {
          const v = e.currentTarget;
          const d = Number.isFinite(v.duration) ? v.duration : 0;
          setDuration(d);
          onNaturalSize?.(v.videoWidth && v.videoHeight ? { width: v.videoWidth, height: v.videoHeight } : null);
          // Without autoplay, step off 0 so that a first picture shows.
          if (v.currentTime === 0 && d > 0) v.currentTime = Math.min(0.08, d / 100);
        }}
        onDurationChange={(e) => setDuration(Number.isFinite(e.currentTarget.duration) ? e.currentTarget.duration : 0)}
        onLoadedData={onLoadedData}
        onError={onError}
      />
      {isSelected ? (
        <ActionStrip>
          {canCapture ? (
            <button type="button" data-testid="node-still-frame" className={buttonClass} disabled={capturing} onClick={() => void captureStillFrame()}>
              截取当前帧
            </button>
          ) : null}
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
        </ActionStrip>
      ) : null}
    </>
  );
}
