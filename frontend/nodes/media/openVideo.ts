// "打开视频": a generated video that cannot play inline opens outside the app. Only
// web addresses go out; the desktop shell hands a window.open of http(s) to the
// system opener, so no app window is ever made for it.

export function isWebAddress(address: string): boolean {
  try {
    const url = new URL(address);
    return url.protocol === 'http:' || url.protocol === 'https:';
  } catch {
    return false;
  }
}

/** Opens the address with no opener and no referrer; false (and nothing opened) for anything but http(s). */
export function openVideoExternally(address: string, open: typeof window.open = window.open.bind(window)): boolean {
  if (!isWebAddress(address)) return false;
  open(address, '_blank', 'noopener,noreferrer');
  return true;
}
