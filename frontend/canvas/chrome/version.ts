// The version shown in the document and window title.

export const buildChannel = 'release';

export function readAppVersion(): string {
  return 'v2.9.2';
}

/** "Mivo <version>" with a channel suffix for pre-release and dev builds. */
export function versionLabel(version: string = readAppVersion(), channel: string = buildChannel): string {
  const plain = version.replace(/^v/, '');
  const c = channel.trim().toLowerCase();
  const pre = /^(alpha|beta|rc)\.(\d+)(\.dev)?$/.exec(c);
  let suffix = '';
  if (pre) suffix = ` ${pre[1].toUpperCase()}${pre[2]}${pre[3] ? ' Dev' : ''}`;
  else if (c === 'dev') suffix = ' Dev';
  return `Mivo ${plain}${suffix}`;
}

export const appVersion = readAppVersion();
export const appVersionText = versionLabel();
