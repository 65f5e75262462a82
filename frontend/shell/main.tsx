// Main module. Order matters: migrate legacy keys, compute the version label and
// runtime identity, honour the test reset, capture the console, then start.
import './styles.css';
import { migrateLegacyKeys } from '../store/storageKeys';
import { captureConsole } from './appLog';
import { startApp } from './startApp';
import { testResetIfRequested } from './testReset';
import { computeRuntimeIdentity, versionLabel } from './version';

migrateLegacyKeys();

export const appVersionLabel = versionLabel();
export const runtimeIdentity = computeRuntimeIdentity();

const resetting = testResetIfRequested();
if (!resetting) captureConsole();

export { useI18n } from './i18n/I18nProvider';
export { isAccountScopeEnabled } from '../store/storageKeys';

if (!resetting) void startApp();
