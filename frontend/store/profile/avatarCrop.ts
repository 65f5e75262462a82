// Geometry of the avatar crop dialog: a picture covering a 300 px round view, moved
// and zoomed by the user, cut to a square for the 512 px avatar.
export const avatarViewSize = 300;
export const avatarOutputSize = 512;
export const avatarMinZoom = 1;
export const avatarMaxZoom = 3;

export interface Size {
  width: number;
  height: number;
}

export interface Offset {
  x: number;
  y: number;
}

export interface AvatarLayout {
  /** Pixels of the view per pixel of the picture. */
  scale: number;
  width: number;
  height: number;
  left: number;
  top: number;
}

export function clampZoom(zoom: number): number {
  return Number.isFinite(zoom) ? Math.min(avatarMaxZoom, Math.max(avatarMinZoom, zoom)) : avatarMinZoom;
}

function shownSize(natural: Size, zoom: number): { scale: number; width: number; height: number } {
  const base = Math.max(avatarViewSize / natural.width, avatarViewSize / natural.height);
  const scale = base * zoom;
  return { scale, width: natural.width * scale, height: natural.height * scale };
}

/** The offset held so that the picture still covers the view. */
export function clampAvatarOffset(natural: Size, zoom: number, offset: Offset): Offset {
  const { width, height } = shownSize(natural, zoom);
  const maxX = Math.max(0, (width - avatarViewSize) / 2);
  const maxY = Math.max(0, (height - avatarViewSize) / 2);
  const hold = (v: number, max: number) => Math.min(max, Math.max(-max, v)) || 0; // no -0
  return { x: hold(offset.x, maxX), y: hold(offset.y, maxY) };
}

export function avatarLayout(natural: Size, zoom: number, offset: Offset): AvatarLayout {
  const { scale, width, height } = shownSize(natural, zoom);
  return {
    scale,
    width,
    height,
    left: (avatarViewSize - width) / 2 + offset.x,
    top: (avatarViewSize - height) / 2 + offset.y,
  };
}

/** The square of the picture (in its own pixels) that the view shows. */
export function avatarSourceSquare(natural: Size, zoom: number, offset: Offset): { x: number; y: number; side: number } {
  const { scale, left, top } = avatarLayout(natural, zoom, offset);
  return {
    x: Math.max(0, -left / scale),
    y: Math.max(0, -top / scale),
    side: Math.min(avatarViewSize / scale, natural.width, natural.height),
  };
}
