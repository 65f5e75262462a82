import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { LibraryDragPreview } from './LibraryDragPreview';

afterEach(cleanup);

const label = () => document.querySelector('[data-testid="library-drag-preview"]') as HTMLElement | null;

describe('LibraryDragPreview', () => {
  it.each([
    ['text', 'lucide-book-text'],
    ['video', 'lucide-square-play'],
    ['audio', 'lucide-audio-lines'],
    ['image', 'lucide-image'],
    ['doodle', 'lucide-image'],
    ['constructor', 'lucide-image'],
  ])('a %s item shows %s', (type, icon) => {
    render(<LibraryDragPreview preview={{ assetId: 'a', type, name: 'n', x: 10, y: 20 }} isLight />);
    expect(label()!.querySelector('svg')!.classList.contains(icon)).toBe(true);
  });

  it('draws nothing without a drag, and sits 18 px right of and below the pointer', () => {
    const { rerender } = render(<LibraryDragPreview preview={null} isLight={false} />);
    expect(label()).toBeNull();
    rerender(<LibraryDragPreview preview={{ assetId: 'a', type: 'text', name: '', x: 100, y: 50 }} isLight={false} />);
    expect([label()!.style.left, label()!.style.top, label()!.style.zIndex]).toEqual(['118px', '68px', '99998']);
    expect(label()!.textContent).toBe('');
  });
});
