// The version the change log shows ("v2.9.2").
import { productVersion } from '../../shell/version';

function readAppVersion(): string {
  return `v${productVersion}`;
}

export const appVersion = readAppVersion();
