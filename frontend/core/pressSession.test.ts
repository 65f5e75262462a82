import { describe, expect, it, vi } from 'vitest';
import { followPress } from './pressSession';

const mouse = (type: string, init: MouseEventInit) => new MouseEvent(type, { bubbles: true, ...init });
// The test's events stand for the user's mouse.
const real = () => true;

describe('followPress', () => {
  // A press ends at its release, or when the release was lost: a move with the button up,
  // a context menu, the window losing focus.
  it.each([
    ['its own release', 0, () => document.dispatchEvent(mouse('mouseup', { button: 0, buttons: 0 })), 'up'],
    ['a move with the left button up', 0, () => document.dispatchEvent(mouse('mousemove', { buttons: 0 })), 'up'],
    ['a move with only the left button held after a right press', 2, () => document.dispatchEvent(mouse('mousemove', { buttons: 1 })), 'up'],
    ['a context menu', 2, () => document.dispatchEvent(mouse('contextmenu', { button: 2, buttons: 2 })), 'cut'],
    ['the window losing focus', 0, () => window.dispatchEvent(new Event('blur')), 'cut'],
  ])('ends on %s', (_name, button, act, how) => {
    const move = vi.fn();
    const end = vi.fn();
    followPress({ button }, { move, end }, document, real);
    act();
    expect(end).toHaveBeenCalledTimes(1);
    expect(end.mock.calls[0][0] === null ? 'cut' : 'up').toBe(how);
    // Nothing follows the pointer afterwards.
    document.dispatchEvent(mouse('mousemove', { buttons: 1 }));
    document.dispatchEvent(mouse('mouseup', { button }));
    expect(move).not.toHaveBeenCalled();
    expect(end).toHaveBeenCalledTimes(1);
  });

  it('follows moves with the button held and ignores another button coming up', () => {
    const move = vi.fn();
    const end = vi.fn();
    followPress({ button: 0 }, { move, end }, document, real);
    document.dispatchEvent(mouse('mousemove', { buttons: 1, clientX: 5 }));
    document.dispatchEvent(mouse('mouseup', { button: 2, buttons: 1 }));
    document.dispatchEvent(mouse('mousemove', { buttons: 1, clientX: 9 }));
    expect(move.mock.calls.map((c) => (c[0] as MouseEvent).clientX)).toEqual([5, 9]);
    expect(end).not.toHaveBeenCalled();
    document.dispatchEvent(mouse('mouseup', { button: 0, buttons: 0 }));
    expect(end).toHaveBeenCalledTimes(1);
  });

  it("a page script's move without buttons does not end the press", () => {
    const end = vi.fn();
    followPress({ button: 0 }, { move: vi.fn(), end });
    document.dispatchEvent(mouse('mousemove', { buttons: 0 }));
    expect(end).not.toHaveBeenCalled();
    document.dispatchEvent(mouse('mouseup', { button: 0 }));
    expect(end).toHaveBeenCalledTimes(1);
  });
});
