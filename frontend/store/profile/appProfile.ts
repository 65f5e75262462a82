// The local app profile: display name, avatar and account contact, stored under the
// account-scoped key "app_profile". A picked avatar waits in memory for the crop dialog.
import { useCallback, useEffect, useState, type Dispatch, type SetStateAction } from 'react';
import { logWarn } from '../../shell/appLog';
import { scopedKeyNames } from '../../shell/storageKeys';
import { useScopedRecord } from '../../shell/scopedRecord';
import { lazyView } from '../../shell/preloadChunk';

export const defaultDisplayName = 'Mivo 用户';

export interface AppProfile {
  displayName: string;
  avatarDataUrl?: string;
  contact?: string;
}

/** The stored text as a profile; anything without a string `displayName` is the default. */
export function readAppProfile(raw: string | null): AppProfile {
  let parsed: unknown;
  try {
    parsed = raw ? JSON.parse(raw) : null;
  } catch {
    parsed = null;
  }
  if (!parsed || typeof parsed !== 'object' || typeof (parsed as AppProfile).displayName !== 'string') {
    return { displayName: defaultDisplayName };
  }
  const stored = parsed as Record<string, unknown>;
  const profile: AppProfile = { displayName: (stored.displayName as string) || defaultDisplayName };
  if (typeof stored.avatarDataUrl === 'string') profile.avatarDataUrl = stored.avatarDataUrl;
  if (typeof stored.contact === 'string') profile.contact = stored.contact;
  return profile;
}

export function readFileAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(typeof reader.result === 'string' ? reader.result : '');
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsDataURL(file);
  });
}

export interface AppProfileHook {
  appProfile: AppProfile;
  setAppProfile: Dispatch<SetStateAction<AppProfile>>;
  handleProfileAvatarUpload: (file?: Blob | null) => Promise<void>;
  pendingAvatarDataUrl: string | null;
  commitProfileAvatar: (dataUrl: string) => void;
  cancelProfileAvatar: () => void;
}

export function useAppProfile({ showToast }: { showToast: (text: string) => void }): AppProfileHook {
  const [appProfile, setAppProfile] = useScopedRecord(scopedKeyNames.appProfile, readAppProfile);
  const [pendingAvatarDataUrl, setPendingAvatarDataUrl] = useState<string | null>(null);

  const handleProfileAvatarUpload = useCallback(
    async (file?: Blob | null) => {
      if (!file) return;
      let dataUrl: string;
      try {
        dataUrl = await readFileAsDataUrl(file);
      } catch {
        dataUrl = '';
      }
      if (dataUrl) setPendingAvatarDataUrl(dataUrl);
      else showToast('头像读取失败');
    },
    [showToast],
  );

  const commitProfileAvatar = useCallback(
    (dataUrl: string) => {
      setAppProfile((p) => ({ ...p, avatarDataUrl: dataUrl }));
      setPendingAvatarDataUrl(null);
      showToast('头像已更新');
    },
    [setAppProfile, showToast],
  );

  const cancelProfileAvatar = useCallback(() => setPendingAvatarDataUrl(null), []);

  return { appProfile, setAppProfile, handleProfileAvatarUpload, pendingAvatarDataUrl, commitProfileAvatar, cancelProfileAvatar };
}

/** The contact the profile shows for an account user: the phone, else the account name. */
export function contactOfUser(user: { phone?: unknown; account?: unknown } | null | undefined): string {
  const phone = typeof user?.phone === 'string' ? user.phone.trim() : '';
  if (phone) return phone;
  return typeof user?.account === 'string' ? user.account.trim() : '';
}

export interface ContactSyncOptions {
  hasAccountToken: () => boolean;
  fetchCurrentUser: () => Promise<{ user?: { phone?: unknown; account?: unknown } } | null>;
  setAppProfile: Dispatch<SetStateAction<AppProfile>>;
}

/** Once at mount, with a stored token: the signed-in user's contact goes into the profile. */
export function useProfileContactSync({ hasAccountToken, fetchCurrentUser, setAppProfile }: ContactSyncOptions): void {
  useEffect(() => {
    if (!hasAccountToken()) return;
    let mounted = true;
    fetchCurrentUser()
      .then((session) => {
        const contact = contactOfUser(session?.user);
        if (!contact || !mounted) return;
        setAppProfile((p) => (p.contact === contact ? p : { ...p, contact }));
      })
      .catch((error: unknown) => logWarn('runtime', 'Failed to sync account contact into profile menu', error));
    return () => {
      mounted = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per mount
  }, []);
}

/** The crop dialog, loaded on first use. */
export const LazyAvatarAdjustModal = lazyView('AvatarAdjustModal', () => import('./AvatarAdjustModal'));
