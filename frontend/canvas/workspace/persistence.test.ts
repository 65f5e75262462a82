import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RecordStore } from '../../core/recordStore';
import type { ProjectFields } from '../../store/ProjectStore';
import type { CanvasNodeRecord } from '../graph/records';
import { ProjectSave, type ProjectSaveHost, type SaveTarget } from './projectSave';
import { copyDelayMs, debounceDelay, saveDelayMs, switchWindowMs } from './shared';
import { WorkspaceStore } from './store/WorkspaceStore';

describe('timed writes under continuous editing', () => {
  it.each([
    // quiet, first unwritten change at, now, delay
    [180, null, 0, 180],
    [180, 0, 0, 180],
    [180, 0, 900, 100],
    [180, 0, 1000, 0],
    [80, 0, 400, 80],
    [80, 0, 960, 40],
    [260, 0, 1500, 0],
  ])('quiet %i ms, first change at %s, now %i: %i ms', (quiet, since, now, delay) => {
    expect(debounceDelay(quiet, since, now)).toBe(delay);
  });
});

const node = (id: string, content = '') => ({ id, type: 'text', x: 0, y: 0, content }) as unknown as CanvasNodeRecord;
const copyHolds = (text: string) => (localStorage.getItem('mivo_ai_studio_project_data') ?? '').includes(`"content":"${text}"`);

describe('the first edit after a project opens', () => {
  beforeEach(() => {
    localStorage.clear();
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  // Project "1" as loaded: the graph is the one the store holds.
  function opened(saveMs = 0) {
    const workspace = new WorkspaceStore('1');
    const loaded = [node('a')];
    workspace.graph.setNodes(loaded);
    workspace.view.loadedProjectIdRef.current = '1';
    const saves: string[] = [];
    const projects = [{ id: '1', name: '1' }];
    const project = new RecordStore<ProjectFields>({ projects, currentProjectId: '1', projectData: {}, projectName: '1', isHydrated: true, saveStatus: 'idle', saveError: null, saveMode: 'disk' });
    const store = {
      record: project,
      saveProjectSnapshot: async (_id: string, snapshot: { nodes: { content?: string }[] }) => {
        saves.push(snapshot.nodes.map((n) => n.content).join(''));
        await new Promise((done) => setTimeout(done, saveMs));
      },
    } as unknown as SaveTarget;
    const host = {
      writer: 'test',
      modelPreferencesRef: { current: {} },
      currentViewport: () => ({ zoom: 1, centerX: 0, centerY: 0 }),
      showToast: () => undefined,
      t: (k: string) => k,
      setExitSaveError: () => undefined,
      onSaved: () => undefined,
    } as unknown as ProjectSaveHost;
    const g = workspace.graph;
    workspace.view.storedRef.current = { graph: { nodes: loaded, edges: g.edgesRef.current, historyItems: g.historyItemsRef.current, modelPreferences: host.modelPreferencesRef.current }, loaded: true, viewport: { zoom: 1, centerX: 0, centerY: 0 }, viewSaved: false };
    const save = new ProjectSave(workspace, store, host);
    const detach = save.attach();
    return { workspace, project, saves, detach };
  }

  // A loaded machine: the opening's timer has not run yet when the edit comes, seconds later.
  // A typed key is held from the views until the typing pauses, not from the saves.
  it.each([
    ['at once', 0, false],
    ['seconds later, before the opening timer ran', 3000, false],
    ['a typed key, held from the views', 0, true],
  ])('waits the quiet period like any other (%s); its recovery copy as soon as any other', async (_what, lateMs, typed) => {
    const { workspace, saves, detach } = opened();
    vi.setSystemTime(Date.now() + switchWindowMs + lateMs);
    await vi.advanceTimersByTimeAsync(switchWindowMs);
    if (typed) workspace.graph.setNodesSoon(() => [node('a', 'x')]);
    else workspace.graph.setNodes([node('a', 'x')]);
    await vi.advanceTimersByTimeAsync(copyDelayMs);
    expect(copyHolds('x')).toBe(true);
    expect(saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(saveDelayMs - copyDelayMs - 1);
    expect(saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toEqual(['x']);
    detach();
  });

  // What the save follows of the store: its status changes with every save and must not
  // hold the timed save back; a rename (the list) re-arms it like an edit would.
  it.each([
    ['a save status', 0, (p: RecordStore<ProjectFields>) => p.set('saveStatus', 'saving')],
    ['the project list', 100, (p: RecordStore<ProjectFields>) => p.set('projects', [{ id: '1', name: 'renamed' }])],
  ])('a change of %s 100 ms after an edit: the save %i ms past the quiet period', async (_what, later, change) => {
    const { workspace, project, saves, detach } = opened();
    await vi.advanceTimersByTimeAsync(switchWindowMs + 1000);
    workspace.graph.setNodes([node('a', 'x')]);
    await vi.advanceTimersByTimeAsync(100);
    change(project);
    await vi.advanceTimersByTimeAsync(saveDelayMs - 100 + later - 1);
    expect(saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toEqual(['x']);
    detach();
  });

  // A large project's write outlasts the typing pause: the views taking the held key then
  // are no new edit, so nothing is written twice.
  it('a held key is copied and saved once when the views take it during a slow save', async () => {
    const { workspace, saves, detach } = opened(1000);
    await vi.advanceTimersByTimeAsync(switchWindowMs + 1000);
    const copies = vi.spyOn(Storage.prototype, 'setItem');
    const copyWrites = () => copies.mock.calls.filter(([key]) => key.includes('project_data')).length;
    workspace.graph.setNodesSoon(() => [node('a', 'x')]);
    await vi.advanceTimersByTimeAsync(saveDelayMs);
    expect(saves).toEqual(['x']);
    const written = copyWrites();
    expect(written).toBeGreaterThan(0);
    await vi.advanceTimersByTimeAsync(2000);
    expect(workspace.graph.record.get().nodes[0].content).toBe('x');
    expect(saves).toEqual(['x']);
    expect(copyWrites()).toBe(written);
    copies.mockRestore();
    detach();
  });

  it('a change of the history alone is saved', async () => {
    const { workspace, saves, detach } = opened();
    await vi.advanceTimersByTimeAsync(switchWindowMs + 1000);
    workspace.graph.setHistoryItems((list) => [...list, { id: 'h1' } as unknown as (typeof list)[number]]);
    await vi.advanceTimersByTimeAsync(saveDelayMs);
    expect(saves).toEqual(['']);
    detach();
  });

  it('an edit made while a load is unconfirmed is written once the load is confirmed, without a render', async () => {
    const { workspace, saves, detach } = opened();
    await vi.advanceTimersByTimeAsync(switchWindowMs + 1000);
    workspace.view.loadedProjectIdRef.current = '';
    workspace.graph.setNodes([node('a', 'y')]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves).toEqual([]);
    workspace.view.loadedProjectIdRef.current = '1';
    await vi.advanceTimersByTimeAsync(saveDelayMs);
    expect(saves).toEqual(['y']);
    detach();
  });
});
