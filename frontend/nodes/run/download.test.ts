import { afterEach, describe, expect, it, vi } from 'vitest';
import { downloadFileName, downloadNodeMedia, unsupportedDownloadText } from './download';

const clicked: { href: string; download: string; target: string; rel: string }[] = [];
vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
  clicked.push({ href: this.href, download: this.download, target: this.target, rel: this.rel });
});
afterEach(() => {
  clicked.length = 0;
});

const node = (extra: Record<string, unknown> = {}) => ({ id: 'n', type: 'image', x: 0, y: 0, ...extra });

describe('downloadNodeMedia', () => {
  it.each([
    ['', 'image', 'image.png'],
    ['  my: cat?.jpg ', 'image', 'my_ cat_.png'],
    ['clip', 'video', 'clip.mp4'],
    [undefined, 'audio', 'audio.mp3'],
  ] as const)('names %j as %s → %s', (name, kind, expected) => {
    expect(downloadFileName(name, kind)).toBe(expected);
  });

  it('goes through the workspace export when it is given, typed as the kind', () => {
    const onDownloadNode = vi.fn();
    downloadNodeMedia(node({ type: 'doodle' }), ' https://x/a.png ', 'image', { onDownloadNode });
    expect(onDownloadNode).toHaveBeenCalledWith({ id: 'n', type: 'image', x: 0, y: 0 }, 'https://x/a.png');
    downloadNodeMedia(node(), '  ', 'image', { onDownloadNode });
    expect(onDownloadNode).toHaveBeenCalledTimes(1);
  });

  it('offers web, blob and data addresses through a link; any other scheme downloads nothing and toasts', () => {
    const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => 'blob:made');
    const showToast = vi.fn();
    downloadNodeMedia(node(), 'https://x/a.png', 'image', { showToast });
    downloadNodeMedia(node({ name: 'v' }), 'data:video/mp4;base64,AAAA', 'video', { showToast });
    expect(clicked).toEqual([
      { href: 'https://x/a.png', download: 'image.png', target: '_blank', rel: 'noopener noreferrer' },
      { href: 'blob:made', download: 'v.mp4', target: '', rel: '' },
    ]);
    expect(revoke).toHaveBeenCalledWith('blob:made');
    for (const bad of ['javascript:alert(1)', 'file:///etc/passwd', 'browser-media://x']) downloadNodeMedia(node(), bad, 'image', { showToast });
    expect(clicked).toHaveLength(2);
    expect(showToast.mock.calls).toEqual([[unsupportedDownloadText], [unsupportedDownloadText], [unsupportedDownloadText]]);
  });
});
