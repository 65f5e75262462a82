import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useRef, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ProductMenu } from '../../app/productMenu/ProductMenu';
import { provideProductMenu } from '../../core/productMenu';
import { I18nProvider } from '../../shell/i18n/I18nProvider';
import type { GraphInsertion } from './libraryLists';
import type { HistoryItemLike } from './useLibraryHost';
import { useInterfaceSettings } from './useInterfaceSettings';
import { ChromeFloating } from './ChromeFloating';
import { AgentLauncher, ChromeMainColumn } from './ChromeMainColumn';
import type { ChromeViews } from './chromeViews';
import { useChromeHost, type ChromeHost } from './useChromeHost';

// As the app does before the workspace renders.
provideProductMenu(ProductMenu);

type Node = { id: string; type: string; x: number; y: number; content?: string };

let api: ChromeHost;
let graph: { nodes: Node[]; history: HistoryItemLike[] };
const showToast = vi.fn();
const adopted: string[] = [];
let ignoreBackdropClick = false;

function Workspace({ selectedIds = [] as string[] }) {
  const interfaceSettings = useInterfaceSettings();
  const stage = useRef<HTMLDivElement>(null);
  const [nodes, setNodes] = useState<Node[]>([
    { id: 'a', type: 'image', x: 0, y: 0, content: 'data:image/png;base64,AA' },
    { id: 'b', type: 'text', x: 400, y: 0 },
  ]);
  const [historyItems, setHistoryItems] = useState<HistoryItemLike[]>([]);
  const [immersive, setImmersive] = useState(false);
  graph = { nodes, history: historyItems };
  api = useChromeHost({
    interfaceSettings,
    canvasStageRef: stage,
    isImmersiveMode: immersive,
    currentProjectId: 'p1',
    nodes,
    edges: [{ id: 'e', source: 'a', target: 'b' }],
    selectedIds,
    frameNodeIds: [],
    historyItems,
    setHistoryItems,
    commitGraphInsertSafely: async (_label: string, build: () => GraphInsertion | Promise<GraphInsertion>) => {
      const insertion = await build();
      setNodes((list) => [...list, ...(insertion.nodes as Node[])]);
      return true;
    },
    adoptMedia: async <N extends object>(list: readonly N[], from: string, to: string) => {
      adopted.push(`${from}->${to}`);
      return list.map((n) => ({ ...n, content: `adopted:${(n as Node).content}` }));
    },
    getViewportCenterWorld: () => ({ x: 0, y: 0 }),
    getNodeHeight: () => 180,
    showToast,
  });
  const views: ChromeViews = {
    setIsImmersiveMode: setImmersive,
    projects: [{ id: 'p1', name: '项目一' }],
    projectName: '项目一',
    isUntitledProjectName: (n) => !n || n === 'untitled',
    renameProject: vi.fn(),
    onSelectProject: vi.fn(),
    onDeleteProject: vi.fn(),
    onCreateProject: vi.fn(),
    presetBackdrop: { shouldIgnoreClick: () => ignoreBackdropClick, onDragOver: vi.fn(), onDrop: vi.fn() },
  };
  return (
    <div className="flex">
      <div ref={stage} data-canvas-stage="" data-testid="stage" style={{ position: 'relative' }}>
        <ChromeMainColumn host={api} views={views} />
        <AgentLauncher host={api} />
      </div>
      <ChromeFloating host={api} views={views} />
    </div>
  );
}

const mount = (props: { selectedIds?: string[] } = {}) =>
  render(
    <I18nProvider>
      <Workspace {...props} />
    </I18nProvider>,
  );

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe('hosted popups', () => {
  it.each([
    ['rail-library', 'asset-library-popup'],
    ['rail-history', 'history-popup'],
    ['rail-template', 'template-popup'],
    ['rail-mivo-menu', 'product-menu'],
  ])('%s opens %s beside it and closes it again', (button, popup) => {
    mount();
    fireEvent.click(screen.getByTestId(button));
    const box = screen.getByTestId(popup);
    expect(box.style.position).toBe('fixed');
    fireEvent.click(screen.getByTestId(button));
    expect(screen.queryByTestId(popup)).toBeNull();
    fireEvent.click(screen.getByTestId(button));
    // The product menu has no close button: a press on the canvas closes it.
    if (popup === 'product-menu') fireEvent.mouseDown(screen.getByTestId('stage'));
    else fireEvent.click(screen.getByTestId(`${popup}-close`));
    expect(screen.queryByTestId(popup)).toBeNull();
  });

  it('the product menu opens the interface settings, help and change log, and sends the account events', async () => {
    mount();
    const events: string[] = [];
    const record = (e: Event) => events.push(e.type);
    window.addEventListener('mivo:open-account-panel', record);
    window.addEventListener('mivo:logout-account', record);
    const entry = (label: string) => {
      fireEvent.click(screen.getByTestId('rail-mivo-menu'));
      fireEvent.click(screen.getByText(label));
      expect(screen.queryByTestId('product-menu')).toBeNull();
    };
    entry('界面设置');
    expect(screen.getByTestId('floating-settings-panel')).toBeTruthy();
    entry('使用教程');
    await screen.findByTestId('shortcut-modal');
    fireEvent.click(screen.getByTestId('shortcut-modal-backdrop'));
    entry('关于');
    expect((await screen.findByTestId('changelog-modal')).textContent).toContain('v2.9.2 更新内容');
    entry('运行日志');
    await screen.findByTestId('runtime-logs-modal');
    fireEvent.click(screen.getByTestId('runtime-logs-backdrop'));
    expect(screen.queryByTestId('runtime-logs-modal')).toBeNull();
    entry('账户与安全');
    entry('退出登录');
    expect(events).toEqual(['mivo:open-account-panel', 'mivo:logout-account']);
    window.removeEventListener('mivo:open-account-panel', record);
    window.removeEventListener('mivo:logout-account', record);
    // The settings panel stays open through presses elsewhere.
    fireEvent.mouseDown(screen.getByTestId('stage'));
    expect(screen.getByTestId('floating-settings-panel')).toBeTruthy();
  });

  it('the logo gesture toggles the project sidebar; a click enters immersive mode, which hides the rail', () => {
    mount();
    const logo = screen.getByTestId('logo-gesture-button');
    fireEvent.mouseDown(logo, { clientX: 0, clientY: 0 });
    fireEvent.mouseUp(document, { clientX: 40, clientY: 0 });
    expect(screen.getByTestId('project-sidebar')).toBeTruthy();
    fireEvent.mouseDown(logo, { clientX: 0, clientY: 0 });
    fireEvent.mouseUp(document, { clientX: 2, clientY: 2 });
    expect(screen.queryByTestId('toolbar-rail')).toBeNull();
    expect(screen.queryByTestId('project-sidebar')).toBeNull();
    fireEvent.mouseDown(screen.getByTestId('logo-gesture-button'), { clientX: 0, clientY: 0 });
    fireEvent.mouseUp(document, { clientX: 40, clientY: 0 });
    expect(screen.queryByTestId('project-sidebar')).toBeNull();
    fireEvent.mouseDown(screen.getByTestId('logo-gesture-button'), { clientX: 0, clientY: 0 });
    fireEvent.mouseUp(document, { clientX: 0, clientY: 0 });
    expect(screen.getByTestId('toolbar-rail')).toBeTruthy();
  });
});

describe('preset manager and avatar dialog', () => {
  it('the backdrop swallows a click during a library drag and closes the manager otherwise; immersive mode hides it', async () => {
    mount();
    act(() => api.chrome.openPresetManager());
    expect(api.chrome.presetManagerAnchor).toEqual({ x: 96, y: 96, width: 0, height: 0 });
    await screen.findByTestId('preset-manager');
    ignoreBackdropClick = true;
    fireEvent.click(screen.getByTestId('preset-manager-backdrop'));
    expect(screen.getByTestId('preset-manager')).toBeTruthy();
    ignoreBackdropClick = false;
    fireEvent.click(screen.getByTestId('preset-manager-backdrop'));
    expect(screen.queryByTestId('preset-manager')).toBeNull();

    act(() => api.chrome.openPresetManager());
    fireEvent.click(screen.getByTestId('rail-library'));
    expect(screen.queryByTestId('preset-manager-backdrop')).toBeNull();
    act(() => api.chrome.openPresetManager());
    fireEvent.mouseDown(screen.getByTestId('logo-gesture-button'), { clientX: 0, clientY: 0 });
    fireEvent.mouseUp(document, { clientX: 0, clientY: 0 });
    expect(screen.queryByTestId('preset-manager-backdrop')).toBeNull();
    expect(api.chrome.isPresetManagerOpen).toBe(true);
  });

  it('a picked avatar opens the crop dialog in immersive mode too; cancel closes it', async () => {
    mount();
    fireEvent.mouseDown(screen.getByTestId('logo-gesture-button'), { clientX: 0, clientY: 0 });
    fireEvent.mouseUp(document, { clientX: 0, clientY: 0 });
    expect(screen.queryByTestId('toolbar-rail')).toBeNull();
    await act(() => api.profile.handleProfileAvatarUpload(new Blob(['x'], { type: 'image/png' })));
    const dialog = await screen.findByTestId('avatar-adjust-modal');
    fireEvent.mouseDown(dialog);
    expect(screen.getByTestId('avatar-adjust-modal')).toBeTruthy();
    fireEvent.click(screen.getByText('使用头像'));
    expect(showToast).not.toHaveBeenCalledWith('头像已更新');
    fireEvent.mouseDown(screen.getByTestId('avatar-adjust-backdrop'));
    expect(screen.queryByTestId('avatar-adjust-modal')).toBeNull();
  });
});

describe('templates and roles', () => {
  it('saves two selected nodes as a template and places a copy at the view centre', async () => {
    mount({ selectedIds: ['a', 'b'] });
    fireEvent.click(screen.getByTestId('rail-template'));
    fireEvent.click(screen.getByTestId('save-group-as-template'));
    fireEvent.click(screen.getByText('保存'));
    await waitFor(() => expect(screen.getByTestId('template-card').textContent).toBe('未命名项目'));
    const stored = JSON.parse(localStorage.getItem(Object.keys(localStorage).find((k) => k.endsWith('templates'))!)!);
    expect(stored[0].nodes.map((n: Node) => n.id)).toEqual(['a', 'b']);
    expect(stored[0].edges).toHaveLength(1);
    expect(stored[0].preview).toBe('data:image/png;base64,AA');
    expect(stored[0].projectId).toBe('p1');
    adopted.length = 0;
    await act(async () => fireEvent.click(screen.getByTestId('template-card')));
    const placed = graph.nodes.slice(2);
    expect(placed.map((n) => n.x)).toEqual([-200, 200]);
    expect(placed[0].content).toBe('data:image/png;base64,AA');
    expect(adopted).toEqual([]);
  });

  it('a template saved in another project brings its project files into this one', async () => {
    mount();
    adopted.length = 0;
    const template = { id: 't', name: 'T', createdAt: 1, projectId: 'p0', nodes: [{ id: 'x', type: 'image', x: 0, y: 0, content: 'assets/images/cat.png' }], edges: [] };
    await act(async () => api.library.applyTemplateToCanvas(template));
    expect(adopted).toEqual(['p0->p1']);
    expect(graph.nodes.at(-1)!.content).toBe('adopted:assets/images/cat.png');
  });

  it.each([
    [['a'], false],
    [['a', 'b'], true],
  ])('the template browser creates a draft from %j: %s', (selectedIds, opens) => {
    mount({ selectedIds });
    act(() => api.library.setBrowserModal({ view: 'templates' }));
    fireEvent.click(screen.getByTestId('template-browser-create'));
    expect(api.library.templateSaveDraft).toEqual(opens ? { name: '', nodeIds: ['a', 'b'] } : null);
  });

  it('a role from the role library becomes an image node and a history entry', async () => {
    mount();
    fireEvent.click(screen.getByTestId('rail-library'));
    fireEvent.click(screen.getByText('AI角色库'));
    fireEvent.click(screen.getByText('Naomi'));
    fireEvent.change(screen.getByTestId('role-prompt'), { target: { value: '改过的提示' } });
    await act(async () => fireEvent.click(screen.getByText('应用到画布')));
    expect(graph.nodes.at(-1)).toMatchObject({ type: 'image', width: 320, height: 320, name: 'Naomi', promptText: '改过的提示' });
    expect(graph.history[0]).toMatchObject({ type: 'image', nodeName: 'Naomi', promptText: '改过的提示' });
    // Only the dialog closes; the browser stays.
    expect(screen.queryByTestId('role-detail')).toBeNull();
    expect(screen.getByTestId('role-library-browser')).toBeTruthy();
    expect(Object.entries(localStorage).find(([k]) => k.endsWith('role_library_overrides'))![1]).toContain('改过的提示');
  });

  it.each([
    ['x.pdf', 'application/pdf', '不支持的媒体类型', false],
    ['x.png', 'image/png', '角色图片已更新', true],
  ])('%s as a role image toasts %s', async (name, type, toast, changed) => {
    const file = new File([new Uint8Array([137, 80, 78, 71])], name, { type });
    showToast.mockClear();
    mount();
    fireEvent.click(screen.getByTestId('rail-library'));
    fireEvent.click(screen.getByText('AI角色库'));
    fireEvent.click(screen.getByText('Reina'));
    fireEvent.change(screen.getByTestId('role-image-input'), { target: { files: [file] } });
    await waitFor(() => expect(showToast).toHaveBeenCalledWith(toast));
    const img = screen.getByTestId('role-detail').querySelector('img')!;
    expect(img.getAttribute('src')!.startsWith('data:image/png')).toBe(changed);
  });
});
