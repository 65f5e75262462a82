// Undo and redo of {nodes, edges}. Lists are immutable and records are copied on
// change, so entries share unchanged records. Below the newest, an entry keeps only
// the part of its lists that differs from the entry above it (the replaced records
// between the common head and tail), so its memory follows what the edit changed.
import { sameGraph } from './equality';
import type { CanvasEdgeRecord, CanvasNodeRecord, GraphState } from './records';

const maxUndoSteps = 50;

/** How to get an older list back from the newer one. */
type ListStep<T> = { same: true } | { head: number; tail: number; middle: readonly T[] } | { list: readonly T[] };

function listStep<T>(older: readonly T[], newer: readonly T[]): ListStep<T> {
  if (older === newer) return { same: true };
  const max = Math.min(older.length, newer.length);
  let head = 0;
  while (head < max && older[head] === newer[head]) head += 1;
  let tail = 0;
  while (tail < max - head && older[older.length - 1 - tail] === newer[newer.length - 1 - tail]) tail += 1;
  if (head + tail === 0) return { list: older };
  return { head, tail, middle: older.slice(head, older.length - tail) };
}

function applyStep<T>(newer: readonly T[], step: ListStep<T>): readonly T[] {
  if ('same' in step) return newer;
  if ('list' in step) return step.list;
  return [...newer.slice(0, step.head), ...step.middle, ...newer.slice(newer.length - step.tail)];
}

type Steps = { nodes: ListStep<CanvasNodeRecord>; edges: ListStep<CanvasEdgeRecord> };
// The newest entry is held whole, or as steps from the live graph (`ref`, which the
// workspace holds anyway) once the graph has moved on; the others as steps down from above.
type Entry = { state: GraphState } | Steps | (Steps & { ref: GraphState });

const stepTo = (older: GraphState, newer: GraphState): Entry => ({ nodes: listStep(older.nodes, newer.nodes), edges: listStep(older.edges, newer.edges) });
const stateOf = (entry: Entry, newer: GraphState): GraphState =>
  'state' in entry ? entry.state : { nodes: applyStep(newer.nodes, entry.nodes), edges: applyStep(newer.edges, entry.edges) };

/** A stack of graph states whose top is held whole and the rest as steps down from it. */
export class StateStack {
  private items: Entry[] = [];

  get length(): number {
    return this.items.length;
  }

  /** The newest entry as a whole state again. */
  private whole(): GraphState | undefined {
    const top = this.items[this.items.length - 1];
    if (!top) return undefined;
    if ('state' in top) return top.state;
    if (!('ref' in top)) return undefined;
    const state = stateOf(top, top.ref);
    this.items[this.items.length - 1] = { state };
    return state;
  }

  /** The newest state, or undefined. */
  peek(): GraphState | undefined {
    return this.whole();
  }

  /** The live graph moved on to `live`: the newest entry keeps only what differs from it. */
  follow(live: GraphState): void {
    const top = this.items[this.items.length - 1];
    if (!top || ('ref' in top && top.ref === live)) return;
    const state = this.whole();
    if (!state || (state.nodes === live.nodes && state.edges === live.edges)) return;
    this.items[this.items.length - 1] = { ...stepTo(state, live), ref: live };
  }

  push(state: GraphState): void {
    const below = this.whole();
    if (below) this.items[this.items.length - 1] = stepTo(below, state);
    this.items.push({ state });
  }

  pop(): GraphState | undefined {
    this.whole();
    const top = this.items.pop();
    if (!top || !('state' in top)) return undefined;
    const below = this.items[this.items.length - 1];
    if (below) this.items[this.items.length - 1] = { state: stateOf(below, top.state) };
    return top.state;
  }

  /** Drops the oldest entry. */
  shift(): void {
    this.items.shift();
  }

  /** The state at `index` (0 is the oldest). */
  at(index: number): GraphState | undefined {
    if (index < 0 || index >= this.items.length) return undefined;
    this.whole();
    let state: GraphState | undefined;
    for (let i = this.items.length - 1; i >= index; i -= 1) state = stateOf(this.items[i], state as GraphState);
    return state;
  }
}

export class UndoHistory {
  undo = new StateStack();
  redo = new StateStack();
  private last: GraphState | null = null;
  // The last recorded state is the newest undo entry and is not held here (see `follow`).
  private lastOnTop = false;
  private lastWasRestore = false;

  private isLast(state: GraphState): boolean {
    const last = this.last ?? (this.lastOnTop ? this.undo.peek() ?? null : null);
    if (!last) return false;
    if (last.nodes === state.nodes && last.edges === state.edges) return true;
    return sameGraph(last, state);
  }

  /** Records `current` before an edit. */
  push(current: GraphState): void {
    // After an undo or redo the restored state is not on the undo stack: an edit
    // from it records it, so the next undo comes back to it.
    if (!this.lastWasRestore && this.isLast(current)) return;
    this.lastWasRestore = false;
    const entry = { nodes: current.nodes, edges: current.edges };
    this.undo.push(entry);
    if (this.undo.length > maxUndoSteps) this.undo.shift();
    this.redo = new StateStack();
    this.last = entry;
    this.lastOnTop = false;
  }

  /** The state to restore, or null. A state edited after an undo is kept on the stack. */
  undoFrom(current: GraphState): GraphState | null {
    const entry = this.undo.pop();
    if (!entry) return null;
    this.redo.push({ nodes: current.nodes, edges: current.edges });
    this.last = entry;
    this.lastOnTop = false;
    this.lastWasRestore = true;
    return entry;
  }

  redoFrom(current: GraphState): GraphState | null {
    const entry = this.redo.pop();
    if (!entry) return null;
    this.undo.push({ nodes: current.nodes, edges: current.edges });
    if (this.undo.length > maxUndoSteps) this.undo.shift();
    this.last = entry;
    this.lastOnTop = false;
    this.lastWasRestore = true;
    return entry;
  }

  /** Called with the live graph after each change, so that no entry holds a whole list the graph no longer shares. */
  follow(live: GraphState): void {
    this.undo.follow(live);
    this.redo.follow(live);
    const last = this.last;
    if (!last || (last.nodes === live.nodes && last.edges === live.edges)) return;
    // Only a push reads it, and after a restore a push records whatever is live.
    this.lastOnTop = !this.lastWasRestore;
    this.last = null;
  }

  clear(): void {
    this.undo = new StateStack();
    this.redo = new StateStack();
    this.last = null;
    this.lastOnTop = false;
    this.lastWasRestore = false;
  }
}
