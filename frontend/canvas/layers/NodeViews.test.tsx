import { act, cleanup, render } from '@testing-library/react';
import { createRef, useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { DragShiftStore, NodeViews } from './DragLayer';

afterEach(cleanup);

let mounts = 0;
/** A view with state of its own: a remount shows 0 again. */
function View({ id, focusable }: { id: string; focusable?: boolean }) {
  const [mountNo] = useState(() => ++mounts);
  return (
    <div data-node-id={id} data-mount={mountNo}>
      {focusable ? <textarea data-testid={`field-${id}`} /> : null}
    </div>
  );
}

function Stage({ ids, moving, shift, focusable = [] }: { ids: string[]; moving: string[] | null; shift: DragShiftStore; focusable?: string[] }) {
  const follower = createRef<HTMLElement>();
  return (
    <NodeViews moving={moving ? new Map(moving.map((id) => [id, null])) : null} shift={shift} follower={follower}>
      {ids.map((id) => (
        <View key={id} id={id} focusable={focusable.includes(id)} />
      ))}
    </NodeViews>
  );
}

const container = () => document.querySelector('[data-testid="canvas-node-container"]') as HTMLElement;
/** Ids as the page draws them: views in the container, then `[...]` for the shifted layer. */
const drawn = () =>
  [...container().children].map((el) => ((el as HTMLElement).dataset.nodeId ? (el as HTMLElement).dataset.nodeId : `[${[...el.children].map((c) => (c as HTMLElement).dataset.nodeId).join(',')}]`)).join(' ');
const mountOf = (id: string) => document.querySelector(`[data-node-id="${id}"]`)?.getAttribute('data-mount');

describe('node views during a selection drag', () => {
  it('lifts the moved views into one shifted layer, survives commits mid-drag and puts them back at the drop, mounting none again', () => {
    mounts = 0;
    const shift = new DragShiftStore();
    const { rerender } = render(<Stage ids={['a', 'b', 'c', 'd']} moving={null} shift={shift} />);
    const before = ['a', 'b', 'c', 'd'].map(mountOf);

    act(() => shift.set({ dx: 5, dy: 0, guides: {} }));
    rerender(<Stage ids={['a', 'b', 'c', 'd']} moving={['b', 'd']} shift={shift} />);
    expect(drawn()).toBe('a c [b,d]');
    const layer = container().lastElementChild as HTMLElement;
    expect(layer.style.translate).toBe('5px 0px');
    act(() => shift.set({ dx: 30, dy: -10, guides: {} }));
    expect(layer.style.translate).toBe('30px -10px');
    expect((container().querySelector('[data-node-id="b"]') as HTMLElement).style.translate).toBe('');

    // A view that mounts, one that leaves and a new order while the drag lasts.
    rerender(<Stage ids={['e', 'd', 'b', 'a']} moving={['b', 'd']} shift={shift} />);
    expect(drawn()).toBe('e a [d,b]');

    act(() => shift.set(null));
    rerender(<Stage ids={['e', 'd', 'b', 'a']} moving={null} shift={shift} />);
    expect(drawn()).toBe('e d b a');
    expect(['a', 'b', 'd'].map(mountOf)).toEqual([before[0], before[1], before[3]]);
    expect(container().querySelectorAll('[style*="translate"]')).toHaveLength(0);
  });

  it('leaves a moved view that holds the focus in place (a move would drop it) and shifts it alone', () => {
    const shift = new DragShiftStore();
    const { rerender } = render(<Stage ids={['a', 'b', 'c']} moving={null} shift={shift} focusable={['b']} />);
    const field = document.querySelector('[data-testid="field-b"]') as HTMLTextAreaElement;
    field.focus();
    act(() => shift.set({ dx: 12, dy: 4, guides: {} }));
    rerender(<Stage ids={['a', 'b', 'c']} moving={['b', 'c']} shift={shift} focusable={['b']} />);
    if (!('moveBefore' in Element.prototype)) {
      expect(drawn()).toBe('a b [c]');
      expect((container().querySelector('[data-node-id="b"]') as HTMLElement).style.translate).toBe('12px 4px');
    }
    expect(document.activeElement).toBe(field);
    act(() => shift.set(null));
    rerender(<Stage ids={['a', 'b', 'c']} moving={null} shift={shift} focusable={['b']} />);
    expect(drawn()).toBe('a b c');
    expect(document.activeElement).toBe(field);
  });
});
