import { expect, test, vi } from 'vitest';
import { openVideoExternally } from './openVideo';

test.each([
  ['https://cdn.example/v.mp4', true],
  ['HTTP://cdn.example/v.mp4', true],
  ['blob:http://x/1', false],
  ['data:video/mp4;base64,AA', false],
  ['javascript:alert(1)', false],
  ['asset://localhost/%2Fhome%2Fv.mp4', false],
  ['file:///etc/passwd', false],
  ['assets/videos/v.mp4', false],
])('%s opens: %s', (address, opens) => {
  const open = vi.fn(() => null);
  expect(openVideoExternally(address, open)).toBe(opens);
  expect(open).toHaveBeenCalledTimes(opens ? 1 : 0);
  if (opens) expect(open).toHaveBeenCalledWith(address, '_blank', 'noopener,noreferrer');
});
