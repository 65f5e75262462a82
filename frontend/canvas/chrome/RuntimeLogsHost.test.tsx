import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logError, logInfo } from '../../shell/appLog';
import { RuntimeLogsHost } from './RuntimeLogsHost';

beforeEach(() => localStorage.clear());
afterEach(cleanup);

const onClose = vi.fn();
const mount = () =>
  render(<RuntimeLogsHost isLight isOpen onClose={onClose} currentProjectId="1" saveError={null} saveMode="local" showToast={vi.fn()} />);

describe('runtime log viewer', () => {
  it('shows its empty state, then new entries as they are written, and empties at once on clear', async () => {
    mount();
    await screen.findByTestId('runtime-logs-modal');
    expect(screen.getByTestId('runtime-logs-subtitle').textContent).toBe('暂无日志记录');
    expect(screen.getByText('运行时日志会显示在这里。')).toBeTruthy();

    act(() => {
      logInfo('project-save', 'Local workspace hydrated');
      logError('runtime', 'Unhandled window error', new Error('boom'));
    });
    const cards = screen.getAllByTestId('runtime-log-entry');
    expect(cards).toHaveLength(2);
    expect(screen.getByTestId('runtime-logs-subtitle').textContent).toBe('2 条日志，最近错误：Unhandled window error');
    expect(cards.some((c) => c.querySelector('pre')?.textContent?.startsWith('Error: boom'))).toBe(true);

    fireEvent.click(screen.getByText('清空'));
    expect(screen.queryAllByTestId('runtime-log-entry')).toHaveLength(0);
    expect(screen.getByTestId('runtime-logs-subtitle').textContent).toBe('暂无日志记录');
  });

  it('closes from its backdrop and its close button, not from a click inside', async () => {
    onClose.mockClear();
    mount();
    fireEvent.click(await screen.findByTestId('runtime-logs-modal'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('runtime-logs-backdrop'));
    fireEvent.click(screen.getByTestId('runtime-logs-close'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
