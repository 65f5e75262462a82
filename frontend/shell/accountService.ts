// The account service's address for a path: the configured origin, or the page's own.
import { accountServiceOrigin } from './storageKeys';

export function accountServiceUrl(path: string): string {
  const p = path.startsWith('/') ? path : `/${path}`;
  const origin = accountServiceOrigin();
  return origin ? `${origin}${p}` : p;
}
