// The width the workbench's tool strip may take: centred at the top, inside the window
// less 220 px, and ending clear of the account bar (which lies above every full-window
// view) where the two share rows.

export type Box = Pick<DOMRect, 'left' | 'top' | 'right' | 'bottom'>;

const toolStripGap = 8;
const minToolStripWidth = 120;

export function toolStripMaxWidth(windowWidth: number, strip: { top: number; height: number }, accountBar: Box | null): number {
  const base = Math.max(0, windowWidth - 220);
  if (!accountBar || accountBar.right <= accountBar.left) return base;
  if (accountBar.bottom <= strip.top || accountBar.top >= strip.top + strip.height) return base;
  if (accountBar.right <= windowWidth / 2) return base;
  // A bar over the middle cannot be avoided: the strip then keeps a usable width.
  return Math.min(base, Math.max(minToolStripWidth, 2 * (accountBar.left - toolStripGap - windowWidth / 2)));
}
