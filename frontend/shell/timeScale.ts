// Test builds may shorten request time-outs: the shell hands a factor in (0, 1] over
// before the page runs, so a test can wait one out. Elsewhere it is 1.
const handed = (globalThis as { __mivoTimeScale?: unknown }).__mivoTimeScale;
export const timeScale = typeof handed === 'number' && handed > 0 && handed <= 1 ? handed : 1;

export function scaledMs(ms: number): number {
  return Math.round(ms * timeScale);
}
