// The recovery watchers of one node view: each takes up an id once per view, a
// window that ended early re-arms it after 10 s, and "继续查询原任务" grants one
// more window. Leased tasks (a canvas agent run drives them) are left alone.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { isTaskInFlight, markTaskResumed, type MediaTask } from '../../generation/requests/mediaTask';
import { isTaskLeased, subscribeTaskLeases, taskLeasesVersion, textRunLeaseId } from '../../generation/requests/taskLeases';
import type { NodeRecordLike } from '../api/fields';
import {
  adoptLegacyTask,
  completeSunoTracks,
  continueMediaTask,
  failRelayVideoWithoutId,
  isBareTaskId,
  legacyTaskCandidate,
  lookupVideoTask,
  nodeRequestModel,
  rearmDelayMs,
  recoverLegacySuno,
  sunoTrackListTaskId,
  taskOf,
  type RecoveryHost,
} from './taskRecovery';
import { isSunoModel } from '../../generation/requests/music';
import { kindRunOf } from './runSteps';

export const interruptedTextRunText = '上次的文字生成在完成前被中断，没有收到结果。请重新生成。';

type Watcher = 'lookup' | 'video' | 'image' | 'audio';

const attentionResumers = new Map<string, () => void>();

/** The user's "继续查询原任务" for a node; does nothing unless its task waits in "attention". */
export function resumeAttentionTask(nodeId: string): void {
  attentionResumers.get(nodeId)?.();
}

interface TaskRecoveryInput {
  node: NodeRecordLike;
  isGenerating: boolean;
  /** An upstream node of type audio is joined to this one. */
  hasIncomingAudio: boolean;
  host: RecoveryHost;
}

const watcherOf = (task: MediaTask): Watcher => (task.kind === 'image' ? 'image' : task.kind !== 'video' ? 'audio' : task.taskId ? 'video' : 'lookup');

export function useTaskRecovery({ node, isGenerating, hasIncomingAudio, host }: TaskRecoveryInput): { resume: () => void } {
  const hostRef = useRef(host);
  hostRef.current = host;
  const nodeRef = useRef(node);
  nodeRef.current = node;
  const taken = useRef<Record<string, string>>({});
  const [counters, setCounters] = useState<Record<Watcher, number>>({ lookup: 0, video: 0, image: 0, audio: 0 });
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  useSyncExternalStore(subscribeTaskLeases, taskLeasesVersion);

  const task = taskOf(node);
  const leased = isTaskLeased(task?.operationId);
  const operationId = task?.operationId;
  const phase = task?.phase;
  const taskId = task?.taskId;
  const relayProtocol = task?.relayProtocol;
  const kind = task?.kind;
  const recovery = kindRunOf(node.type)?.recovery;
  const watches = recovery?.watcher;
  const sunoTasks = recovery?.sunoTasks === true;

  const rearm = useCallback((watcher: Watcher) => {
    delete taken.current[watcher];
    setCounters((c) => ({ ...c, [watcher]: c[watcher] + 1 }));
  }, []);
  const rearmLater = useCallback(
    (watcher: Watcher) => {
      setTimeout(() => {
        if (mounted.current) rearm(watcher);
      }, rearmDelayMs);
    },
    [rearm],
  );

  const resume = useCallback(() => {
    const current = taskOf(nodeRef.current);
    if (!current || current.phase !== 'attention') return;
    const next = markTaskResumed(current);
    hostRef.current.update({ generationStatus: next.taskId ? 'processing' : 'pending', generationError: undefined, mediaTask: next });
    rearm(watcherOf(current));
  }, [rearm]);

  useEffect(() => {
    attentionResumers.set(node.id, resume);
    return () => {
      if (attentionResumers.get(node.id) === resume) attentionResumers.delete(node.id);
    };
  }, [node.id, resume]);

  // Video lookup by operation id: an official task with no task id yet.
  useEffect(() => {
    const t = taskOf(nodeRef.current);
    if (watches !== 'video' || isGenerating || leased || !isTaskInFlight(t) || t.taskId || t.relayProtocol) return;
    if (taken.current.lookup === t.operationId) return;
    taken.current.lookup = t.operationId;
    let cancelled = false;
    void lookupVideoTask(hostRef.current, t, { cancelled: () => cancelled }).then((end) => {
      if (end === 'rearm') rearmLater('lookup');
    });
    return () => {
      cancelled = true;
    };
  }, [isGenerating, node.id, operationId, phase, relayProtocol, taskId, watches, counters.lookup, leased, rearmLater]);

  // Video resume by task id; a relay task that never got one is failed instead of waiting for good.
  useEffect(() => {
    const t = taskOf(nodeRef.current);
    if (watches !== 'video' || isGenerating || leased || !isTaskInFlight(t)) return;
    if (!t.taskId) {
      if (t.relayProtocol && taken.current.video !== t.operationId) {
        taken.current.video = t.operationId;
        failRelayVideoWithoutId(hostRef.current, t);
      }
      return;
    }
    if (taken.current.video === t.taskId) return;
    taken.current.video = t.taskId;
    let cancelled = false;
    void continueMediaTask(hostRef.current, t, { cancelled: () => cancelled }).then((end) => {
      if (end === 'rearm') rearmLater('video');
    });
    return () => {
      cancelled = true;
    };
  }, [isGenerating, node.id, phase, taskId, watches, counters.video, leased, rearmLater]);

  // Image and audio: by task id, or by operation id when the service named none.
  useEffect(() => {
    const watcher: Watcher | null = watches === 'image' || watches === 'audio' ? watches : null;
    const t = taskOf(nodeRef.current);
    if (!watcher || isGenerating || leased || !isTaskInFlight(t)) return;
    const id = t.taskId || t.operationId;
    if (taken.current[watcher] === id) return;
    taken.current[watcher] = id;
    let cancelled = false;
    void continueMediaTask(hostRef.current, t, { cancelled: () => cancelled }).then((end) => {
      if (end === 'rearm') rearmLater(watcher);
    });
    return () => {
      cancelled = true;
    };
  }, [counters.image, counters.audio, isGenerating, node.id, operationId, phase, taskId, watches, kind, leased, rearmLater]);

  // A text run does not outlive the page: a text node that is still busy when its view
  // mounts, with no run of it out in this page, was cut off (closed or reloaded mid-run)
  // and would otherwise keep its run button disabled for good.
  useEffect(() => {
    const n = nodeRef.current;
    if (!kindRunOf(n.type)?.recovery.endsWithPage || taskOf(n) || (n.generationStatus !== 'pending' && n.generationStatus !== 'processing')) return;
    if (isTaskLeased(textRunLeaseId(n.id))) return;
    hostRef.current.update({ generationStatus: 'failed', generationError: interruptedTextRunText });
  }, [node.id]);

  // Nodes saved by earlier versions: a task id in the error text or request id.
  const hasTask = !!task;
  useEffect(() => {
    const n = nodeRef.current;
    if (!kindRunOf(n.type)?.recovery.adoptsLegacyTasks || hasTask || n.generationStatus === 'success' || isGenerating) return;
    const candidate = legacyTaskCandidate(n);
    if (!candidate || taken.current.legacy === candidate) return;
    taken.current.legacy = candidate;
    adoptLegacyTask(hostRef.current, candidate);
  }, [node.id, node.type, hasTask, node.generationStatus, node.generationError, node.generationRequestId, isGenerating]);

  // An audio node whose content is only a Suno task id.
  const content = typeof node.content === 'string' ? node.content.trim() : '';
  const legacySunoModel = sunoTasks ? nodeRequestModel(node, host.chosenModel) : '';
  useEffect(() => {
    if (!sunoTasks || hasTask || isGenerating || !isSunoModel(legacySunoModel) || !isBareTaskId(content)) return;
    if (taken.current.legacySuno === content) return;
    taken.current.legacySuno = content;
    void recoverLegacySuno(hostRef.current, content);
  }, [node.id, sunoTasks, hasTask, isGenerating, legacySunoModel, content]);

  // The full track list of a Suno task that shows at most one track.
  const trackTaskId = sunoTrackListTaskId(node, host.chosenModel, hasIncomingAudio);
  useEffect(() => {
    if (!trackTaskId || taken.current.tracks === trackTaskId) return;
    taken.current.tracks = trackTaskId;
    let cancelled = false;
    void completeSunoTracks(hostRef.current, trackTaskId, { cancelled: () => cancelled });
    return () => {
      cancelled = true;
    };
  }, [node.id, trackTaskId]);

  return { resume };
}
