import { describe, expect, it } from 'vitest';
import { pictureChangedMessage } from '../api/fields';
import { answerFor, beginCertification, certificationPictureKey, isCertificationRunning } from './certification';

const ready = { mediaCertificationStatus: 'ready', mediaCertificationAssetId: 'asset://old-picture' };
const layer = (dataUrl: string, visible = true) => ({ id: dataUrl, name: 'l', visible, opacity: 1, dataUrl });

describe('a late certification answer', () => {
  const asked = { id: 'n', type: 'image', content: 'https://x/a.png', mediaCertificationStatus: 'pending', doodleLayers: [layer('data:l1')] };
  const key = certificationPictureKey(asked);
  it.each([
    ['the same picture', asked, ready],
    ['a hidden layer added', { ...asked, doodleLayers: [layer('data:l1'), layer('data:l2', false)] }, ready],
    ['a new upload (already reset)', { ...asked, content: 'https://x/b.png', mediaCertificationStatus: 'unverified' }, null],
    ['a drawing committed while pending', { ...asked, doodleLayers: [layer('data:l1'), layer('data:l2')] }, { mediaCertificationStatus: 'unverified', mediaCertificationMessage: pictureChangedMessage }],
    ['a new picture while pending', { ...asked, content: 'https://x/b.png' }, { mediaCertificationStatus: 'unverified', mediaCertificationMessage: pictureChangedMessage }],
    ['a removed node', undefined, null],
  ])('after %s', (_, now, expected) => {
    const patch = answerFor(now, key, ready);
    if (expected === null) expect(patch).toBeNull();
    else expect(patch).toMatchObject(expected);
    if (patch && now && certificationPictureKey(now) !== key) expect(patch.mediaCertificationAssetId).toBeUndefined();
  });
});

describe('one registration per node', () => {
  it('a second start is refused until the first is released; other nodes are free', () => {
    const release = beginCertification('n1');
    expect(release).toBeTypeOf('function');
    expect(beginCertification('n1')).toBeNull();
    expect(isCertificationRunning('n1')).toBe(true);
    const other = beginCertification('n2');
    expect(other).toBeTypeOf('function');
    release!();
    other!();
    expect(isCertificationRunning('n1')).toBe(false);
    beginCertification('n1')!();
  });
});
