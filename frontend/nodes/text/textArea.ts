// The text area of a text node, found by its stored id. Ids come from imported
// projects, so they are compared as data and never built into a selector.

/** The first text area inside the element carrying the node's `data-node-id`. */
export function findNodeTextArea(nodeId: string, root: ParentNode = document): HTMLTextAreaElement | null {
  for (const el of root.querySelectorAll<HTMLElement>('[data-node-id]')) {
    if (el.dataset.nodeId !== nodeId) continue;
    if (el instanceof HTMLTextAreaElement) return el;
    const area = el.querySelector('textarea');
    if (area) return area;
  }
  return null;
}
