// A history video's first frame: an https result is exchanged for a playable preview
// address first; answers for an older source, or after unmount, are dropped.
import { useEffect, useState } from 'react';
import { playableMediaSource } from '../../store/media/playableMedia';
import { getVideoPreviewUrl } from '../../store/media/remoteMedia';

export interface HistoryVideoThumbProps {
  source: string;
  label: string;
  /** The preview exchange; the account service's by default. */
  previewUrlOf?: (source: string) => Promise<string>;
}

export function HistoryVideoThumb({ source, label, previewUrlOf = getVideoPreviewUrl }: HistoryVideoThumbProps) {
  const [state, setState] = useState({ source, address: source, failed: false });
  useEffect(() => {
    let current = true;
    setState({ source, address: source, failed: false });
    previewUrlOf(source).then(
      (address) => current && setState({ source, address, failed: false }),
      () => current && setState({ source, address: source, failed: true }),
    );
    return () => {
      current = false;
    };
  }, [source, previewUrlOf]);
  // Until the effect has run for a new source, show the new source, not the old answer.
  const shown = state.source === source ? state : { source, address: source, failed: false };
  if (shown.failed) {
    return <div className="flex h-full w-full items-center justify-center px-3 text-center text-[10px] text-white/65">预览暂不可用，可使用下载</div>;
  }
  return (
    <video
      {...(shown.address ? playableMediaSource(shown.address) : {})}
      muted
      playsInline
      preload="metadata"
      aria-label={label}
      className="pointer-events-none h-full w-full object-cover"
      onError={() => setState({ source, address: shown.address, failed: true })}
    />
  );
}
