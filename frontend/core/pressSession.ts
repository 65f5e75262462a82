// Follows one mouse press until its release. The release can be lost (the shell takes the
// right button's release for its menu, or the button comes up outside the window), so a
// move with the pressed button no longer held, a context menu, or the window losing focus
// ends the press as well; otherwise a drag would follow the pointer until the next click.

/** The `buttons` bit of a `button` number. */
export const buttonBit = (button: number): number => (button === 1 ? 4 : button === 2 ? 2 : button === 0 ? 1 : 1 << button);

export interface PressHandlers {
  move: (e: MouseEvent) => void;
  /** Runs once: with the release (or the move that found the button up), or null when the press was cut off. */
  end: (e: MouseEvent | null) => void;
}

/** Events that came from the user's mouse: a page script's own moves say nothing about its buttons. */
const fromTheMouse = (e: Event) => e.isTrusted;

/** Listens from a press to its end; the answer stops listening without calling `end`. */
export function followPress(press: { button: number }, handlers: PressHandlers, target: Document = document, real: (e: Event) => boolean = fromTheMouse): () => void {
  const bit = buttonBit(press.button);
  const view = target.defaultView;
  let done = false;
  const stop = () => {
    done = true;
    target.removeEventListener('mousemove', move, true);
    target.removeEventListener('mouseup', up, true);
    target.removeEventListener('contextmenu', cut, true);
    view?.removeEventListener('blur', cut);
  };
  const finish = (e: MouseEvent | null) => {
    if (done) return;
    stop();
    handlers.end(e);
  };
  const move = (e: MouseEvent) => {
    if (real(e) && (e.buttons & bit) === 0) finish(e);
    else handlers.move(e);
  };
  const up = (e: MouseEvent) => {
    if (e.button === press.button || (e.buttons & bit) === 0) finish(e);
  };
  const cut = () => finish(null);
  target.addEventListener('mousemove', move, true);
  target.addEventListener('mouseup', up, true);
  target.addEventListener('contextmenu', cut, true);
  view?.addEventListener('blur', cut);
  return stop;
}
