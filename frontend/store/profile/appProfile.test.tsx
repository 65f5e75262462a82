import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setAccountId } from '../../shell/storageKeys';
import { readAppLogs } from '../../shell/appLog';
import { contactOfUser, readAppProfile, useAppProfile, useProfileContactSync, type AppProfile } from './appProfile';
import { avatarLayout, avatarSourceSquare, clampAvatarOffset, clampZoom } from './avatarCrop';

afterEach(() => localStorage.clear());

const key = 'mivo_ai_studio_app_profile';

describe('readAppProfile', () => {
  it.each([
    [null, { displayName: 'Mivo 用户' }],
    ['', { displayName: 'Mivo 用户' }],
    ['{not json', { displayName: 'Mivo 用户' }],
    ['[1,2]', { displayName: 'Mivo 用户' }],
    ['{"displayName":5,"avatarDataUrl":"data:x"}', { displayName: 'Mivo 用户' }],
    ['{"displayName":"","avatarDataUrl":"data:a","contact":"138"}', { displayName: 'Mivo 用户', avatarDataUrl: 'data:a', contact: '138' }],
    ['{"displayName":"阿梅","avatarDataUrl":7,"contact":null,"extra":1}', { displayName: '阿梅' }],
  ])('%s reads as %j', (raw, expected) => {
    expect(readAppProfile(raw)).toEqual(expected);
  });
});

function fileThatFailsToRead(): Blob {
  const blob = new Blob(['x']);
  // A reader error as a vanished file gives it.
  vi.spyOn(FileReader.prototype, 'readAsDataURL').mockImplementationOnce(function (this: FileReader) {
    setTimeout(() => this.onerror?.(new ProgressEvent('error') as ProgressEvent<FileReader>), 0);
  });
  return blob;
}

describe('useAppProfile', () => {
  it('an uploaded picture waits for the crop; confirming stores it, cancelling keeps the old avatar', async () => {
    localStorage.setItem(key, JSON.stringify({ displayName: '阿梅', avatarDataUrl: 'data:old', contact: '138' }));
    const showToast = vi.fn();
    const { result } = renderHook(() => useAppProfile({ showToast }));
    await act(() => result.current.handleProfileAvatarUpload(new Blob(['png'], { type: 'image/png' })));
    expect(result.current.pendingAvatarDataUrl).toMatch(/^data:image\/png;base64,/);
    act(() => result.current.cancelProfileAvatar());
    expect(result.current.pendingAvatarDataUrl).toBeNull();
    expect(result.current.appProfile.avatarDataUrl).toBe('data:old');

    await act(() => result.current.handleProfileAvatarUpload(new Blob(['png'], { type: 'image/png' })));
    act(() => result.current.commitProfileAvatar('data:image/jpeg;base64,new'));
    expect(result.current.pendingAvatarDataUrl).toBeNull();
    expect(showToast).toHaveBeenLastCalledWith('头像已更新');
    expect(JSON.parse(localStorage.getItem(key)!)).toEqual({ displayName: '阿梅', avatarDataUrl: 'data:image/jpeg;base64,new', contact: '138' });
  });

  it('no file does nothing; an empty or failed read shows the read failure and changes nothing', async () => {
    const showToast = vi.fn();
    const { result } = renderHook(() => useAppProfile({ showToast }));
    await act(() => result.current.handleProfileAvatarUpload(null));
    expect(showToast).not.toHaveBeenCalled();
    await act(() => result.current.handleProfileAvatarUpload(fileThatFailsToRead()));
    await waitFor(() => expect(showToast).toHaveBeenCalledWith('头像读取失败'));
    expect(result.current.pendingAvatarDataUrl).toBeNull();
    expect(localStorage.getItem(key)).toBeNull();
  });

  it('reads again when the account changes and writes only under the scope it read from', () => {
    localStorage.setItem(key, JSON.stringify({ displayName: '本机' }));
    localStorage.setItem('mivo_ai_studio_account_42_app_profile', JSON.stringify({ displayName: '账号42' }));
    const { result } = renderHook(() => useAppProfile({ showToast: () => undefined }));
    expect(result.current.appProfile.displayName).toBe('本机');
    act(() => setAccountId('42'));
    expect(result.current.appProfile.displayName).toBe('账号42');
    expect(JSON.parse(localStorage.getItem(key)!).displayName).toBe('本机');
    act(() => result.current.setAppProfile((p) => ({ ...p, displayName: '改名' })));
    expect(JSON.parse(localStorage.getItem('mivo_ai_studio_account_42_app_profile')!).displayName).toBe('改名');
    expect(JSON.parse(localStorage.getItem(key)!).displayName).toBe('本机');
  });
});

describe('account contact sync', () => {
  it.each([
    [{ phone: ' 13800000000 ', account: 'mei' }, '13800000000'],
    [{ phone: '  ', account: ' mei ' }, 'mei'],
    [{ phone: 5, account: 'mei' }, 'mei'],
    [{}, ''],
    [undefined, ''],
  ])('user %j gives contact %j', (user, contact) => {
    expect(contactOfUser(user)).toBe(contact);
  });

  function syncWith(fetchCurrentUser: () => Promise<unknown>, token = true, start: AppProfile = { displayName: 'A', contact: '138' }) {
    let profile = start;
    const setAppProfile = vi.fn((u: AppProfile | ((p: AppProfile) => AppProfile)) => {
      profile = typeof u === 'function' ? u(profile) : u;
    });
    const fetch = vi.fn(fetchCurrentUser);
    renderHook(() => useProfileContactSync({ hasAccountToken: () => token, fetchCurrentUser: fetch as never, setAppProfile }));
    return { fetch, setAppProfile, current: () => profile };
  }

  it('takes the contact once at mount, keeps an equal profile, skips without a token and logs a failure', async () => {
    const changed = syncWith(async () => ({ user: { phone: '139' } }));
    await waitFor(() => expect(changed.current().contact).toBe('139'));
    const start = { displayName: 'A', contact: '138' };
    const equal = syncWith(async () => ({ user: { phone: '138' } }), true, start);
    await waitFor(() => expect(equal.setAppProfile).toHaveBeenCalled());
    expect(equal.current()).toBe(start);
    expect(syncWith(async () => ({ user: { phone: '1' } }), false).fetch).not.toHaveBeenCalled();
    syncWith(async () => {
      throw new Error('offline');
    });
    await waitFor(() =>
      expect(readAppLogs().some((e) => e.level === 'warn' && e.category === 'runtime' && e.message === 'Failed to sync account contact into profile menu')).toBe(true),
    );
  });
});

describe('avatar crop geometry', () => {
  const wide = { width: 1200, height: 600 };

  it('a 1200 x 600 picture at zoom 1 shows 600 x 300 and moves only sideways, 150 px each way', () => {
    expect(avatarLayout(wide, 1, { x: 0, y: 0 })).toMatchObject({ width: 600, height: 300, left: -150, top: 0 });
    expect(clampAvatarOffset(wide, 1, { x: 999, y: 40 })).toEqual({ x: 150, y: 0 });
    expect(clampAvatarOffset(wide, 1, { x: -999, y: -40 })).toEqual({ x: -150, y: 0 });
  });

  it.each([
    ['zoom 1, centred: the middle 600 px square', 1, { x: 0, y: 0 }, { x: 300, y: 0, side: 600 }],
    ['zoom 2, centred: the middle 300 px square', 2, { x: 0, y: 0 }, { x: 450, y: 150, side: 300 }],
    ['zoom 1, moved fully right: the left square', 1, { x: 150, y: 0 }, { x: 0, y: 0, side: 600 }],
    ['zoom 2, moved to the bottom-right limit', 2, { x: 450, y: 150 }, { x: 0, y: 0, side: 300 }],
  ])('%s', (_label, zoom, offset, square) => {
    expect(avatarSourceSquare(wide, zoom, offset)).toEqual(square);
  });

  it('zoom stays within 1 to 3 and a smaller zoom clamps the offset again', () => {
    expect([clampZoom(0.2), clampZoom(5), clampZoom(Number.NaN), clampZoom(1.5)]).toEqual([1, 3, 1, 1.5]);
    expect(clampAvatarOffset(wide, 1, { x: 450, y: 150 })).toEqual({ x: 150, y: 0 });
  });
});
