// The workspace's project save: it follows the graph record, the project store's record and
// the confirmation of a load, and alone decides what is written when: the recovery copy, the
// timed save, the view record, the edge and deletion writes, the saves on leaving. One timer,
// the store's one queue behind it, and one failure path.
import type { MutableRefObject } from 'react';
import type { RecordStore } from '../../core/recordStore';
import type { TextLookup } from '../../shell/i18n/I18nProvider';
import { isDesktop } from '../../shell/ipc';
import { logError } from '../../shell/appLog';
import { accountScopeChangedEvent, currentStoragePrefix } from '../../shell/storageKeys';
import { isProjectUnsaved, type ProjectFields, type ProjectStore } from '../../store/ProjectStore';
import { projectReplacedEvent } from '../../store/saveFolderJoin';
import { dropProjectView, writeProjectView } from '../../store/projectViews';
import { deletionUnsavedSentence, leaveSaveFailedText, saveErrorSentence } from '../../store/saveNotices';
import { watchEdits, writeWorkspaceCopy } from '../../store/saveManager';
import type { CanvasEdgeRecord, CanvasNodeRecord, CanvasViewport } from '../graph/records';
import { type CanvasSnapshot, copyDelayMs, debounceDelay, normalizeProjectSnapshot, saveDelayMs, switchDelayMs, switchWindowMs } from './shared';
import { sameSavedGraph, type SavedGraph, type WorkspaceStore } from './store/WorkspaceStore';

type Partial = { nodes?: readonly CanvasNodeRecord[]; edges?: readonly CanvasEdgeRecord[] };

export interface SaveFailureOptions {
  suppressToast?: boolean;
  onError?: (message: string) => void;
}

/** What the save needs of the project store: its record and its save. */
export type SaveTarget = Pick<ProjectStore, 'record' | 'saveProjectSnapshot'>;

/** The workspace's side of the save, made once: its members stay valid for the workspace's life. */
export interface ProjectSaveHost {
  /** Tags this workspace's saves: its hydration knows them and never loads them back. */
  writer: string;
  modelPreferencesRef: MutableRefObject<unknown>;
  currentViewport: () => CanvasViewport;
  showToast: (text: string) => void;
  t: TextLookup;
  /** The exit dialog's sentence (null: the last save went through). */
  setExitSaveError: (error: string | null) => void;
  /** A graph save completed: the status is read again. */
  onSaved: () => void;
}

/** The project store's fields that re-arm the timer (a save status does not). */
type ProjectInputs = Pick<ProjectFields, 'currentProjectId' | 'isHydrated' | 'projects' | 'saveMode'>;

const sameView = (a: CanvasViewport, b: CanvasViewport) => Math.abs(a.zoom - b.zoom) < 1e-9 && Math.abs(a.centerX - b.centerX) < 1e-6 && Math.abs(a.centerY - b.centerY) < 1e-6;

export class ProjectSave {
  private readonly host: ProjectSaveHost;
  private readonly workspace: WorkspaceStore;
  private readonly store: SaveTarget;
  private readonly project: RecordStore<ProjectFields>;
  private snapshotEdges: { nodes: unknown; edges: unknown; normalized: CanvasEdgeRecord[] } | null = null;
  private edgeChangeWaiting = false;
  // The one timer and what it is due to do: the recovery copy and the timed save, each with
  // the first change it has not written (continuous editing still writes once per longest wait).
  private timer: ReturnType<typeof setTimeout> | null = null;
  private copyDue: number | null = null;
  private saveDue: number | null = null;
  private copySince: number | null = null;
  private saveSince: number | null = null;
  private lastGraph: SavedGraph | null = null;
  private inputs: ProjectInputs | null = null;
  private recentSwitch = true;
  private switchTimer: ReturnType<typeof setTimeout> | null = null;
  // A pointer drag holds the timer: the gesture is saved once, when it ends. A hold that no
  // move renewed for 2 s (a release the page never saw) lapses.
  private held = false;
  private heldAt = 0;
  private scope = currentStoragePrefix();
  private readonly detach: (() => void)[] = [];

  constructor(workspace: WorkspaceStore, store: SaveTarget, host: ProjectSaveHost) {
    this.workspace = workspace;
    this.store = store;
    this.project = store.record;
    this.host = host;
  }

  private get graph() {
    return this.workspace.graph;
  }
  private get view() {
    return this.workspace.view;
  }
  private graphNow(partial?: Partial): SavedGraph {
    const g = this.graph;
    return { nodes: partial?.nodes ?? g.nodesRef.current, edges: partial?.edges ?? g.edgesRef.current, historyItems: g.historyItemsRef.current, modelPreferences: this.host.modelPreferencesRef.current };
  }

  /** Follows the graph, the project store, the load's confirmation and the page's leave and account events; answers the undo. */
  attach(): () => void {
    this.detach.push(this.graph.record.subscribe(() => this.graphChanged()));
    this.detach.push(this.graph.heldEdits.subscribe(() => this.arm()));
    this.detach.push(this.project.subscribe(() => this.projectChanged()));
    this.detach.push(this.view.loadedProjectIdRef.subscribe(() => this.inputsChanged()));
    this.detach.push(watchEdits(() => this.graph.editedAt));
    const leave = (event?: Event) => this.leave(event);
    const onVisibility = () => document.visibilityState === 'hidden' && leave();
    const onSaveNow = () => leave();
    const onScope = () => this.scopeChanged();
    const onReplaced = (event: Event) => this.replaced((event as CustomEvent<{ projectId?: string }>).detail?.projectId);
    window.addEventListener('pagehide', leave);
    window.addEventListener('beforeunload', leave);
    window.addEventListener('mivo:save-current-project-now', onSaveNow);
    window.addEventListener(accountScopeChangedEvent, onScope);
    window.addEventListener(projectReplacedEvent, onReplaced);
    document.addEventListener('visibilitychange', onVisibility);
    this.detach.push(() => {
      window.removeEventListener('pagehide', leave);
      window.removeEventListener('beforeunload', leave);
      window.removeEventListener('mivo:save-current-project-now', onSaveNow);
      window.removeEventListener(accountScopeChangedEvent, onScope);
      window.removeEventListener(projectReplacedEvent, onReplaced);
      document.removeEventListener('visibilitychange', onVisibility);
    });
    this.projectChanged();
    return () => {
      for (const off of this.detach.splice(0)) off();
      this.clearTimer();
      if (this.switchTimer) clearTimeout(this.switchTimer);
    };
  }

  /** The view or the model choice changed: the timer is armed again. */
  viewChanged(): void {
    this.arm();
  }

  // A change of the store's fields that matter here re-arms the timer; a new project starts afresh.
  private projectChanged(): void {
    const { currentProjectId, isHydrated, projects, saveMode } = this.project.get();
    const before = this.inputs;
    if (before && before.currentProjectId === currentProjectId && before.isHydrated === isHydrated && before.projects === projects && before.saveMode === saveMode) return;
    this.inputs = { currentProjectId, isHydrated, projects, saveMode };
    if (before?.currentProjectId !== currentProjectId) {
      // Another project: what the store holds of it is known once its load is.
      if (before) this.view.storedRef.current = null;
      this.recentSwitch = true;
      if (this.switchTimer) clearTimeout(this.switchTimer);
      this.switchTimer = setTimeout(() => (this.recentSwitch = false), switchWindowMs);
    }
    this.inputsChanged();
  }

  // Also on the load's confirmation: a graph change the record handed over before it arms the
  // timer now, and an edge change that waited for it is written.
  private inputsChanged(): void {
    this.arm();
    if (this.edgeChangeWaiting && this.isLoaded()) {
      this.edgeChangeWaiting = false;
      if (!this.graphUnchangedSinceSave()) this.writeEdges(this.graph.edgesRef.current);
    }
  }

  isLoaded(): boolean {
    return this.project.get().isHydrated && this.view.loadedProjectIdRef.current === this.view.currentProjectIdRef.current;
  }

  /** True while the graph is still the one the store holds: a change since is the view's alone. */
  graphUnchangedSinceSave(): boolean {
    const stored = this.view.storedRef.current;
    const graph = stored?.graph;
    if (!graph) return false;
    const same = sameSavedGraph(this.graphNow(), graph);
    if (!same && stored.loaded) stored.graph = null;
    return same;
  }

  /** True while the graph and view are still those the store holds (nothing to save). */
  unchangedSinceLoad(): boolean {
    if (!this.graphUnchangedSinceSave()) return false;
    const kept = this.view.storedRef.current?.viewport;
    return !!kept && sameView(this.host.currentViewport(), kept);
  }

  /** An edit is pending from the commit that draws it until a save of that very graph completed. */
  savePending(currentProjectId: string, isHydrated: boolean): boolean {
    return isHydrated && this.view.loadedProjectIdRef.current === currentProjectId && !this.graphUnchangedSinceSave();
  }

  // Normalising makes new edge records; for the same node and edge lists it makes equal ones,
  // so the last result is kept (and the recovery copy reuses their JSON text).
  buildSnapshot(partial?: Partial): CanvasSnapshot {
    const g = this.graph;
    const nodes = partial?.nodes ?? g.nodesRef.current;
    const edges = partial?.edges ?? g.edgesRef.current;
    const snapshot = normalizeProjectSnapshot({ nodes, edges, modelPreferences: this.host.modelPreferencesRef.current, historyItems: g.historyItemsRef.current, viewport: this.view.viewportRef.current });
    const last = this.snapshotEdges;
    if (last && last.nodes === nodes && last.edges === edges) snapshot.edges = last.normalized;
    else this.snapshotEdges = { nodes, edges, normalized: snapshot.edges };
    return snapshot;
  }

  holdSaves = () => {
    this.held = true;
    this.heldAt = Date.now();
  };
  releaseSaves = () => {
    if (!this.held) return;
    this.held = false;
    this.arm();
  };
  private savesHeld = () => this.held && Date.now() - this.heldAt < 2000;

  private clearTimer() {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  // The views taking held keys when typing pauses hand over the graph already armed for:
  // no new edit, so no second recovery copy or queued save.
  private graphChanged(): void {
    const last = this.lastGraph;
    if (last && this.isLoaded() && sameSavedGraph(this.graphNow(), last)) return;
    this.arm();
  }

  /** A change (of the graph or an input): both writes wait for a quiet spell again. */
  private arm(): void {
    if (!this.inputs || !this.isLoaded()) {
      this.notLoaded();
      return;
    }
    const now = Date.now();
    // Only edits start the longest wait: a view that keeps moving is saved when it stops, and
    // the graph a project opens with is no edit (on a loaded machine its timer can still be
    // waiting when the first edit comes, which would then be written at once).
    const graph = this.graphNow();
    const last = this.lastGraph;
    if (last && !sameSavedGraph(graph, last)) {
      this.copySince ??= now;
      this.saveSince ??= now;
    }
    this.lastGraph = graph;
    const quiet = (ms: number) => (this.recentSwitch ? switchDelayMs : ms);
    this.copyDue = now + debounceDelay(quiet(copyDelayMs), this.copySince, now);
    this.saveDue = now + debounceDelay(quiet(saveDelayMs), this.saveSince, now);
    this.schedule();
  }

  // Until the project is loaded nothing is an edit: the graph it is loaded with starts afresh.
  private notLoaded(): void {
    this.lastGraph = null;
    this.copySince = null;
    this.saveSince = null;
  }

  private schedule(): void {
    this.clearTimer();
    const due = Math.min(this.copyDue ?? Infinity, this.saveDue ?? Infinity);
    if (due === Infinity) return;
    this.timer = setTimeout(() => this.fire(), Math.max(0, due - Date.now()));
  }

  private fire(): void {
    this.timer = null;
    const now = Date.now();
    if (this.savesHeld() || !this.isLoaded()) {
      if (!this.isLoaded()) this.notLoaded();
      this.copyDue = null;
      this.saveDue = null;
      return;
    }
    if (this.copyDue !== null && this.copyDue <= now) {
      this.copyDue = null;
      this.copySince = null;
      // The view record is the copy of a view-only change (the timed save writes it).
      if (!this.graphUnchangedSinceSave()) this.writeRecoveryCopy();
    }
    if (this.saveDue !== null && this.saveDue <= now) {
      this.saveDue = null;
      this.saveSince = null;
      if (!this.unchangedSinceLoad()) {
        if (this.graphUnchangedSinceSave()) this.saveViewOnly();
        else void this.saveCurrent(this.host.t('saveRetryNeeded'), { suppressToast: true });
      }
    }
    this.schedule();
  }

  /** A view-only change: the view record takes it, the graph is not written again. */
  private saveViewOnly(): void {
    const v = this.host.currentViewport();
    this.view.viewportRef.current = v;
    if (!writeProjectView(this.view.currentProjectIdRef.current, v)) return;
    const stored = this.view.storedRef;
    if (!stored.current) stored.current = { graph: null, loaded: false, viewport: v, viewSaved: true };
    else Object.assign(stored.current, { viewport: v, viewSaved: true });
  }

  /** The recovery copy under the account scope `prefix` (the one of the moment when not given). */
  writeRecoveryCopy(partial?: Partial, prefix = currentStoragePrefix()): boolean {
    return writeWorkspaceCopy(this.view.currentProjectIdRef.current, this.buildSnapshot(partial), this.project.get().projects, prefix);
  }

  // The record is replaced only by a load or a save (else changed in place): a load that came
  // while the save ran holds the newer entry of the store, and stays.
  private noteSaved(graph: SavedGraph, view: CanvasViewport, storedBefore: unknown) {
    const stored = this.view.storedRef;
    if (stored.current === storedBefore || !stored.current?.loaded) stored.current = { graph, loaded: false, viewport: view, viewSaved: true };
    this.host.onSaved();
  }

  /** The one failure path of a save: logged, the exit dialog's and the caller's sentence, a toast unless suppressed. */
  private failed(logText: string, error: unknown, options: SaveFailureOptions & { toast?: string } = {}) {
    logError('project-save', logText, error);
    const sentence = saveErrorSentence(error);
    options.onError?.(sentence);
    if (!options.suppressToast && options.toast) this.host.showToast(options.toast);
  }

  /**
   * Saves the loaded project's graph now (behind the store's queue); answers whether it went
   * through. `failure`: the sentence of its toast and log. Before the project is loaded there is
   * nothing new to keep.
   */
  saveCurrent(failure: string, options: SaveFailureOptions = {}, partial?: Partial): Promise<boolean> {
    if (!this.isLoaded()) return Promise.resolve(true);
    const graph = this.graphNow(partial);
    const view = this.view.viewportRef.current;
    const projectId = this.view.currentProjectIdRef.current;
    const storedBefore = this.view.storedRef.current;
    // The snapshot carries the view: a view kept apart since the last graph save is done with.
    dropProjectView(projectId);
    return this.store.saveProjectSnapshot(projectId, this.buildSnapshot(partial), { writer: this.host.writer }).then(
      () => {
        this.host.setExitSaveError(null);
        if (this.view.currentProjectIdRef.current === projectId) this.noteSaved(graph, view, storedBefore);
        return true;
      },
      (error: unknown) => {
        this.failed(failure, error, { ...options, toast: failure });
        return false;
      },
    );
  }

  /** An edge change is written at once, in order with any other save (a Delete right after must not be overwritten by it). */
  writeEdges(nextEdges: readonly CanvasEdgeRecord[]): void {
    if (this.view.loadedProjectIdRef.current !== this.view.currentProjectIdRef.current) {
      this.edgeChangeWaiting = true;
      return;
    }
    this.edgeChangeWaiting = false;
    this.writeRecoveryCopy({ edges: nextEdges });
    void this.saveCurrent('Failed to persist edge change', { suppressToast: true }, { edges: nextEdges });
  }

  /** A deletion is saved at once; a failure leaves the exit dialog saying the nodes are gone but not yet saved. */
  async saveDeletion(nodes: readonly CanvasNodeRecord[], edges: readonly CanvasEdgeRecord[]): Promise<boolean | undefined> {
    if (this.view.loadedProjectIdRef.current !== this.view.currentProjectIdRef.current) return undefined;
    const ok = await this.saveCurrent('Delete selection persisted locally but snapshot save failed', { suppressToast: true }, { nodes, edges });
    if (!ok) this.host.setExitSaveError(deletionUnsavedSentence);
    return ok || undefined;
  }

  // Another account signed in while this graph stays shown: its unsaved work goes to the
  // recovery copy of the account it was loaded for, and nothing is saved again until the new
  // account's project has been loaded (as one from elsewhere, even under the same id).
  private scopeChanged(): void {
    const before = this.scope;
    this.scope = currentStoragePrefix();
    if (before === this.scope || !this.isLoaded()) return;
    if (!this.graphUnchangedSinceSave()) this.writeRecoveryCopy(undefined, before);
    this.view.loadedProjectIdRef.current = '';
    this.view.viewportProjectIdRef.current = '';
  }

  // The store's entry of the shown project is another project's now (a chosen save folder's,
  // under the same id): nothing is saved until it has been loaded, as one from elsewhere.
  private replaced(projectId: string | undefined): void {
    if (!projectId || projectId !== this.view.currentProjectIdRef.current) return;
    this.view.loadedProjectIdRef.current = '';
    this.view.viewportProjectIdRef.current = '';
  }

  private leave(event?: Event): void {
    if (!this.isLoaded()) return;
    this.view.viewportRef.current = this.host.currentViewport();
    void this.saveCurrent(leaveSaveFailedText, { suppressToast: true });
    // The browser build keeps projects only in web storage: leaving after a refused save asks
    // first (the desktop has its exit dialog).
    if (event?.type === 'beforeunload' && !isDesktop() && isProjectUnsaved(this.view.currentProjectIdRef.current)) {
      event.preventDefault();
      (event as BeforeUnloadEvent).returnValue = '';
    }
  }
}
