// The logo button's gesture: a sideways drag toggles the projects, a downward drag the
// settings, a still click immersive mode.

export type GestureAxis = 'x' | 'y' | null;
type GestureOutcome = 'projects' | 'settings' | 'immersive' | null;

const axisLockDistance = 8;
const toggleDistance = 30;
const clickTolerance = 10;
const maxOffset = 60;

/** The axis once the pointer has left the dead zone; stays as locked. */
export function lockAxis(locked: GestureAxis, dx: number, dy: number): GestureAxis {
  if (locked) return locked;
  if (Math.abs(dx) > axisLockDistance || Math.abs(dy) > axisLockDistance) return Math.abs(dx) > Math.abs(dy) ? 'x' : 'y';
  return null;
}

const clamp = (v: number) => Math.max(-maxOffset, Math.min(maxOffset, v));

/** How far the square follows the pointer: on the locked axis only. */
export function gestureOffset(axis: GestureAxis, dx: number, dy: number): { x: number; y: number } {
  if (axis === 'x') return { x: clamp(dx), y: 0 };
  if (axis === 'y') return { x: 0, y: clamp(dy) };
  return { x: 0, y: 0 };
}

/** What a release at (dx, dy) from the press point does. */
export function gestureOutcome(dx: number, dy: number): GestureOutcome {
  const ax = Math.abs(dx);
  const ay = Math.abs(dy);
  if (ax > toggleDistance && ax > ay) return 'projects';
  if (dy > toggleDistance && ay > ax) return 'settings';
  if (ax < clickTolerance && ay < clickTolerance) return 'immersive';
  return null;
}
