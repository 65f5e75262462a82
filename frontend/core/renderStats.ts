// Test-build hook: counts node view renders so tests and benchmarks can check
// that pans and drags re-render nothing they need not, and the nodes of the graph (a node
// added outside the view mounts no view).
export interface RenderStats {
  nodeRenders: number;
  nodeMounts: number;
  graphNodes: number;
  byId: Record<string, number>;
  reset(): void;
}

declare global {
  interface Window {
    __mivoCanvasStats?: RenderStats;
  }
}

const enabled =
  typeof window !== 'undefined' &&
  (import.meta.env?.MODE === 'test' ||
    import.meta.env?.DEV ||
    /(^|[?&])canvas-stats=1(&|$)/.test(window.location?.search ?? ''));

export const renderStats: RenderStats | null = enabled
  ? {
      nodeRenders: 0,
      nodeMounts: 0,
      graphNodes: 0,
      byId: {},
      reset() {
        this.nodeRenders = 0;
        this.nodeMounts = 0;
        this.byId = {};
      },
    }
  : null;

if (renderStats && typeof window !== 'undefined') window.__mivoCanvasStats = renderStats;

export function countNodeRender(id: string, mount: boolean): void {
  if (!renderStats) return;
  if (mount) renderStats.nodeMounts += 1;
  else renderStats.nodeRenders += 1;
  renderStats.byId[id] = (renderStats.byId[id] ?? 0) + 1;
}

export function countGraphNodes(count: number): void {
  if (renderStats) renderStats.graphNodes = count;
}
