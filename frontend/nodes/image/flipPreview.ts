// The picture of an image node while a mirror runs: flipped at once on that axis.
import type { CSSProperties } from 'react';
import type { FlipPreview } from '../../core/nodeKinds';

export function flipPreviewStyle(flip: FlipPreview | null | undefined): CSSProperties {
  return {
    transition: 'transform 100ms',
    transform: flip === 'flip-horizontal' ? 'scaleX(-1)' : flip === 'flip-vertical' ? 'scaleY(-1)' : undefined,
  };
}
