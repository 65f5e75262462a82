import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { BrowserModalShell } from './BrowserModalShell';

afterEach(cleanup);

it('closes on a backdrop click only; clicks in the panel reach neither the backdrop nor the workspace', () => {
  const onClose = vi.fn();
  const workspaceClick = vi.fn();
  render(
    <div onClick={workspaceClick}>
      <BrowserModalShell isLight onClose={onClose}>
        <button type="button">inside</button>
      </BrowserModalShell>
    </div>,
  );
  fireEvent.click(screen.getByText('inside'));
  fireEvent.keyDown(window, { key: 'Escape' });
  expect(onClose).not.toHaveBeenCalled();
  expect(workspaceClick).not.toHaveBeenCalled();
  fireEvent.click(screen.getByTestId('browser-modal-backdrop'));
  expect(onClose).toHaveBeenCalledOnce();
  expect(screen.getByTestId('browser-modal-backdrop').style.zIndex).toBe('110');
  expect(screen.getByTestId('browser-modal').style.zIndex).toBe('111');
});
