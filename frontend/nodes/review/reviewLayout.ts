// Where the review stage puts its cards: the layout kind chosen from the nodes, the fixed
// placements of up to four cards, and the orbit of five or more around the focused card.
import type { CanvasNodeRecord } from '../../core/records';

type ReviewLayoutKind = 'single' | 'pair' | 'trio' | 'trio-row' | 'quad-grid' | 'quad-row' | 'orbit';

export interface CardPlacement {
  left: string;
  top: string;
  transform: string;
  zIndex: number;
  width: string;
  blurPx: number;
  scale: number;
}

type AspectFields = Pick<CanvasNodeRecord, 'aspectRatio' | 'width' | 'height'>;

const ratioText = /^(\d+(?:\.\d+)?)\s*[:/]\s*(\d+(?:\.\d+)?)$/;

/** Width over height from the aspect ratio text, else from a positive size, else null. */
export function nodeAspect(node: AspectFields): number | null {
  if (typeof node.aspectRatio === 'string') {
    const m = ratioText.exec(node.aspectRatio.trim());
    if (m) {
      const a = Number(m[1]);
      const b = Number(m[2]);
      if (Number.isFinite(a) && Number.isFinite(b) && a > 0 && b > 0) return a / b;
    }
  }
  const { width, height } = node;
  if (typeof width === 'number' && typeof height === 'number' && width > 0 && height > 0) return width / height;
  return null;
}

/** The node aspect (4/3 without one), held within 9/16 to 1.9. */
export function cardAspect(node: AspectFields): number {
  return Math.min(1.9, Math.max(9 / 16, nodeAspect(node) ?? 4 / 3));
}

export function reviewLayoutKind(nodes: readonly AspectFields[]): ReviewLayoutKind {
  const n = nodes.length;
  if (n <= 1) return 'single';
  if (n === 2) return 'pair';
  if (n >= 5) return 'orbit';
  const portrait = nodes.every((node) => {
    const a = nodeAspect(node);
    return a !== null && a <= 1.1;
  });
  if (n === 3) return portrait ? 'trio-row' : 'trio';
  return portrait ? 'quad-row' : 'quad-grid';
}

const three = (x: number) => Number(x.toFixed(3));

/** A width whose media box is about as tall as the window less `px` (for `vh` = 100) or half of it. */
function widthTerm(aspect: number, vh: number, px: number): string {
  return `calc(${three(aspect * vh)}vh - ${three(aspect * px)}px)`;
}

const clampWidth = (min: number, vw: number, term: string) => `max(${min}px, min(${vw}vw, ${term}))`;

export function fixedPlacement(kind: Exclude<ReviewLayoutKind, 'orbit'>, index: number, aspect: number): CardPlacement {
  const oneRow = widthTerm(aspect, 100, 170);
  const twoRow = widthTerm(aspect, 50, 136);
  const base = { left: '50%', top: 'calc(50% + 16px)', zIndex: 100 + index, blurPx: 0, scale: 1 };
  switch (kind) {
    case 'single':
      return { ...base, width: clampWidth(72, 88, oneRow), transform: 'translate(-50%, -50%)' };
    case 'pair':
      return { ...base, width: clampWidth(72, 42, oneRow), transform: index === 0 ? 'translate(calc(-100% - 24px), -50%)' : 'translate(24px, -50%)' };
    case 'trio':
      return {
        ...base,
        width: clampWidth(72, 42, twoRow),
        transform: ['translate(-50%, calc(-100% - 12px))', 'translate(calc(-100% - 24px), 12px)', 'translate(24px, 12px)'][index] ?? 'translate(24px, 12px)',
      };
    case 'trio-row':
      return {
        ...base,
        width: clampWidth(58, 28, oneRow),
        transform: ['translate(calc(-150% - 24px), -50%)', 'translate(-50%, -50%)', 'translate(calc(50% + 24px), -50%)'][index] ?? 'translate(-50%, -50%)',
      };
    case 'quad-grid':
      return {
        ...base,
        width: clampWidth(72, 42, twoRow),
        transform: `translate(${index % 2 === 0 ? 'calc(-100% - 24px)' : '24px'}, ${index < 2 ? 'calc(-100% - 12px)' : '12px'})`,
      };
    case 'quad-row':
      return { ...base, left: `${12.5 + 25 * index}%`, width: clampWidth(58, 22, oneRow), transform: 'translate(-50%, -50%)' };
  }
}

const smooth = (t: number) => {
  const x = Math.min(1, Math.max(0, t));
  return x * x * (3 - 2 * x);
};
const ease = (a: number, b: number, t: number) => a + (b - a) * smooth(t);

const orbitWidth = 'clamp(300px, min(52vw, calc((100vh - 150px) * 1.5)), 860px)';

/** Card `index` of `count` on the ellipse, the focused card at the front. */
export function orbitPlacement(index: number, count: number, focus: number): CardPlacement {
  const n = count;
  const f = ((focus % n) + n) % n;
  const k = (index - f + n) % n;
  const d = Math.min(k, n - k);
  const h = Math.max(1, Math.floor(n / 2));
  const u = d / h;
  // The card after the focused one in list order stands to its left.
  const side = k === 0 || k <= n / 2 ? 1 : -1;
  let sweep: number;
  if (d === 0) sweep = 0;
  else if (d >= h) sweep = 1;
  else {
    const q = d / h;
    const a = 1 / h;
    const w1 = Math.min(0.5, Math.max(0.22, a));
    if (d === 1) sweep = w1;
    else if (q <= 0.5) sweep = w1 + ((0.5 - w1) * (q - a)) / Math.max(0.0001, 0.5 - a);
    else sweep = 0.5 + 0.5 * (1 - (1 - (q - 0.5) / 0.5) ** 2);
  }
  // With an odd count the two rearmost cards stand apart.
  if (n % 2 === 1 && d === h) sweep = Math.min(sweep, 0.93);
  const theta = Math.PI / 2 + side * sweep * Math.PI;
  const rx = n <= 6 ? 34 : n <= 10 ? 38 : 40;
  const ry = n <= 6 ? 11 : 12.5;
  let scale: number;
  if (d === 0) scale = 1;
  else if (d === 1) scale = 0.65;
  else if (d >= h) scale = 0.2;
  else {
    const m = Math.max(2, Math.ceil(h / 2));
    scale = d <= m ? ease(0.65, 0.35, (d - 1) / Math.max(1, m - 1)) : ease(0.35, 0.2, (d - m) / Math.max(1, h - m));
  }
  const blurPx = k === 0 ? 0 : 0.35 + smooth(Math.max(0, (u - 1 / h) / Math.max(0.0001, 1 - 1 / h))) * 2.05;
  return {
    left: `${50 + Math.cos(theta) * rx}%`,
    top: `${42.5 + Math.sin(theta) * ry}%`,
    transform: 'translate(-50%, -50%)',
    zIndex: k === 0 ? 500 : Math.round(100 + (1 - u) * 280),
    width: orbitWidth,
    blurPx,
    scale,
  };
}

interface ReviewCardLayout {
  placement: CardPlacement;
  /** CSS aspect-ratio of the card's media box. */
  mediaAspectRatio: string;
}

/** The placement and media box of every card, in node order. */
export function reviewCardLayouts(nodes: readonly AspectFields[], focus: number): ReviewCardLayout[] {
  const kind = reviewLayoutKind(nodes);
  return nodes.map((node, i) => {
    if (kind === 'orbit') return { placement: orbitPlacement(i, nodes.length, focus), mediaAspectRatio: '16 / 9' };
    const aspect = cardAspect(node);
    return { placement: fixedPlacement(kind, i, aspect), mediaAspectRatio: String(aspect) };
  });
}

/** The focus after a move to `target`: both ends wrap; null when there are no cards. */
export function wrappedFocus(target: number, count: number): number | null {
  if (count <= 0) return null;
  return ((target % count) + count) % count;
}

/** The card's star row: star k is active when the rating is at least k; a click on the
 * current rating clears it. */
export const starActive = (rating: unknown, star: number) => typeof rating === 'number' && rating >= star;
export const ratingAfterClick = (rating: unknown, star: number): number | undefined => (rating === star ? undefined : star);

/** Cards are compact with more than eight nodes on the stage. */
export const compactCards = (count: number) => count > 8;

type ReviewMediaKind = 'image' | 'video' | 'audio';
export const reviewMediaKind = (type: string): ReviewMediaKind => (type === 'video' ? 'video' : type === 'audio' ? 'audio' : 'image');

/** What a card's media box shows. */
type ReviewMediaView = 'image' | 'video' | 'audio' | 'text' | 'empty-text' | 'none';

export function reviewMediaView(node: Pick<CanvasNodeRecord, 'type' | 'content'>, address: string | null | undefined): ReviewMediaView {
  if (node.type === 'text') return typeof node.content === 'string' && node.content !== '' ? 'text' : 'empty-text';
  if (!address) return 'none';
  if (node.type === 'image' || node.type === 'doodle') return 'image';
  if (node.type === 'video') return 'video';
  if (node.type === 'audio') return 'audio';
  return 'none';
}

type ReviewKeyAction =
  | { type: 'close' }
  | { type: 'move'; by: -1 | 1 }
  | { type: 'discard'; discarded: boolean }
  | { type: 'rate'; rating: number | undefined };

type KeyFields = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey'>;

/** What a key press does on the stage; null leaves the key alone. */
export function reviewKeyAction(e: KeyFields, hasFocusedCard: boolean): ReviewKeyAction | null {
  const mod = e.ctrlKey || e.metaKey;
  if (e.key === 'Escape' || (mod && !e.altKey && (e.key === 'b' || e.key === 'B'))) return { type: 'close' };
  if (e.key === 'ArrowLeft') return { type: 'move', by: -1 };
  if (e.key === 'ArrowRight') return { type: 'move', by: 1 };
  if (!hasFocusedCard) return null;
  if (e.key === 'ArrowDown') return { type: 'discard', discarded: true };
  if (e.key === 'ArrowUp') return { type: 'discard', discarded: false };
  if (/^[0-5]$/.test(e.key) && !mod && !e.altKey) return { type: 'rate', rating: e.key === '0' ? undefined : Number(e.key) };
  return null;
}
