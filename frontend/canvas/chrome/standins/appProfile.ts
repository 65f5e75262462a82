// STAND-IN: the app profile until `useAppProfile` (profile and avatar, with its
// stored profile and the avatar crop dialog) lands; it replaces this file. Same
// members: the profile, its updater and the avatar upload entry.
import { useState } from 'react';

export interface StandInAppProfile {
  displayName: string;
  avatarDataUrl: string;
  contact: string;
}

export function useStandInAppProfile() {
  const [appProfile, setAppProfileState] = useState<StandInAppProfile>({ displayName: 'Mivo 用户', avatarDataUrl: '', contact: '' });
  const setAppProfile = (update: (prev: StandInAppProfile) => StandInAppProfile) => setAppProfileState(update);
  const handleProfileAvatarUpload = (file: File | null) => void file;
  return { appProfile, setAppProfile, handleProfileAvatarUpload };
}
