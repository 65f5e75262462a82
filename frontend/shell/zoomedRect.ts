// Rectangles of elements inside CSS-zoomed containers, in the page's coordinates.
// Chromium reports getBoundingClientRect() of such an element in page pixels;
// WebKitGTK reports it in the zoomed subtree's own pixels (page pixels divided by
// the zoom), so placement that mixes it with window sizes or pointer positions
// goes wrong by the zoom factor there.

export interface PageRect {
  left: number;
  top: number;
  width: number;
  height: number;
  right: number;
  bottom: number;
}

let reportsLocalRects: boolean | null = null;

/** Whether this engine reports rectangles under `zoom` in the zoomed subtree's pixels;
 * measured once with a hidden probe (a 100 px box under zoom 0.5). */
export function engineReportsZoomedRects(): boolean {
  if (reportsLocalRects !== null) return reportsLocalRects;
  if (typeof document === 'undefined' || !document.body) return false;
  const outer = document.createElement('div');
  outer.style.cssText = 'position:fixed;left:0;top:0;zoom:0.5;visibility:hidden;pointer-events:none';
  const inner = document.createElement('div');
  inner.style.cssText = 'width:100px;height:10px';
  outer.appendChild(inner);
  document.body.appendChild(outer);
  const width = inner.getBoundingClientRect().width;
  outer.remove();
  // No layout (jsdom) answers 0: treat as page pixels and measure again next time.
  if (width > 0) reportsLocalRects = width > 75;
  return reportsLocalRects ?? false;
}

/** The product of the CSS `zoom` of the element and its ancestors. */
export function effectiveZoom(element: Element): number {
  let zoom = 1;
  for (let e: Element | null = element; e; e = e.parentElement) {
    const z = parseFloat(getComputedStyle(e).zoom);
    if (Number.isFinite(z) && z > 0) zoom *= z;
  }
  return zoom;
}

/** The element's bounding rectangle in page (viewport) pixels in every engine. */
export function pageRectOf(element: Element): PageRect {
  const r = element.getBoundingClientRect();
  const k = engineReportsZoomedRects() ? effectiveZoom(element) : 1;
  return { left: r.left * k, top: r.top * k, width: r.width * k, height: r.height * k, right: r.right * k, bottom: r.bottom * k };
}

/** Test hook: forget the measurement. */
export function resetZoomedRectProbeForTests(): void {
  reportsLocalRects = null;
}
