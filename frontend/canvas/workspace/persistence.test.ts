import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CanvasNodeRecord } from '../graph/records';
import { ProjectSave, type ProjectSaveHost } from './projectSave';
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
  function opened() {
    const workspace = new WorkspaceStore('1');
    const loaded = [node('a')];
    workspace.graph.setNodes(loaded);
    workspace.view.loadedProjectIdRef.current = '1';
    const saves: string[] = [];
    const host = {
      storeRef: { current: { isHydrated: true, projects: [{ id: '1', name: '1' }] } },
      saveOwnSnapshot: async (_id: string, snapshot: { nodes: { content?: string }[] }) => void saves.push(snapshot.nodes.map((n) => n.content).join('')),
      modelPreferencesRef: { current: {} },
      storedBaselineRef: { current: { nodes: loaded, edges: workspace.graph.edgesRef.current, viewport: { zoom: 1, centerX: 0, centerY: 0 } } },
      historyBaselineRef: { current: workspace.graph.historyItemsRef.current },
      currentViewport: () => ({ zoom: 1, centerX: 0, centerY: 0 }),
      showToast: () => undefined,
      t: (k: string) => k,
      setExitSaveError: () => undefined,
      onSaved: () => undefined,
    } as unknown as ProjectSaveHost;
    workspace.view.selectionBaselineRef.current = host.modelPreferencesRef.current;
    const save = new ProjectSave(workspace, host);
    const detach = save.attach();
    save.update({ currentProjectId: '1', isHydrated: true, view: [], projects: host.storeRef.current.projects, saveMode: 'disk' });
    return { workspace, saves, detach };
  }

  // A loaded machine: the opening's timer has not run yet when the edit comes, seconds later.
  it.each([
    ['at once', 0],
    ['seconds later, before the opening timer ran', 3000],
  ])('waits the quiet period like any other (%s); its recovery copy as soon as any other', async (_what, lateMs) => {
    const { workspace, saves, detach } = opened();
    vi.setSystemTime(Date.now() + switchWindowMs + lateMs);
    await vi.advanceTimersByTimeAsync(switchWindowMs);
    workspace.graph.setNodes([node('a', 'x')]);
    await vi.advanceTimersByTimeAsync(copyDelayMs);
    expect(copyHolds('x')).toBe(true);
    expect(saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(saveDelayMs - copyDelayMs - 1);
    expect(saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toEqual(['x']);
    detach();
  });
});
