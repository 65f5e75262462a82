// Where a connection handle reacts: the half disc of `hitRadius` on the outer side of the
// node edge, centred on the edge's midpoint, and the rectangle that catches its presses.

export type HandleSide = 'left' | 'right';

interface ScreenBox {
  left: number;
  right: number;
  top: number;
  height: number;
}

export const defaultHitRadius = 63;
export const defaultBallSize = 21;
/** The hit area reaches at least this far from the edge, whatever the zone's radius. */
const minHitAreaExtent = 88;
export const handleButtonSize = 28;

/** The edge midpoint on screen. */
function handleAnchor(side: HandleSide, box: ScreenBox): { x: number; y: number } {
  return { x: side === 'left' ? box.left : box.right, y: box.top + box.height / 2 };
}

/**
 * The pointer's offset from the anchor when it lies in the zone, else null (on the node's
 * side of the edge, or farther than the radius).
 */
export function zoneOffset(side: HandleSide, box: ScreenBox, pointer: { x: number; y: number }, hitRadius: number): { dx: number; dy: number } | null {
  const anchor = handleAnchor(side, box);
  const dx = pointer.x - anchor.x;
  const dy = pointer.y - anchor.y;
  if (side === 'left' ? dx > 0 : dx < 0) return null;
  if (Math.hypot(dx, dy) > hitRadius) return null;
  return { dx, dy };
}

/** The ball's offset: the pointer's, held to the outer side and to at most the radius. */
export function ballOffset(side: HandleSide, dx: number, dy: number, hitRadius: number): { x: number; y: number } {
  const x = side === 'left' ? Math.min(0, dx) : Math.max(0, dx);
  const length = Math.hypot(x, dy);
  if (length <= hitRadius || length === 0) return { x, y: dy };
  const k = hitRadius / length;
  return { x: x * k, y: dy * k };
}

/** The hit area: `extent` px outward from the edge and above and below the midpoint. */
export const hitAreaExtent = (hitRadius: number) => Math.max(hitRadius, minHitAreaExtent);

/** The ball grows from 0.7 to 1.5 over 1.6 s of charge. */
export const chargeScale = (seconds: number) => Math.min(1.5, 0.7 + 0.5 * Math.min(2, Math.max(0, seconds)));

export interface BurstParticle {
  id: number;
  dx: number;
  dy: number;
  size: number;
  duration: number;
}

/** The six particles of burst number `burst`; `random` answers [0, 1). */
export function burstParticles(burst: number, random: () => number = Math.random): BurstParticle[] {
  return Array.from({ length: 6 }, (_, index) => {
    const angle = random() * Math.PI * 2;
    const distance = 14 + 40 * random() ** 0.35;
    const size = 2 + 14 * random() ** 0.22;
    const duration = 0.4 + 0.2 * random();
    return { id: burst * 1000 + index, dx: Math.cos(angle) * distance, dy: Math.sin(angle) * distance, size, duration };
  });
}
