import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CanvasNodeRecord } from '../../core/records';
import { ReviewStage } from './ReviewStage';

afterEach(cleanup);

const node = (id: string, over: Partial<CanvasNodeRecord> = {}): CanvasNodeRecord => ({ id, type: 'image', x: 0, y: 0, name: id, content: `data:image/png;base64,${id}`, ...over });

/** The stage over a node list that the host changes the way the workspace does. */
function Host({ initial, onClose = () => undefined }: { initial: CanvasNodeRecord[]; onClose?: () => void }) {
  const [nodes, setNodes] = useState(initial);
  const patch = (id: string, change: (n: CanvasNodeRecord) => CanvasNodeRecord) => setNodes((list) => list.map((n) => (n.id === id ? change(n) : n)));
  return (
    <ReviewStage
      isOpen
      nodes={nodes}
      projectId="project-1"
      onClose={onClose}
      onRateNode={(id, rating) => patch(id, ({ rating: _r, ...rest }) => (rating === undefined ? rest : { ...rest, rating }) as CanvasNodeRecord)}
      onSetDiscarded={(id, discarded) => patch(id, ({ isDiscarded: _d, ...rest }) => (discarded ? { ...rest, isDiscarded: true } : rest) as CanvasNodeRecord)}
    />
  );
}

const cards = () => [...document.querySelectorAll<HTMLElement>('[data-review-card-id]')];
const focusedId = () => cards().find((c) => c.dataset.reviewCardFocused === 'true')?.dataset.reviewCardId;
const press = (key: string, init: KeyboardEventInit = {}) => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key, cancelable: true, ...init })));
const stars = (id: string) => [...document.querySelector(`[data-review-card-id="${id}"]`)!.querySelectorAll<HTMLButtonElement>('button[aria-label$="星"]')];
const pressed = (id: string) => stars(id).filter((b) => b.getAttribute('aria-pressed') === 'true').length;

describe('review stage', () => {
  it('shows its header, the count, a card per node in order and the layout kind', () => {
    render(<Host initial={[node('a'), node('b', { name: '' }), node('c', { type: 'text', content: '' })]} />);
    const root = screen.getByTestId('review-stage');
    expect(root.dataset.reviewStageRoot).toBe('true');
    expect(root.textContent).toContain('看片台');
    expect(screen.getByTestId('review-stage-count').textContent).toBe('3');
    expect(cards().map((c) => c.dataset.reviewCardId)).toEqual(['a', 'b', 'c']);
    expect(screen.getByRole('region', { name: '看片台卡牌空间' }).dataset.reviewLayout).toBe('trio');
    expect(cards()[1].textContent).toContain('未命名节点');
    expect(cards()[2].textContent).toContain('空文本节点');
    expect(screen.getByAltText('a')).toBeTruthy();
  });

  it('arrows and the buttons move the focus and wrap at both ends', () => {
    render(<Host initial={[node('a'), node('b'), node('c')]} />);
    expect(focusedId()).toBe('a');
    press('ArrowLeft');
    expect(focusedId()).toBe('c');
    fireEvent.click(screen.getByRole('button', { name: '下一张' }));
    expect(focusedId()).toBe('a');
    fireEvent.click(screen.getByRole('button', { name: '上一张' }));
    expect(focusedId()).toBe('c');
    fireEvent.click(cards()[1]);
    expect(focusedId()).toBe('b');
  });

  it('stars toggle on click without focusing; digits always set; Ctrl+digit does nothing', () => {
    render(<Host initial={[node('a'), node('b')]} />);
    fireEvent.click(stars('b')[2]);
    expect(pressed('b')).toBe(3);
    expect(focusedId()).toBe('a');
    fireEvent.click(stars('b')[2]);
    expect(pressed('b')).toBe(0);
    press('3');
    press('3');
    expect(pressed('a')).toBe(3);
    press('0');
    expect(pressed('a')).toBe(0);
    press('4', { ctrlKey: true });
    expect(pressed('a')).toBe(0);
  });

  it('ArrowDown discards the focused node (again, no toggle), ArrowUp restores it', () => {
    render(<Host initial={[node('a')]} />);
    press('ArrowDown');
    press('ArrowDown');
    const body = cards()[0];
    expect(body.textContent).toContain('已淘汰');
    expect(body.style.opacity).toBe('0.45');
    expect(body.style.filter).toContain('grayscale(1)');
    press('ArrowUp');
    expect(cards()[0].textContent).not.toContain('已淘汰');
  });

  it('closes only by its button, Escape or Ctrl/Cmd+B, and stops those keys there', () => {
    const onClose = vi.fn();
    const outer = vi.fn();
    window.addEventListener('keydown', outer);
    render(<Host initial={[node('a')]} onClose={onClose} />);
    fireEvent.click(screen.getByTestId('review-stage'));
    fireEvent.wheel(screen.getByTestId('review-stage'));
    expect(onClose).not.toHaveBeenCalled();
    press('Escape');
    press('b', { metaKey: true });
    press('B', { ctrlKey: true, altKey: true });
    fireEvent.click(screen.getByRole('button', { name: '关闭看片台' }));
    expect(onClose).toHaveBeenCalledTimes(3);
    // Arrows still travel on; the close keys do not.
    press('ArrowRight');
    expect(outer.mock.calls.map(([e]) => (e as KeyboardEvent).key)).toEqual(['B', 'ArrowRight']);
    window.removeEventListener('keydown', outer);
  });

  it('nine nodes orbit with compact cards; a deleted node leaves and the focus stays in range', () => {
    const nine = Array.from({ length: 9 }, (_, i) => node(`n${i}`));
    const { rerender } = render(<ReviewStage isOpen nodes={nine} projectId="p" onClose={() => undefined} onRateNode={() => undefined} onSetDiscarded={() => undefined} />);
    expect(screen.getByRole('region', { name: '看片台卡牌空间' }).dataset.reviewLayout).toBe('orbit');
    expect(stars('n0')[0].querySelector('svg')!.getAttribute('width')).toBe('10');
    press('ArrowLeft');
    expect(focusedId()).toBe('n8');
    rerender(<ReviewStage isOpen nodes={nine.slice(0, 2)} projectId="p" onClose={() => undefined} onRateNode={() => undefined} onSetDiscarded={() => undefined} />);
    expect(focusedId()).toBe('n1');
    expect(screen.getByRole('region', { name: '看片台卡牌空间' }).dataset.reviewLayout).toBe('pair');
  });

  it('an empty list keeps an open stage with the count 0; nothing happens on keys', () => {
    const onRate = vi.fn();
    render(<ReviewStage isOpen nodes={[]} projectId="p" onClose={() => undefined} onRateNode={onRate} onSetDiscarded={() => undefined} />);
    expect(screen.getByTestId('review-stage-count').textContent).toBe('0');
    press('ArrowRight');
    press('3');
    expect(onRate).not.toHaveBeenCalled();
  });

  it('a video that starts pauses the other playing one; closing pauses every video', () => {
    const videos = [node('v1', { type: 'video', content: 'data:video/mp4;base64,AA' }), node('v2', { type: 'video', content: 'data:video/mp4;base64,BB' })];
    const props = { nodes: videos, projectId: 'p', onClose: () => undefined, onRateNode: () => undefined, onSetDiscarded: () => undefined };
    const { rerender } = render(<ReviewStage isOpen {...props} />);
    const [a, b] = [...document.querySelectorAll('video')];
    expect([a.muted, b.muted, a.controls, b.controls]).toEqual([false, true, true, false]);
    const state = new Map<HTMLVideoElement, boolean>([[a, true], [b, true]]);
    for (const v of [a, b]) {
      Object.defineProperty(v, 'paused', { get: () => state.get(v) });
      v.pause = () => void state.set(v, true);
    }
    state.set(a, false);
    fireEvent.play(a);
    state.set(b, false);
    fireEvent.play(b);
    expect([state.get(a), state.get(b)]).toEqual([true, false]);
    rerender(<ReviewStage isOpen={false} {...props} />);
    expect(state.get(b)).toBe(true);
    expect(screen.queryByTestId('review-stage')).toBeNull();
  });
});
