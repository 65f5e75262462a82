import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChromeCover } from './chromeCover';

// jsdom lays nothing out: an element's rect is its `data-rect` (left, top, width, height).
let rectReads = 0;
beforeEach(() => {
  rectReads = 0;
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    rectReads += 1;
    const [left, top, width, height] = (this.getAttribute('data-rect') ?? '0,0,0,0').split(',').map(Number);
    return { left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) } as DOMRect;
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

function page() {
  document.body.innerHTML = `
    <div id="canvas" data-rect="0,0,1000,800"><div id="world"><div id="node"></div></div></div>
    <div id="column"><div id="rail" data-canvas-chrome="" data-rect="0,100,60,400"><span id="icon"></span></div></div>
    <div id="panel"></div>`;
  const $ = (id: string) => document.getElementById(id) as HTMLElement;
  return { canvas: $('canvas'), $ };
}

describe('the chrome cover', () => {
  it('reads the chrome once while only the canvas and other elements change', () => {
    const { canvas, $ } = page();
    const cover = new ChromeCover(canvas);
    expect(cover.read().insets).toEqual({ leftInset: 60, topInset: 0, rightInset: 0, bottomInset: 0 });
    const reads = rectReads;
    $('world').style.transform = 'translate(5px, 5px) scale(0.5)';
    $('node').append(document.createElement('div'));
    $('panel').className = 'open';
    $('panel').append(document.createElement('p'));
    $('icon').style.color = 'red';
    expect(cover.read().insets.leftInset).toBe(60);
    expect(rectReads).toBe(reads);
    cover.stop();
  });

  it.each([
    ['restyled', ($: (id: string) => HTMLElement) => ($('rail').setAttribute('data-rect', '0,100,90,400'), ($('rail').style.width = '90px')), { leftInset: 90 }],
    ['faded out', ($: (id: string) => HTMLElement) => ($('rail').style.opacity = '0'), { leftInset: 0 }],
    ['unmounted with its container', ($: (id: string) => HTMLElement) => $('column').remove(), { leftInset: 0 }],
    ['moved by its container', ($: (id: string) => HTMLElement) => ($('rail').setAttribute('data-rect', '0,100,120,400'), ($('column').style.paddingLeft = '60px')), { leftInset: 120 }],
    [
      'joined by another',
      () => {
        const bar = document.createElement('div');
        bar.setAttribute('data-canvas-chrome', '');
        bar.setAttribute('data-rect', '20,740,300,60');
        document.body.append(bar);
      },
      { leftInset: 60, bottomInset: 60 },
    ],
  ])('reads again in the same task when a chrome element is %s', (_name, change, insets) => {
    const { canvas, $ } = page();
    const cover = new ChromeCover(canvas);
    cover.read();
    change($);
    expect(cover.read().insets).toMatchObject(insets);
    cover.stop();
  });
});
