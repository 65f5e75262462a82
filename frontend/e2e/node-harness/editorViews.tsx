// Node editor parts on the test page: `?view=players` mounts two video players (A, B);
// A takes `props.range` as its playback range and captures through `createStillFrameNode`
// with a recording workspace that answers `props.answer`.
import { useRef } from 'react';
import { NodeVideoPlayer } from '../../nodes/video/NodeVideoPlayer';
import { createStillFrameNode } from '../../nodes/video/stillFrame';
import { recorder, type HarnessView } from './recording';

const Players: HarnessView = ({ props }) => {
  const refA = useRef<HTMLVideoElement | null>(null);
  const srcs = (props.srcs as string[]) ?? [];
  const range = props.range as { startSeconds: number; endSeconds: number } | undefined;
  const create = recorder('onCreateStillFrame', () => Promise.resolve(props.answer !== false));
  return (
    <div style={{ display: 'flex', gap: 16, padding: 16 }}>
      {srcs.map((src, i) => (
        <div key={i} data-testid={`player-${'AB'[i]}`} style={{ width: 320, height: 180, position: 'relative' }}>
          <NodeVideoPlayer
            src={src}
            videoRef={i === 0 ? refA : undefined}
            testId={`video-${'AB'[i]}`}
            initiallyMuted
            crossOrigin="anonymous"
            playbackRange={i === 0 ? range : undefined}
            onCaptureFrame={
              i === 0
                ? (seconds, video) => {
                    recorder('onCaptureFrame')(seconds);
                    return createStillFrameNode({ nodeId: 'v', getVideoElement: () => refA.current, onCreateStillFrame: create as never }, seconds, video);
                  }
                : undefined
            }
          />
        </div>
      ))}
    </div>
  );
};

export const editorViews: Record<string, HarnessView> = { players: Players };
