// Template placing, role placing and the lists the library browsers show.
import type { LibraryRole } from '../../agent/library/roleLibrary';
import type { CanvasTemplate, TemplateEdge, TemplateNode } from '../../store/library/assetLibrary';

export interface GraphInsertion<N = object, E = object> {
  nodes: N[];
  edges?: E[];
  selectedIds?: string[];
}

export interface Point {
  x: number;
  y: number;
}

interface BuildTemplateInsertionInput {
  template: Pick<CanvasTemplate, 'nodes' | 'edges'>;
  viewportCenter: Point;
  defaultNodeWidth: number;
  getNodeHeight: (node: { type: string; content?: string; width?: number; height?: number }) => number;
  generateId: () => string;
}

/** The template's nodes and edges with new ids, their bounding box centred on the point. */
export function buildTemplateInsertion({
  template,
  viewportCenter,
  defaultNodeWidth,
  getNodeHeight,
  generateId,
}: BuildTemplateInsertionInput): GraphInsertion<TemplateNode, TemplateEdge> {
  const nodes = template.nodes ?? [];
  if (nodes.length === 0) return { nodes: [], edges: [], selectedIds: [] };
  let minX = Infinity;
  let maxX = -Infinity;
  let minY = Infinity;
  let maxY = -Infinity;
  for (const n of nodes) {
    const w = n.width || defaultNodeWidth;
    const h = n.height || getNodeHeight({ type: n.type, content: n.content, width: n.width, height: n.height });
    minX = Math.min(minX, n.x - w / 2);
    maxX = Math.max(maxX, n.x + w / 2);
    minY = Math.min(minY, n.y - h / 2);
    maxY = Math.max(maxY, n.y + h / 2);
  }
  const cx = (minX + maxX) / 2;
  const cy = (minY + maxY) / 2;
  const nodeIds = new Map<string, string>();
  const groupIds = new Map<string, string>();
  const placed = nodes.map((n) => {
    const id = generateId();
    nodeIds.set(n.id, id);
    const out: TemplateNode = { ...n, id, x: viewportCenter.x + (n.x - cx), y: viewportCenter.y + (n.y - cy) };
    if (n.groupId) {
      if (!groupIds.has(n.groupId)) groupIds.set(n.groupId, generateId());
      out.groupId = groupIds.get(n.groupId);
    }
    return out;
  });
  const edges = (template.edges ?? []).flatMap((e) => {
    const source = nodeIds.get(e.source);
    const target = nodeIds.get(e.target);
    if (!source || !target) return [];
    return [{ ...e, id: generateId(), source, target }];
  });
  return { nodes: placed, edges, selectedIds: placed.map((n) => n.id) };
}

/** One image node of 320 × 320 for a role, at the point. */
export function buildRoleItemInsertion(role: LibraryRole, center: Point, generateId: () => string): GraphInsertion {
  const id = generateId();
  return {
    nodes: [{ id, type: 'image', x: center.x, y: center.y, width: 320, height: 320, content: role.image, name: role.name, promptText: role.prompt }],
    selectedIds: [id],
  };
}

/** The marquee's nodes when more than one, else the selection when more than one. */
export function templateCandidatesOf(frameNodeIds: readonly string[], selectedIds: readonly string[]): string[] {
  if (frameNodeIds.length > 1) return [...frameNodeIds];
  if (selectedIds.length > 1) return [...selectedIds];
  return [];
}
