import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ExitSaveDialog } from './saveGuards';

// The guards and the close flow run on the workspace's save: canvas/workspace/saveGuards.test.tsx.
afterEach(() => cleanup());

describe('ExitSaveDialog', () => {
  const props = { isOpen: true, isLight: false, error: null, title: '保存', savePathLabel: '保存路径', saveAndCloseLabel: '保存并关闭', cancelLabel: '取消', onConfigurePath: vi.fn(), onSaveAndClose: vi.fn(), onCancel: vi.fn() };
  it.each([
    [null, true],
    ['/data/work', false],
  ])('with save path %s offers 去配置路径: %s', (savePath, offered) => {
    render(<ExitSaveDialog {...props} savePath={savePath} error="关闭前保存失败" />);
    expect(!!screen.queryByText('去配置路径')).toBe(offered);
    expect(!!screen.queryByText('未配置磁盘保存目录，当前将使用应用本地持久化保存。')).toBe(offered);
    expect(screen.getByRole('alert').textContent).toBe('关闭前保存失败');
    fireEvent.click(screen.getByText('保存并关闭'));
    expect(props.onSaveAndClose).toHaveBeenCalled();
  });
});
