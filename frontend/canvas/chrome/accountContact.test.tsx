import { cleanup, render, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readAppLogs } from '../../shell/appLog';
import { contactOfUser, useAccountContactSync, type AccountContactDeps } from './accountContact';

type Profile = { displayName: string; contact?: string };
let seen: Profile;

function Host(deps: Omit<AccountContactDeps<Profile>, 'setAppProfile'> & { initial?: string }) {
  const [profile, setProfile] = useState<Profile>({ displayName: 'x', contact: deps.initial });
  seen = profile;
  useAccountContactSync({ ...deps, setAppProfile: setProfile });
  return null;
}

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe('account contact', () => {
  it.each([
    [{ phone: ' 13800000000 ', account: 'a@b.c' }, '13800000000'],
    [{ phone: '  ', account: ' a@b.c ' }, 'a@b.c'],
    [{ account: 7 }, ''],
    [null, ''],
  ])('of %j is %j', (user, contact) => {
    expect(contactOfUser(user as never)).toBe(contact);
  });

  it('is fetched once at mount with a token and written into the profile', async () => {
    const fetchCurrentUser = vi.fn(async () => ({ user: { phone: '13800000000' } }));
    render(<Host hasAccountToken={() => true} fetchCurrentUser={fetchCurrentUser} initial="old" />);
    await waitFor(() => expect(seen.contact).toBe('13800000000'));
    expect(fetchCurrentUser).toHaveBeenCalledTimes(1);
  });

  it('asks nothing without a token, and logs a failed request as a warning', async () => {
    const never = vi.fn(async () => null);
    render(<Host hasAccountToken={() => false} fetchCurrentUser={never} initial="kept" />);
    expect(never).not.toHaveBeenCalled();
    cleanup();
    render(<Host hasAccountToken={() => true} fetchCurrentUser={() => Promise.reject(new Error('offline'))} initial="kept" />);
    await waitFor(() => expect(readAppLogs()[0]).toMatchObject({ level: 'warn', category: 'runtime', message: 'Failed to sync account contact into profile menu' }));
    expect(seen.contact).toBe('kept');
  });
});
