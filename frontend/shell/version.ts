// Product version and the runtime identity, fixed at build time.
import { accountServiceOrigin } from './storageKeys';
import { isDesktop } from './ipc';

export const productVersion: string = (import.meta.env?.VITE_MIVO_VERSION as string | undefined) || '2.9.2';

/** "Mivo 2.9.2"; pre-release channels read "Mivo 3.0.0 BETA 2", ".dev" adds " Dev". */
export function versionLabel(version: string = productVersion): string {
  const plain = version.trim().replace(/^v/i, '');
  const m = /^(\d+(?:\.\d+)*)-(alpha|beta|rc)\.(\d+)(\.dev)?$/i.exec(plain);
  if (m) return `Mivo ${m[1]} ${m[2].toUpperCase()} ${m[3]}${m[4] ? ' Dev' : ''}`;
  const dev = /^(\d+(?:\.\d+)*)-dev$/i.exec(plain);
  if (dev) return `Mivo ${dev[1]} Dev`;
  return `Mivo ${plain}`;
}

export interface RuntimeIdentity {
  mode: string;
  environment: string;
  apiTarget: string;
  productVersion: string;
  commit: string;
  buildTime: string;
  platform: string;
}

export function computeRuntimeIdentity(): RuntimeIdentity {
  const env = (import.meta.env ?? {}) as Record<string, string | undefined>;
  return {
    mode: 'Production',
    environment: 'Production',
    apiTarget: accountServiceOrigin(),
    productVersion: productVersion || '0.0.0',
    commit: env.VITE_MIVO_COMMIT || 'unknown',
    buildTime: env.VITE_MIVO_BUILD_TIME || 'unknown',
    platform: isDesktop() ? 'Desktop' : 'Web',
  };
}
