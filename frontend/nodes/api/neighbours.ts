// What a node view reads of other nodes, handed to it as `neighbours` in place of the
// whole node and edge lists, so that a change of one node redraws only the nodes
// that read it. Summaries and neighbour records keep their identity while what they
// hold does not change.
import { mediaKindOfNodeType } from '../../core/nodeKinds';
import { certificationFields, type NodeRecordLike } from './fields';

export interface EdgeLike {
  id: string;
  source: string;
  target: string;
}

/** The fields of another node that node views read: never position or size. */
export interface NodeSummary {
  id: string;
  type: string;
  name?: string;
  content?: string;
  promptText?: string;
  mediaMimeType?: string;
  generationModelId?: string;
  mediaCertificationStatus?: string;
  mediaCertificationAssetId?: string;
  mediaCertificationModel?: string;
  mediaCertificationRouteId?: string;
  mediaCertificationProvider?: string;
  mediaCertificationModeration?: string;
  mediaCertificationMessage?: string;
}

interface NeighbourLink<E extends EdgeLike = EdgeLike> {
  edge: E;
  node: NodeSummary;
}

export interface NodeNeighbours<E extends EdgeLike = EdgeLike> {
  /** Edges ending at the node, in edge order, with their source. */
  incoming: readonly NeighbourLink<E>[];
  /** Edges starting at the node, in edge order, with their target. */
  outgoing: readonly NeighbourLink<E>[];
}

const summaryFields = [
  'name',
  'content',
  'promptText',
  'mediaMimeType',
  'generationModelId',
  ...certificationFields,
] as const;

function summarise(node: NodeRecordLike): NodeSummary {
  const s: NodeSummary = { id: node.id, type: node.type };
  for (const f of summaryFields) {
    const v = node[f];
    if (typeof v === 'string') s[f] = v;
  }
  return s;
}

function sameSummary(a: NodeSummary, b: NodeSummary): boolean {
  if (a.id !== b.id || a.type !== b.type) return false;
  for (const f of summaryFields) if (a[f] !== b[f]) return false;
  return true;
}

const sameLinks = (a: readonly NeighbourLink[], b: readonly NeighbourLink[]) =>
  a.length === b.length && a.every((l, i) => l.edge === b[i].edge && l.node === b[i].node);

export const noNeighbours: NodeNeighbours = Object.freeze({ incoming: Object.freeze([]), outgoing: Object.freeze([]) });

/**
 * A memoising deriver of every node's neighbours. Call it with the latest lists on
 * each drawing; it hands back the previous objects wherever nothing they hold changed.
 */
export function createNeighbourDeriver<N extends NodeRecordLike, E extends EdgeLike>() {
  let summaries = new Map<string, { record: N; summary: NodeSummary }>();
  let previous = new Map<string, NodeNeighbours<E>>();
  let lastNodes: readonly N[] | null = null;
  let lastEdges: readonly E[] | null = null;
  let last = new Map<string, NodeNeighbours<E>>();
  // The ids the edges of `lastEdges` join.
  let joinedIds = new Set<string>();

  // The same ids in the same order and records replaced (a move, a key typed), perhaps a
  // few appended on no edge of the same edge list (a node added): the summaries of those records are renewed, and
  // only the answers of the nodes joined to a node whose summary changed are built again.
  // The records are taken over, so a later change is compared with them. Null when the
  // lists must be derived afresh.
  const patched = (before: readonly N[], after: readonly N[]): Map<string, NodeNeighbours<E>> | null => {
    const added = after.slice(before.length);
    if (after.length < before.length || added.length > 64) return null;
    if (added.length) {
      const ids = new Set(added.map((n) => n.id));
      if (ids.size < added.length || added.some((n) => summaries.has(n.id))) return null;
      if (added.some((n) => joinedIds.has(n.id))) return null;
    }
    const replaced: N[] = [];
    for (let i = 0; i < before.length; i += 1) {
      const node = after[i];
      if (node === before[i]) continue;
      // A duplicate id (its summary came from another record): afresh.
      if (node.id !== before[i].id || summaries.get(node.id)?.record !== before[i]) return null;
      replaced.push(node);
    }
    const renamed = new Map<string, NodeSummary>();
    for (const node of replaced) {
      const old = summaries.get(node.id) as { summary: NodeSummary };
      const fresh = summarise(node);
      const same = sameSummary(old.summary, fresh);
      summaries.set(node.id, { record: node, summary: same ? old.summary : fresh });
      if (!same) renamed.set(node.id, fresh);
    }
    // New ids only: the answer handed out last gains their entries in place (copying it for
    // one new node would cost a pass over every node).
    for (const node of added) {
      summaries.set(node.id, { record: node, summary: summarise(node) });
      last.set(node.id, noNeighbours as NodeNeighbours<E>);
    }
    if (!renamed.size) return last;
    const joined = new Set<string>();
    for (const id of renamed.keys()) {
      const own = last.get(id);
      for (const l of own?.incoming ?? []) joined.add(l.edge.source);
      for (const l of own?.outgoing ?? []) joined.add(l.edge.target);
    }
    const relink = (links: readonly NeighbourLink<E>[]) => links.map((l) => (renamed.has(l.node.id) ? { edge: l.edge, node: renamed.get(l.node.id) as NodeSummary } : l));
    const next = new Map(last);
    for (const id of joined) {
      const old = last.get(id);
      if (old) next.set(id, { incoming: relink(old.incoming), outgoing: relink(old.outgoing) });
    }
    return next;
  };

  return function neighboursOf(nodes: readonly N[], edges: readonly E[]): ReadonlyMap<string, NodeNeighbours<E>> {
    if (nodes === lastNodes && edges === lastEdges) return last;
    const quick = edges === lastEdges && lastNodes ? patched(lastNodes, nodes) : null;
    if (quick) {
      lastNodes = nodes;
      previous = last = quick;
      return quick;
    }
    const nextSummaries = new Map<string, { record: N; summary: NodeSummary }>();
    for (const node of nodes) {
      const old = summaries.get(node.id);
      if (old && old.record === node) nextSummaries.set(node.id, old);
      else {
        const fresh = summarise(node);
        nextSummaries.set(node.id, { record: node, summary: old && sameSummary(old.summary, fresh) ? old.summary : fresh });
      }
    }
    const incoming = new Map<string, NeighbourLink<E>[]>();
    const outgoing = new Map<string, NeighbourLink<E>[]>();
    const ends = new Set<string>();
    for (const edge of edges) {
      ends.add(edge.source);
      ends.add(edge.target);
      const source = nextSummaries.get(edge.source)?.summary;
      const target = nextSummaries.get(edge.target)?.summary;
      if (!source || !target) continue;
      (incoming.get(edge.target) ?? incoming.set(edge.target, []).get(edge.target)!).push({ edge, node: source });
      (outgoing.get(edge.source) ?? outgoing.set(edge.source, []).get(edge.source)!).push({ edge, node: target });
    }
    const next = new Map<string, NodeNeighbours<E>>();
    for (const node of nodes) {
      const inc = incoming.get(node.id) ?? [];
      const out = outgoing.get(node.id) ?? [];
      const old = previous.get(node.id);
      if (old && sameLinks(old.incoming, inc) && sameLinks(old.outgoing, out)) next.set(node.id, old);
      else if (!inc.length && !out.length) next.set(node.id, noNeighbours as NodeNeighbours<E>);
      else next.set(node.id, { incoming: inc, outgoing: out });
    }
    summaries = nextSummaries;
    joinedIds = ends;
    previous = next;
    lastNodes = nodes;
    lastEdges = edges;
    last = next;
    return next;
  };
}

/** Stored types the views show as another kind: the kind that draws them. */
export const foldedNodeType = mediaKindOfNodeType;

/**
 * The record a node view receives: its type folded, with `isDoodle` telling a stored
 * drawing. The copy is cached per record, so its identity changes only with the record.
 */
export function createFoldedRecordCache<N extends NodeRecordLike>() {
  const cache = new WeakMap<N, N>();
  return function folded(record: N): N {
    const hit = cache.get(record);
    if (hit) return hit;
    const type = foldedNodeType(record.type);
    const view = type === record.type ? record : ({ ...record, type } as N);
    cache.set(record, view);
    return view;
  };
}
