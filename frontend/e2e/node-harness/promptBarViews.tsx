// The prompt bar on the test page: a small graph (props `nodes`, `edges`) whose nodes
// named in `targets` are drawn as boxes with their bars. Changes go back into the graph;
// `window.__graph()` reads it and `window.__setGraph(patch)` changes it from outside.
import { useMemo, useRef, useState } from 'react';
import type { CanvasEdgeRecord, CanvasNodeRecord } from '../../core/records';
import { deriveSizes, settingDefaults } from '../../canvas/chrome/interfaceSettings';
import { modelCatalog, defaultModelSelection } from '../../generation/models/modelCatalog';
import { I18nProvider } from '../../shell/i18n/I18nProvider';
import { createNeighbourDeriver } from '../../nodes/api/neighbours';
import { mergeNodePatch } from '../../nodes/api/fields';
import { NodePromptBar, type PromptBarApi } from '../../nodes/promptBar/NodePromptBar';
import { recorder, type HarnessView } from './recording';

interface Graph {
  nodes: CanvasNodeRecord[];
  edges: CanvasEdgeRecord[];
}

declare global {
  interface Window {
    __graph: () => Graph;
    __setGraph: (patch: Partial<Graph>) => void;
    /** The project the harness reports open (a test sets it to play a project switch). */
    __projectId?: string;
  }
}

const defaultSizeConfig = deriveSizes(settingDefaults).sizeConfig;

const PromptBarHost: HarnessView = ({ props }) => {
  const [graph, setGraph] = useState<Graph>(() => ({ nodes: (props.nodes as CanvasNodeRecord[]) ?? [], edges: (props.edges as CanvasEdgeRecord[]) ?? [] }));
  const latest = useRef(graph);
  latest.current = graph;
  const change = (next: Graph) => {
    latest.current = next;
    setGraph(next);
  };
  window.__graph = () => latest.current;
  window.__setGraph = (patch) => change({ ...latest.current, ...patch });
  const [api] = useState<PromptBarApi>(() => ({
    onUpdateNode: recorder('onUpdateNode', (id, patch) =>
      change({ ...latest.current, nodes: latest.current.nodes.map((n) => (n.id === id ? mergeNodePatch(n, patch as Record<string, unknown>) : n)) }),
    ) as PromptBarApi['onUpdateNode'],
    onContentChange: recorder('onContentChange', (id, content) => change({ ...latest.current, nodes: latest.current.nodes.map((n) => (n.id === id ? { ...n, content: content as string } : n)) })) as PromptBarApi['onContentChange'],
    getRuntimePreviewUrl: (ref: string) => (/^(data:|blob:|https?:)/i.test(ref) ? ref : null),
    getNodes: () => latest.current.nodes,
    getEdges: () => latest.current.edges,
    getProjectId: () => window.__projectId ?? 'harness-project',
    onRemoveEdge: recorder('onRemoveEdge', (a, b) =>
      change({ ...latest.current, edges: latest.current.edges.filter((e) => !((e.source === a && e.target === b) || (e.source === b && e.target === a))) }),
    ) as PromptBarApi['onRemoveEdge'],
    onHistoryAdd: recorder('onHistoryAdd') as PromptBarApi['onHistoryAdd'],
    onAssetAdd: recorder('onAssetAdd') as PromptBarApi['onAssetAdd'],
    showToast: recorder('showToast') as PromptBarApi['showToast'],
    onOpenPresetManager: recorder('onOpenPresetManager') as PromptBarApi['onOpenPresetManager'],
  }));
  const [derive] = useState(() => createNeighbourDeriver<CanvasNodeRecord, CanvasEdgeRecord>());
  const neighbours = derive(graph.nodes, graph.edges);
  const targets = (props.targets as string[]) ?? [];
  const scale = typeof props.scale === 'number' ? props.scale : 1;
  const selection = useMemo(() => defaultModelSelection(modelCatalog), []);
  // `modelPatches` {id: fields} changes catalog models (a relay switched on, say).
  const patches = props.modelPatches as Record<string, Record<string, unknown>> | undefined;
  const models = useMemo(() => (patches ? modelCatalog.map((m) => ({ ...m, ...(patches[m.id] ?? {}) })) : modelCatalog), [patches]);
  const [colors, setColors] = useState<Record<string, string>>({});
  const [running, setRunning] = useState<Record<string, boolean>>({});
  return (
    <I18nProvider>
      <div data-testid="harness-canvas" style={{ position: 'absolute', inset: 0, background: '#111' }} onMouseDown={recorder('canvasMouseDown')}>
        <div style={{ position: 'absolute', left: 0, top: 0, transform: `scale(${scale})`, transformOrigin: '0 0' }}>
          {graph.nodes
            .filter((n) => targets.includes(n.id))
            .map((n) => {
              const width = n.width ?? 320;
              const height = n.height ?? 180;
              return (
                <div key={n.id} data-testid="canvas-node" data-node-id={n.id} data-node-type={n.type} style={{ position: 'absolute', left: n.x - width / 2, top: n.y - height / 2, width, height, background: colors[n.id] ?? '#1c1c1c', color: '#eee', borderRadius: 16 }}>
                  <NodePromptBar
                    node={n}
                    isDoodle={false}
                    api={api}
                    neighbours={neighbours.get(n.id) ?? { incoming: [] }}
                    currentProjectId="p1"
                    isSelected
                    scale={scale}
                    sizeConfig={defaultSizeConfig}
                    canvasTheme="dark"
                    isLight={false}
                    models={models}
                    projectModelPreferences={selection}
                    globalApiEndpoint=""
                    promptPresets={(props.presets as never) ?? [{ id: 'p1', name: '电影感', content: '电影感光影' }]}
                    height={height}
                    showPromptBar={props.showPromptBar !== false}
                    isGenerating={running[n.id] === true}
                    setIsGenerating={(r) => setRunning((m) => ({ ...m, [n.id]: r }))}
                    nodeBackgroundColor={colors[n.id] ?? '#1c1c1c'}
                    setNodeBackgroundColor={(c) => setColors((m) => ({ ...m, [n.id]: c }))}
                  />
                </div>
              );
            })}
        </div>
      </div>
    </I18nProvider>
  );
};

export const promptBarViews: Record<string, HarnessView> = { promptBar: PromptBarHost };
