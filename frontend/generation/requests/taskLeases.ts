// Operation ids of media tasks that a run is driving (the node's own run, a canvas
// agent run) and the leases of text runs. While a task is leased, the node's own run
// and its recovery watchers leave it alone; releasing the lease lets them take it up again.
/** The lease a text run holds on its node while its answer is out (a text run has no media task). */
export const textRunLeaseId = (nodeId: string) => `text-run:${nodeId}`;

const leases = new Map<string, number>();
const listeners = new Set<() => void>();
let version = 0;

const changed = () => {
  version += 1;
  for (const listener of [...listeners]) listener();
};

/** Leases `operationId`; answers the release (calling it again does nothing). */
export function leaseTask(operationId: string): () => void {
  const id = operationId.trim();
  if (!id) return () => undefined;
  leases.set(id, (leases.get(id) ?? 0) + 1);
  changed();
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const left = (leases.get(id) ?? 1) - 1;
    if (left > 0) leases.set(id, left);
    else leases.delete(id);
    changed();
  };
}

export function isTaskLeased(operationId: unknown): boolean {
  return typeof operationId === 'string' && leases.has(operationId.trim());
}

/** Calls `listener` after every lease or release; answers the unsubscribe. */
export function subscribeTaskLeases(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

/** Changes with every lease or release (for `useSyncExternalStore`). */
export const taskLeasesVersion = () => version;
