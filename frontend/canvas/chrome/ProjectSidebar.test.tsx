import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../shell/i18n/I18nProvider';
import { resizedColumnWidth, useAccountBarVariables } from './agentColumn';
import { ProjectSidebar, type ProjectSidebarProps } from './ProjectSidebar';
import { useChromeState } from './useChromeState';

afterEach(cleanup);

function sidebar(overrides: Partial<ProjectSidebarProps> = {}) {
  const props: ProjectSidebarProps = {
    isLight: false,
    width: 300,
    projects: [
      { id: 'a', name: '甲' },
      { id: 'b', name: 'untitled' },
    ],
    currentProjectId: 'a',
    isUntitledProjectName: (n) => n === 'untitled' || n === '',
    renameProject: vi.fn(),
    onSelectProject: vi.fn(),
    onDeleteProject: vi.fn(),
    onCreateProject: vi.fn(),
    onClose: vi.fn(),
    ...overrides,
  };
  render(
    <I18nProvider>
      <ProjectSidebar {...props} />
    </I18nProvider>,
  );
  return props;
}

describe('ProjectSidebar', () => {
  it('lists projects with the untitled text, switches on a click and renames on a double click', () => {
    const p = sidebar();
    const rows = screen.getAllByTestId('project-row');
    expect(rows.map((r) => r.textContent)).toEqual(['甲当前', '未命名项目']);
    fireEvent.click(rows[1]);
    expect(p.onSelectProject).toHaveBeenCalledWith('b');
    fireEvent.doubleClick(rows[0]);
    const input = screen.getByTestId('project-rename-input');
    fireEvent.click(input);
    fireEvent.change(input, { target: { value: '' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    fireEvent.blur(input);
    expect(p.renameProject).toHaveBeenCalledWith('a', '未命名项目');
    expect(p.onSelectProject).toHaveBeenCalledTimes(1);
  });

  it('asks before deleting; with one project the button does nothing', () => {
    const p = sidebar();
    fireEvent.click(screen.getAllByTestId('project-delete')[1]);
    expect(p.onDeleteProject).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('确认'));
    expect(p.onDeleteProject).toHaveBeenCalledWith('b');
    cleanup();
    const one = sidebar({ projects: [{ id: 'a', name: '甲' }] });
    const button = screen.getByTestId('project-delete');
    expect(button.title).toBe('至少保留一个项目');
    fireEvent.click(button);
    expect(screen.queryByText('确认')).toBeNull();
    expect(one.onSelectProject).not.toHaveBeenCalled();
  });
});

describe('rail toggles', () => {
  it('one popup at a time; a second click closes it; history closes the project sidebar', () => {
    const { result } = renderHook(() => useChromeState({ hasBlockingModal: false }));
    act(() => result.current.toggleRailPopup('template'));
    expect(result.current.isTemplatePopupOpen).toBe(true);
    act(() => result.current.toggleRailPopup('library'));
    expect([result.current.isTemplatePopupOpen, result.current.isLibraryPopupOpen]).toEqual([false, true]);
    act(() => result.current.toggleRailPopup('library'));
    expect(result.current.isLibraryPopupOpen).toBe(false);
    act(() => result.current.toggleProjects());
    expect(result.current.showProjectSidebar).toBe(true);
    act(() => result.current.toggleRailPopup('history'));
    expect([result.current.showProjectSidebar, result.current.isHistoryDrawerOpen]).toEqual([false, true]);
    act(() => result.current.toggleSettings());
    expect([result.current.isSettingsOpen, result.current.isHistoryDrawerOpen]).toEqual([true, false]);
  });

  it('a press on the canvas stage closes the popups unless a blocking modal is open', () => {
    const stage = document.createElement('div');
    stage.setAttribute('data-canvas-stage', '');
    document.body.append(stage);
    const { result, rerender } = renderHook(({ blocking }) => useChromeState({ hasBlockingModal: blocking }), {
      initialProps: { blocking: true },
    });
    act(() => result.current.toggleRailPopup('library'));
    fireEvent.mouseDown(stage);
    expect(result.current.isLibraryPopupOpen).toBe(true);
    rerender({ blocking: false });
    fireEvent.mouseDown(document.body);
    expect(result.current.isLibraryPopupOpen).toBe(true);
    fireEvent.mouseDown(stage);
    expect(result.current.isLibraryPopupOpen).toBe(false);
    act(() => result.current.openPresetManager());
    expect(result.current.presetManagerAnchor).toEqual({ x: 96, y: 96, width: 0, height: 0 });
    stage.remove();
  });
});

describe('agent column', () => {
  it.each([
    [400, 500, 0, 800],
    [400, 500, 1000, 280],
    [400, 500, 450, 450],
  ])('width %d dragged from %d to %d is %d', (start, from, to, width) => {
    expect(resizedColumnWidth(start, from, to)).toBe(width);
  });

  it('moves the account bar left of the open column and restores it', () => {
    const style = document.documentElement.style;
    const { rerender, unmount } = renderHook((p) => useAccountBarVariables(p), {
      initialProps: { isReviewStageOpen: false, isAgentPanelOpen: true, isImmersiveMode: false, columnWidth: 400 },
    });
    expect([style.getPropertyValue('--mivo-account-bar-right'), style.getPropertyValue('--mivo-account-bar-opacity')]).toEqual(['420px', '0']);
    expect(style.getPropertyValue('--mivo-account-bar-pointer-events')).toBe('none');
    rerender({ isReviewStageOpen: false, isAgentPanelOpen: false, isImmersiveMode: false, columnWidth: 400 });
    expect(style.getPropertyValue('--mivo-account-bar-right')).toBe('20px');
    expect(style.getPropertyValue('--mivo-account-bar-pointer-events')).toBe('auto');
    unmount();
    expect(style.getPropertyValue('--mivo-account-bar-right')).toBe('');
  });
});
