// "打开视频": a video that cannot play inline opens outside the app. Web addresses go
// to the system opener (the desktop shell hands a window.open of http(s) to it, so no
// app window is ever made for it); a file of this machine is shown in the file manager.
import { logError } from '../../shell/appLog';
import { revealFileInFolder } from '../../shell/ipc';
import { isAbsoluteLocalPath } from '../../store/media/mediaRefs';

function isWebAddress(address: string): boolean {
  try {
    const url = new URL(address);
    return url.protocol === 'http:' || url.protocol === 'https:';
  } catch {
    return false;
  }
}

const assetPrefix = 'asset://localhost/';

/** The absolute path behind the shell's asset: or loopback media address, or null. */
function localVideoPath(address: string, mediaBase: unknown = (globalThis as { __MIVO_MEDIA_BASE__?: unknown }).__MIVO_MEDIA_BASE__): string | null {
  const encoded = address.startsWith(assetPrefix)
    ? address.slice(assetPrefix.length)
    : typeof mediaBase === 'string' && mediaBase && address.startsWith(mediaBase)
      ? address.slice(mediaBase.length)
      : null;
  if (encoded === null) return isAbsoluteLocalPath(address) ? address : null;
  try {
    const path = decodeURIComponent(encoded.split(/[?#]/)[0]);
    return isAbsoluteLocalPath(path) ? path : null;
  } catch {
    return null;
  }
}

const openVideoFailed = '无法打开视频';

/**
 * Opens a web address with no opener and no referrer, or shows a local file in the file
 * manager; false (and nothing opened) for anything else. A refusal of the shell is
 * toasted with its reason.
 */
export function openVideoExternally(
  address: string,
  showToast: (text: string) => void,
  open: typeof window.open = window.open.bind(window),
  reveal: (path: string) => Promise<void> = revealFileInFolder,
): boolean {
  const local = localVideoPath(address);
  if (local) {
    reveal(local).catch((e: unknown) => {
      logError('general', 'Failed to open video', e);
      const reason = typeof e === 'string' ? e.trim() : e instanceof Error ? e.message : '';
      showToast(reason ? `${openVideoFailed}：${reason}` : openVideoFailed);
    });
    return true;
  }
  // The loopback media server is the app's own: it is never handed to a browser.
  if (!isWebAddress(address) || address.startsWith('http://127.0.0.1:')) return false;
  open(address, '_blank', 'noopener,noreferrer');
  return true;
}
