// Keeps the product menu's contact line in step with the signed-in account: once
// at mount, when an account token is stored.
import { useEffect, useRef } from 'react';
import { fetchCurrentUser, hasAccountToken } from '../../generation/accountClient';
import { logWarn } from '../../shell/appLog';

interface AccountUser {
  phone?: unknown;
  account?: unknown;
}

/** The user's phone, trimmed, else the account name, trimmed; empty when neither. */
export function contactOfUser(user: AccountUser | null | undefined): string {
  const phone = typeof user?.phone === 'string' ? user.phone.trim() : '';
  if (phone) return phone;
  return typeof user?.account === 'string' ? user.account.trim() : '';
}

export interface AccountContactDeps<P extends { contact?: string }> {
  setAppProfile: (update: (prev: P) => P) => void;
  hasAccountToken?: () => boolean;
  fetchCurrentUser?: () => Promise<{ user?: AccountUser } | null | undefined>;
}

export function useAccountContactSync<P extends { contact?: string }>(deps: AccountContactDeps<P>): void {
  const latest = useRef(deps);
  latest.current = deps;
  useEffect(() => {
    const d = latest.current;
    if (!(d.hasAccountToken ?? hasAccountToken)()) return undefined;
    let mounted = true;
    (d.fetchCurrentUser ?? fetchCurrentUser)()
      .then((session) => {
        const contact = contactOfUser(session?.user);
        if (!contact || !mounted) return;
        latest.current.setAppProfile((prev) => (prev.contact === contact ? prev : { ...prev, contact }));
      })
      .catch((error: unknown) => logWarn('runtime', 'Failed to sync account contact into profile menu', error));
    return () => {
      mounted = false;
    };
  }, []);
}
