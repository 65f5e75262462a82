// Main module: composes the whole app above the shell's ground floor. Order matters:
// migrate legacy keys, compute the version label and runtime identity, honour the test
// reset, capture the console, then start.
import '../shell/styles.css';
import { migrateLegacyKeys } from '../shell/storageKeys';
import { captureConsole } from '../shell/appLog';
import { startApp } from './startApp';
import { loadWorkspace } from './lazyWorkspace';
import { hasAccountToken } from '../generation/account/accountClient';
import { testResetIfRequested } from '../shell/testReset';
import { computeRuntimeIdentity, versionLabel } from '../shell/version';

migrateLegacyKeys();

export const appVersionLabel = versionLabel();
export const runtimeIdentity = computeRuntimeIdentity();

const resetting = testResetIfRequested();
if (!resetting) captureConsole();

// What the lazily loaded views take from the main module (each is its owner's).
export { useI18n } from '../shell/i18n/I18nProvider';
export { isAccountScopeEnabled } from '../shell/storageKeys';
export { getGlobalApiKey } from '../store/modelApiKeys';
export { musicTemplates, musicWritingTips } from '../generation/audioWorkbench/audioPresets';
export { modelCatalog, imageModels, requestModelIdOf } from '../generation/models/modelCatalog';
export { resolveRelay } from '../generation/models/relaySettings';
export { generateSingleImage } from '../generation/requests/images';
export { isTypingTarget } from '../nodes/isTypingTarget';
export { RetryingMedia } from '../nodes/media/useRetryingMedia';
export { brushPresets } from '../agent/DoodleModal/frame/presets';
export { defaultRoleNames, maxRoleCount, roleName } from '../agent/DoodleModal/references/roleNames';

if (!resetting && hasAccountToken()) void loadWorkspace();
if (!resetting) void startApp();
