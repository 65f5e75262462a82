// Undo and redo of {nodes, edges}. Lists are immutable and records are copied on
// change, so an entry keeps references to the lists it saw: unchanged records are
// shared between entries instead of deep-copied.
import { sameGraph } from './equality';
import type { GraphState } from './records';

export const maxUndoSteps = 50;

export class UndoHistory {
  undo: GraphState[] = [];
  redo: GraphState[] = [];
  private last: GraphState | null = null;
  private lastWasRestore = false;

  private isLast(state: GraphState): boolean {
    const last = this.last;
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
    this.redo = [];
    this.last = entry;
  }

  /** The state to restore, or null. A state edited after an undo is kept on the stack. */
  undoFrom(current: GraphState): GraphState | null {
    const entry = this.undo.pop();
    if (!entry) return null;
    this.redo.push({ nodes: current.nodes, edges: current.edges });
    this.last = entry;
    this.lastWasRestore = true;
    return entry;
  }

  redoFrom(current: GraphState): GraphState | null {
    const entry = this.redo.pop();
    if (!entry) return null;
    this.undo.push({ nodes: current.nodes, edges: current.edges });
    if (this.undo.length > maxUndoSteps) this.undo.shift();
    this.last = entry;
    this.lastWasRestore = true;
    return entry;
  }

  clear(): void {
    this.undo = [];
    this.redo = [];
    this.last = null;
    this.lastWasRestore = false;
  }
}
