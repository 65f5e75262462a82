// The flattened picture of a node whose workbench holds drawing layers with content,
// for the node's other views (the trusted-asset upload). Absent while none are live.
const composers = new Map<string, () => Promise<string>>();

export function setLiveComposite(nodeId: string, compose: (() => Promise<string>) | null): void {
  if (compose) composers.set(nodeId, compose);
  else composers.delete(nodeId);
}

export const liveCompositeOf = (nodeId: string) => composers.get(nodeId) ?? null;
