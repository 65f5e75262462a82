import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ErrorBoundary, shouldIgnoreRuntimeNotice, stringifyRuntimeError } from './ErrorBoundary';

const logs = () => JSON.parse(localStorage.getItem('mivo_ai_studio_app_logs') ?? '[]') as { category: string; message: string; details?: string }[];

function reject(reason: unknown) {
  const event = new Event('unhandledrejection') as Event & { reason?: unknown };
  event.reason = reason;
  act(() => { window.dispatchEvent(event); });
}

function windowError(message: string) {
  act(() => { window.dispatchEvent(new ErrorEvent('error', { message, filename: 'a.js', lineno: 1, colno: 2 })); });
}

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  localStorage.clear();
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  consoleError.mockRestore();
});

describe('runtime error texts', () => {
  it.each([
    [new Error('boom'), 'boom'],
    [new TypeError(''), 'TypeError'],
    ['plain', 'plain'],
    [{ a: 1 }, '{"a":1}'],
    [null, 'null'],
    [undefined, 'Unknown runtime error'],
  ])('stringifyRuntimeError(%s)', (value, expected) => expect(stringifyRuntimeError(value)).toBe(expected));

  it.each([
    ['Script error.', true],
    ['  Script error.  ', true],
    ["x Failed to execute 'removeChild' on 'Node' y", true],
    ['the resource id 12 is invalid.', true],
    ['The resource id 12 is invalid!', false],
    ['boom', false],
  ])('shouldIgnoreRuntimeNotice(%s) is %s', (text, expected) => expect(shouldIgnoreRuntimeNotice(text)).toBe(expected));
});

describe('ErrorBoundary', () => {
  it('logs a rejection under runtime and shows the latest notice until dismissed', () => {
    render(<ErrorBoundary><p>app</p></ErrorBoundary>);
    reject(new Error('first'));
    reject('second');
    expect(screen.getAllByTestId('runtime-notice')).toHaveLength(1);
    expect(screen.getByTestId('runtime-notice').textContent).toContain('second');
    const runtime = logs().filter((e) => e.category === 'runtime');
    expect(runtime[0]).toMatchObject({ message: 'Unhandled promise rejection' });
    expect(JSON.parse(runtime[0].details!)).toEqual({ message: 'first', reason: 'first' });
    fireEvent.click(screen.getByText('知道了'));
    expect(screen.queryByTestId('runtime-notice')).toBeNull();
    expect(screen.getByText('app')).toBeTruthy();
  });

  it('logs but hides ignored window errors', () => {
    render(<ErrorBoundary><p>app</p></ErrorBoundary>);
    windowError('Script error.');
    windowError('the resource id 7 is invalid.');
    expect(screen.queryByTestId('runtime-notice')).toBeNull();
    expect(logs().filter((e) => e.message === 'Unhandled window error')).toHaveLength(2);
    windowError('The resource id 7 is invalid!');
    expect(screen.getByTestId('runtime-notice').textContent).toContain('The resource id 7 is invalid!');
  });

  it.each([
    ['kaputt', 'kaputt', true],
    ['', 'Unknown error', true],
    ['Script error.', 'Script error.', false],
  ])('a render failure "%s" shows the full-screen error', (message, shown, logged) => {
    function Bomb(): never {
      throw new Error(message);
    }
    render(<ErrorBoundary><Bomb /></ErrorBoundary>);
    expect(screen.getByText('应用遇到运行错误')).toBeTruthy();
    expect(screen.getByTestId('fatal-error').querySelector('pre')!.textContent).toBe(shown);
    expect(consoleError.mock.calls.some((c: unknown[]) => c[0] === 'Root render failed:')).toBe(logged);
    reject('later');
    expect(screen.queryByTestId('runtime-notice')).toBeNull();
  });

  it('keeps the app on screen for a DOM removal race', () => {
    let thrown = false;
    function Flaky() {
      if (!thrown) {
        thrown = true;
        throw new Error('The node to be removed is not a child of this node');
      }
      return <p>still here</p>;
    }
    render(<ErrorBoundary><Flaky /></ErrorBoundary>);
    expect(screen.getByText('still here')).toBeTruthy();
    expect(consoleError.mock.calls.some((c: unknown[]) => c[0] === 'Root render failed:')).toBe(false);
  });
});

describe('error screen with another project stored', () => {
  it('offers to open another project, which becomes current before the reload', async () => {
    const { render, screen, fireEvent } = await import('@testing-library/react');
    const { ErrorBoundary: Boundary } = await import('./ErrorBoundary');
    localStorage.setItem('mivo_ai_studio_projects', JSON.stringify([{ id: '1', name: 'a' }, { id: 'p2', name: 'b' }]));
    localStorage.setItem('mivo_ai_studio_current_project', '1');
    const reload = vi.fn();
    vi.stubGlobal('location', { ...window.location, reload });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const Broken = () => {
      throw new Error("null is not an object (evaluating 'o.name')");
    };
    render(
      <Boundary>
        <Broken />
      </Boundary>,
    );
    fireEvent.click(screen.getByTestId('error-open-other-project'));
    await vi.waitFor(() => expect(reload).toHaveBeenCalled(), { timeout: 60_000 });
    expect(localStorage.getItem('mivo_ai_studio_current_project')).toBe('p2');
    vi.unstubAllGlobals();
  });
});
