import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { agentColumnPanel } from '../../agent/AgentColumn';
import { registerWorkspacePanel, type WorkspaceApi, type WorkspacePanelHost } from '../../core/workspaceApi';
import { I18nProvider } from '../../shell/i18n/I18nProvider';
import { WorkspacePanelSlots } from './WorkspacePanelSlots';

const api = { subscribe: () => () => undefined } as unknown as WorkspaceApi;
const host = (over: Partial<WorkspacePanelHost> = {}): WorkspacePanelHost => ({
  isLight: false, columnWidth: 420, onColumnResizeStart: vi.fn(), closeColumn: vi.fn(),
  models: { all: [], visible: [], globalApiEndpoint: '', globalApiKey: '' }, ...over,
});
const removals: (() => void)[] = [];
afterEach(() => {
  removals.splice(0).forEach((off) => off());
  cleanup();
});

describe('workspace panel slots', () => {
  it('the agent column mounts in the right column at the host width and closes it', () => {
    removals.push(registerWorkspacePanel(agentColumnPanel));
    const h = host();
    render(<I18nProvider><WorkspacePanelSlots api={api} area="right-column" host={h} /></I18nProvider>);
    expect(screen.getByTestId('agent-side-panel').style.width).toBe('420px');
    fireEvent.mouseDown(screen.getByTestId('agent-resize-edge'));
    expect(h.onColumnResizeStart).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTestId('agent-close'));
    expect(h.closeColumn).toHaveBeenCalledTimes(1);
  });

  it('panels register into their area in order, and leave when removed', () => {
    const Panel = (label: string) => () => <div data-testid="panel">{label}</div>;
    render(<WorkspacePanelSlots api={api} area="overlay" host={host()} />);
    let late!: () => void;
    act(() => {
      late = registerWorkspacePanel({ id: 'b', area: 'overlay', order: 2, Component: Panel('b') });
      removals.push(registerWorkspacePanel({ id: 'a', area: 'overlay', order: 1, Component: Panel('a') }));
      removals.push(registerWorkspacePanel({ id: 'c', area: 'right-column', order: 0, Component: Panel('c') }));
    });
    expect(screen.getAllByTestId('panel').map((e) => e.textContent)).toEqual(['a', 'b']);
    act(() => late());
    expect(screen.getAllByTestId('panel').map((e) => e.textContent)).toEqual(['a']);
  });
});
