// What the chrome over the canvas covers of it, kept between reads: the rects are read again
// only after the chrome or the canvas changed (and then after the next frame, when the page's
// layout is clean), so an add or a free-spot search reads no layout.
import { pageRectOf } from '../view/zoomedRect';
import { chromeInsets } from '../view/viewport';

const chromeSelector = '[data-canvas-chrome]';

export interface ChromeRead {
  box: { width: number; height: number } | null;
  insets: { leftInset?: number; topInset?: number; rightInset?: number; bottomInset?: number };
}

/**
 * The rail, the logo and project name, the points pill, the zoom bar and minimap, the agent
 * column, in canvas pixels at each edge. Chrome faded out (the points pill beside the open
 * column) covers nothing.
 */
export function readChromeCover(canvas: HTMLElement | null): ChromeRead {
  if (!canvas || typeof document === 'undefined') return { box: null, insets: {} };
  const box = { width: canvas.clientWidth, height: canvas.clientHeight };
  const c = canvas.getBoundingClientRect();
  const chrome = [...document.querySelectorAll(chromeSelector)]
    .filter((e) => getComputedStyle(e).opacity !== '0')
    .map((e) => pageRectOf(e))
    .filter((r) => r.width > 0 && r.height > 0);
  const i = chromeInsets(c, chrome);
  return { box, insets: { leftInset: i.left, topInset: i.top, rightInset: i.right, bottomInset: i.bottom } };
}

/**
 * Keeps the last read while nothing that places or fades chrome changed: a chrome element
 * (or one holding one) mounted, unmounted, restyled or at the end of a transition, the canvas
 * or a chrome element resized, the window resized. Changes inside the canvas stage are not looked at.
 */
export class ChromeCover {
  private kept: ChromeRead | null = null;
  private readonly canvas: HTMLElement;
  private readonly mutations: MutationObserver | null;
  private readonly sizes: ResizeObserver | null;
  private observed = new Set<Element>();
  private refresh = 0;
  private refreshTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly onTransition = (e: Event) => {
    if (e.target instanceof Element && this.touchesChrome(e.target)) this.invalidate();
  };
  private readonly onResize = () => this.invalidate();

  constructor(canvas: HTMLElement) {
    this.canvas = canvas;
    this.mutations = typeof MutationObserver === 'undefined' ? null : new MutationObserver((records) => this.take(records));
    this.mutations?.observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ['style', 'class', 'hidden', 'data-canvas-chrome'] });
    this.sizes = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => this.invalidate());
    this.sizes?.observe(canvas);
    document.addEventListener('transitionend', this.onTransition, true);
    document.addEventListener('animationend', this.onTransition, true);
    window.addEventListener('resize', this.onResize);
    this.schedule();
  }

  read(): ChromeRead {
    // Changes of this task not yet delivered to the observer.
    if (this.mutations) this.take(this.mutations.takeRecords());
    if (!this.kept) {
      this.kept = readChromeCover(this.canvas);
      this.observeChrome();
    }
    return this.kept;
  }

  stop() {
    this.mutations?.disconnect();
    this.sizes?.disconnect();
    document.removeEventListener('transitionend', this.onTransition, true);
    document.removeEventListener('animationend', this.onTransition, true);
    window.removeEventListener('resize', this.onResize);
    cancelAnimationFrame(this.refresh);
    if (this.refreshTimer) clearTimeout(this.refreshTimer);
  }

  private invalidate() {
    this.kept = null;
    this.schedule();
  }

  /** Reads again after the next frame has laid the page out. */
  private schedule() {
    if (this.refresh || this.refreshTimer || typeof requestAnimationFrame === 'undefined') return;
    this.refresh = requestAnimationFrame(() => {
      this.refresh = 0;
      this.refreshTimer = setTimeout(() => {
        this.refreshTimer = null;
        if (this.canvas.isConnected) this.read();
      }, 0);
    });
  }

  private observeChrome() {
    const now = new Set(document.querySelectorAll(chromeSelector));
    for (const e of this.observed) if (!now.has(e)) this.sizes?.unobserve(e);
    for (const e of now) if (!this.observed.has(e)) this.sizes?.observe(e);
    this.observed = now;
  }

  /** A chrome element, or one that holds one (changes inside chrome resize it, which the observer sees). */
  private touchesChrome(e: Element): boolean {
    if (this.canvas.contains(e)) return false;
    if (e.matches(chromeSelector)) return true;
    for (const c of this.observed) if (e.contains(c)) return true;
    return false;
  }

  private take(records: MutationRecord[]) {
    if (!this.kept) return;
    for (const r of records) {
      if (r.type === 'attributes') {
        if (r.target instanceof Element && this.touchesChrome(r.target)) return this.invalidate();
        continue;
      }
      if (this.canvas.contains(r.target)) continue;
      for (const list of [r.addedNodes, r.removedNodes])
        for (const n of list) if (n instanceof Element && (this.touchesChrome(n) || n.querySelector(chromeSelector))) return this.invalidate();
    }
  }
}
