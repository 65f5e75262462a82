// The prompt being typed in a node's bar, kept at every change in session storage, which
// outlives a crash of the page's web process (not the app). The recovery copy waits for a
// pause in the typing; start-up applies a draft newer than the project's latest copy.
import { logInfo } from '../shell/appLog';
import { basePrefix, currentStoragePrefix } from '../shell/storageKeys';
import { copyStampOf, nextStamp } from './saveClock';

const key = `${basePrefix}_prompt_draft`;

interface PromptDraft {
  scope: string;
  projectId: string;
  nodeId: string;
  /** The node's prompt fields as typed. */
  fields: Record<string, unknown>;
  /** Later than every recovery copy written before it (the save clock's stamps). */
  stamp: number;
}

/** Keeps `fields` as the draft of the node's prompt (never throws). */
export function keepPromptDraft(projectId: string, nodeId: string, fields: Record<string, unknown>): void {
  if (!projectId) return;
  const draft: PromptDraft = { scope: currentStoragePrefix(), projectId, nodeId, fields, stamp: nextStamp() };
  try {
    sessionStorage.setItem(key, JSON.stringify(draft));
  } catch {
    /* no session storage: the recovery copy alone */
  }
}

function readDraft(): PromptDraft | null {
  try {
    const draft = JSON.parse(sessionStorage.getItem(key) ?? 'null') as PromptDraft | null;
    return draft && typeof draft.nodeId === 'string' && draft.fields && typeof draft.fields === 'object' && typeof draft.stamp === 'number' ? draft : null;
  } catch {
    return null;
  }
}

/**
 * `snapshot` (the project's content start-up shows) with the prompt draft typed after the
 * project's latest recovery copy applied to its node; `snapshot` itself when there is none,
 * it is older, or its node is gone.
 */
export function withPromptDraft<T extends { nodes?: unknown }>(projectId: string, snapshot: T): T {
  const draft = readDraft();
  if (!draft || draft.scope !== currentStoragePrefix() || draft.projectId !== projectId || draft.stamp <= copyStampOf(projectId)) return snapshot;
  const nodes = Array.isArray(snapshot.nodes) ? (snapshot.nodes as Record<string, unknown>[]) : [];
  const at = nodes.findIndex((n) => n && n.id === draft.nodeId);
  if (at < 0) return snapshot;
  const node = nodes[at];
  if (Object.entries(draft.fields).every(([k, v]) => JSON.stringify(node[k]) === JSON.stringify(v))) return snapshot;
  logInfo('project-save', 'Applied the prompt typed after the last recovery copy', { projectId, nodeId: draft.nodeId });
  return { ...snapshot, nodes: nodes.map((n, i) => (i === at ? { ...n, ...draft.fields } : n)) };
}
