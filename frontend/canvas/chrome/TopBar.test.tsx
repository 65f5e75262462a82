import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LogoGestureButton } from './LogoGestureButton';
import { ProjectNameEditor } from './ProjectNameEditor';

afterEach(cleanup);

function drag(dx: number, dy: number) {
  const square = screen.getByTestId('logo-gesture-button');
  fireEvent.mouseDown(square, { clientX: 100, clientY: 100 });
  fireEvent.mouseMove(document, { clientX: 100 + dx, clientY: 100 + dy });
  fireEvent.mouseUp(document, { clientX: 100 + dx, clientY: 100 + dy });
}

describe('LogoGestureButton', () => {
  it.each([
    [25, 0, null],
    [31, 0, 'projects'],
    [0, -31, null],
    [0, 31, 'settings'],
    [9, 0, 'immersive'],
  ] as const)('a release at (%d, %d) calls %s', (dx, dy, which) => {
    const calls = { projects: vi.fn(), settings: vi.fn(), immersive: vi.fn() };
    render(
      <LogoGestureButton
        isImmersiveMode={false}
        canvasTheme="dark"
        onToggleProjects={calls.projects}
        onToggleSettings={calls.settings}
        onToggleImmersive={calls.immersive}
      />,
    );
    drag(dx, dy);
    for (const [name, fn] of Object.entries(calls)) expect(fn).toHaveBeenCalledTimes(name === which ? 1 : 0);
  });

  it('follows the locked axis clamped to 60 px and always calls the newest callbacks', () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = render(
      <LogoGestureButton isImmersiveMode={false} canvasTheme="light" onToggleProjects={first} onToggleSettings={vi.fn()} onToggleImmersive={vi.fn()} />,
    );
    const square = screen.getByTestId('logo-gesture-button');
    fireEvent.mouseDown(square, { clientX: 0, clientY: 0 });
    fireEvent.mouseMove(document, { clientX: 200, clientY: 20 });
    expect(square.style.transform).toContain('translate(60px, 0px)');
    rerender(
      <LogoGestureButton isImmersiveMode={false} canvasTheme="light" onToggleProjects={second} onToggleSettings={vi.fn()} onToggleImmersive={vi.fn()} />,
    );
    fireEvent.mouseUp(document, { clientX: 200, clientY: 20 });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledOnce();
    expect(square.style.transform).toContain('translate(0px, 0px)');
  });
});

describe('ProjectNameEditor', () => {
  function setup() {
    const onRename = vi.fn();
    render(<ProjectNameEditor displayName="旧名字" isLight={false} headerZoom={0.5} onRename={onRename} />);
    fireEvent.click(screen.getByTestId('project-name'));
    return { onRename, input: screen.getByTestId('project-name-input') as HTMLInputElement };
  }

  it('Escape cancels without renaming through the following blur', () => {
    const { onRename, input } = setup();
    fireEvent.change(input, { target: { value: '新名字' } });
    fireEvent.keyDown(input, { key: 'Escape' });
    fireEvent.blur(input);
    expect(onRename).not.toHaveBeenCalled();
    expect(screen.getByTestId('project-name').textContent).toBe('旧名字');
  });

  it('Enter renames with the trimmed draft; an empty draft is passed empty for the store to name', () => {
    const { onRename, input } = setup();
    expect(input.value).toBe('旧名字');
    fireEvent.change(input, { target: { value: '  新名字 ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    fireEvent.blur(input);
    expect(onRename).toHaveBeenCalledWith('新名字');
    fireEvent.click(screen.getByTestId('project-name'));
    const again = screen.getByTestId('project-name-input');
    fireEvent.change(again, { target: { value: '   ' } });
    fireEvent.blur(again);
    expect(onRename).toHaveBeenLastCalledWith('');
  });
});
