import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PromptEditor } from './PromptEditor';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('the prompt editor', () => {
  it('hands an input-method commit on as it ends, with no frame asked for', () => {
    const frames = vi.fn();
    vi.stubGlobal('requestAnimationFrame', frames);
    const onChange = vi.fn();
    const { getByTestId } = render(
      <PromptEditor nodeId="n" segments={[]} references={[]} isLight={false} fontSize={13} height={60} placeholder="" onChange={onChange} />,
    );
    const el = getByTestId('canvas-node-prompt-input');
    fireEvent.compositionStart(el);
    el.textContent = '你好';
    fireEvent.input(el, { isComposing: true });
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.compositionEnd(el);
    expect(onChange).toHaveBeenLastCalledWith([{ type: 'text', text: '你好' }], '你好', []);
    expect(frames).not.toHaveBeenCalled();
  });
});
