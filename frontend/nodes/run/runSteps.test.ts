import { describe, expect, it } from 'vitest';
import { kindRunOf } from './runSteps';
import { registerBuiltinNodeKinds } from '../kinds';

registerBuiltinNodeKinds();

describe('kindRunOf', () => {
  it.each([
    ['text', true],
    ['image', true],
    ['video', true],
    ['audio', true],
    // Drawn by the image and video kinds, but never run as them.
    ['doodle', false],
    ['avatar_video', false],
    ['3d', false],
    ['unknown', false],
  ])('%s runs: %s', (type, runs) => {
    expect(!!kindRunOf(type)).toBe(runs);
  });
});
