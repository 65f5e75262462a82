import { fireEvent, render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { NodeApi } from '../../core/nodeApi';
import type { CanvasNodeRecord } from '../../canvas/graph/records';
import { TextBody } from './TextBody';

const node = (content: string) => ({ id: 't1', type: 'text', x: 0, y: 0, width: 300, height: 200, content }) as CanvasNodeRecord;

// The graph's mirror: a typed key is in it at once, the views get it later.
function body(content: string, isEditing = true) {
  const graph = { content };
  const onContentChange = vi.fn((_id: string, text: string) => void (graph.content = text));
  const api = { onContentChange, getNodes: () => [node(graph.content)] } as unknown as NodeApi;
  const props = { isSelected: true, isDoodle: false, api, setIsEditing: () => undefined, fontSize: 14 };
  const view = render(<TextBody {...props} node={node(content)} isEditing={isEditing} />);
  const area = view.container.querySelector('textarea')!;
  const rerender = (next: string) => view.rerender(<TextBody {...props} node={node(next)} isEditing={isEditing} />);
  return { area, onContentChange, rerender, graph };
}

describe('the text field of a text node', () => {
  it('shows a typed key before its record has it, and takes any other text the record gets', () => {
    const { area, onContentChange, rerender, graph } = body('ab');
    fireEvent.change(area, { target: { value: 'abc' } });
    expect(area.value).toBe('abc');
    expect(onContentChange).toHaveBeenCalledWith('t1', 'abc', true);
    fireEvent.change(area, { target: { value: 'abcd' } });
    // An older record rendered meanwhile (another node changed) leaves the typing alone.
    rerender('ab');
    expect(area.value).toBe('abcd');
    // The first key handed over, drawn only after the next was typed.
    rerender('abc');
    expect(area.value).toBe('abcd');
    // The typed text handed over, then an undo.
    rerender('abcd');
    expect(area.value).toBe('abcd');
    graph.content = 'ab';
    rerender('ab');
    expect(area.value).toBe('ab');
  });

  it('ignores typing while not being edited', () => {
    const { area, onContentChange } = body('ab', false);
    fireEvent.change(area, { target: { value: 'abc' } });
    expect(onContentChange).not.toHaveBeenCalled();
    expect(area.value).toBe('ab');
  });
});
