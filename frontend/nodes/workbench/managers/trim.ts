// The trim bar's range over the workbench's video, its preview and the clip it makes, and
// the still frames taken by the workbench's player or the trim bar.
import type { MutableRefObject } from 'react';
import { messageOf } from '../imageOperations';
import type { WorkbenchStore } from '../store';
import { clipRange, isPlayableSelection } from '../trimRules';
import type { DrawingManager } from './drawing';
import { apiOf, nodeOf, type WorkbenchInputs } from './inputs';

export function createTrimManager(store: Pick<WorkbenchStore, 'trim' | 'chrome'>, inputs: WorkbenchInputs, drawing: DrawingManager) {
  const { trim } = store;
  const video = () => inputs.frame.videoRef.current;
  /** The chosen end, or the whole video while none is set. */
  const end = () => trim.get().endSeconds || trim.get().duration;

  const reset = () => {
    const v = video();
    const d = trim.get().duration || v?.duration || 0;
    trim.set({ startSeconds: 0, endSeconds: Number.isFinite(d) ? d : 0, currentTime: 0 });
    if (v) v.currentTime = 0;
  };

  /** A new video forgets the range. */
  const forget = () => trim.set({ duration: 0, currentTime: 0, startSeconds: 0, endSeconds: 0, isTrimMode: false });

  const toggle = () => {
    if (trim.get().isTrimMode) {
      trim.set({ isTrimMode: false });
      return;
    }
    if (!(trim.get().endSeconds > 0)) reset();
    store.chrome.set({ mediaLeftBarVisible: false, mediaRightBarVisible: false, isPromptBubbleOpen: false });
    trim.set({ isTrimMode: true });
  };
  const close = () => trim.set({ isTrimMode: false });

  const setDuration = (d: number) => trim.set((t) => ({ duration: d, endSeconds: t.endSeconds > 0 && t.endSeconds <= d ? t.endSeconds : d }));
  const setTime = (currentTime: number) => trim.set({ currentTime });
  const setRange = (startSeconds: number, endSeconds: number) => trim.set({ startSeconds, endSeconds });
  const seek = (time: number) => {
    const v = video();
    if (v) v.currentTime = time;
    trim.set({ currentTime: time });
  };

  const preview = async () => {
    const v = video();
    const start = trim.get().startSeconds;
    if (!v || !isPlayableSelection(end() - start)) return;
    v.currentTime = start;
    trim.set({ currentTime: start });
    try {
      await v.play();
    } catch {
      apiOf(inputs).showToast('无法播放当前裁剪片段');
    }
  };

  /** Makes the clip node; a clip made closes the workbench. */
  const complete = async () => {
    const create = apiOf(inputs).onCreateVideoClip;
    const t = trim.get();
    if (!create || !isPlayableSelection(end() - t.startSeconds) || t.isClipProcessing) return;
    trim.set({ isClipProcessing: true });
    try {
      if (await create(nodeOf(inputs).id, clipRange(t.startSeconds, end()))) {
        trim.set({ isTrimMode: false });
        drawing.toolsOff();
        inputs.frame.setMediaWorkbenchMode(null);
      }
    } catch (e) {
      apiOf(inputs).showToast(messageOf(e, '视频片段生成失败'));
    } finally {
      trim.set({ isClipProcessing: false });
    }
  };

  /** A still frame from the workbench's player or trim bar: a failure is a toast and a log line. */
  const captureStill = async (seconds?: number, player?: HTMLVideoElement | null) => {
    try {
      return await inputs.frame.stillFrames.handleStillFrameCapture(seconds, player);
    } catch (e) {
      console.error('[workbench] still frame failed', e);
      apiOf(inputs).showToast(messageOf(e, '静帧图片节点创建失败'));
      return NaN;
    }
  };

  /** A frame taken by either player turns drawing off. */
  const attachCapture = (after: MutableRefObject<(() => void) | null>) => {
    after.current = () => drawing.setTools({ isDrawMode: false });
    return () => {
      after.current = null;
    };
  };

  return { end, reset, forget, toggle, close, setDuration, setTime, setRange, seek, preview, complete, captureStill, attachCapture };
}

