// Screen rectangles shared by popups, node views and the workspace (CSS pixels of the window).
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}
