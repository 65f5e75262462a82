// The body of an audio node: the drag hint, the track switcher and the player of the
// node's playable source, or the failure view.
import { AudioLines, Music } from 'lucide-react';
import type { NodeBodyProps } from '../../core/nodeKinds';
import { readNumber, readString, type NodeRecordLike } from '../api/fields';
import { isGeneratedNode } from '../media/mediaLabels';
import { PreparingLine, RetryPreviewButton } from '../media/MediaFailureParts';
import { collectAudioTracks, isSunoModel } from '../../generation/requests/music';
import { NodeAudioPlayer } from './NodeAudioPlayer';
import type { WaveformReader } from './waveform';
import { isDesktopBuild } from '../../store/media/build';
import { readMediaBytes } from '../../store/media/mediaRefs';
import { activeAudioTrack, audioTrackLabel, nodeTrackContext, playableTracks } from '../media/audioTracks';

const musicTaskId = /^[A-Za-z0-9][A-Za-z0-9._:-]{7,}$/;

/**
 * What an audio node plays: its active track, else the first track of a JSON result, else its
 * content unless that is a music task id. The model is the stored one, else the chosen one.
 */
export function audioMediaSource(node: NodeRecordLike, chosenModelId?: () => string): string {
  const active = activeAudioTrack(node.audioTracks, node.audioActiveTrackIndex);
  if (active) return readString(active.url);
  const content = readString(node.content);
  const first = collectAudioTracks(content)[0];
  if (first) return readString(first.url);
  if (!musicTaskId.test(content.trim())) return content;
  const model = readString(node.generationRequestModelId) || readString(node.generationModelId) || (chosenModelId?.() ?? '');
  return isSunoModel(model) ? '' : content;
}

/**
 * The desktop page may not fetch project files (its connect rules allow neither the
 * asset scheme nor the media server), so the waveform of a project sound is read
 * through the project store instead.
 */
function projectWaveformReader(source: string, projectId: string): WaveformReader | undefined {
  if (!isDesktopBuild() || !source.startsWith('assets/')) return undefined;
  return async () => {
    const bytes = await readMediaBytes(source, projectId);
    return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  };
}

export function AudioBody({ node, api, media, isLight = false, currentProjectId = '' }: NodeBodyProps) {
  const source = audioMediaSource(node);
  const tracks = playableTracks(node.audioTracks);
  const active = activeAudioTrack(node.audioTracks, node.audioActiveTrackIndex);
  const context = nodeTrackContext(node.audioTransformAction);
  const generated = isGeneratedNode(node);
  if (!media?.resolvedMediaSrc) {
    return (
      <div className="flex h-full items-center justify-center opacity-50">
        <Music size={22} aria-hidden />
      </div>
    );
  }
  if (media.audioLoadFailed) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-1 text-xs opacity-80">
        {media.isPreparingStableWebPreview ? (
          <PreparingLine text={`正在准备音频预览 ${media.stableWebPreviewProgress ?? 0}%`} />
        ) : (
          <>
            <AudioLines size={18} aria-hidden />
            <span>预览加载失败</span>
            <span className="opacity-70">{generated ? '音频已生成，可重试预览或使用下载按钮' : '音频已导入，可使用下载按钮'}</span>
            {generated && media.stableWebPreviewError ? <RetryPreviewButton onClick={media.retryStableWebPreview} /> : null}
          </>
        )}
      </div>
    );
  }
  return (
    <div className="flex h-full flex-col justify-between rounded-xl p-2">
      <div data-testid="canvas-audio-drag-handle" className="pointer-events-none flex items-center justify-center gap-1 text-[11px] opacity-60">
        <AudioLines size={12} aria-hidden />
        拖拽音频节点
      </div>
      {tracks.length > 1 ? (
        <div data-testid="canvas-audio-track-switcher" className="flex flex-wrap justify-center gap-1" onMouseDown={(e) => e.stopPropagation()}>
          {tracks.map((track, i) => {
            const label = audioTrackLabel(track, i, tracks.length, context);
            const title = readString(track.title);
            return (
              <button
                key={`${String(track.audioIndex)}-${i}`}
                type="button"
                aria-pressed={track === active}
                title={title ? `${label}：${title}` : label}
                className={`rounded-full px-2 py-0.5 text-[10px] ${track === active ? 'bg-white/25' : 'bg-white/8'}`}
                onClick={(e) => {
                  e.stopPropagation();
                  api.onUpdateNode(node.id, { audioActiveTrackIndex: readNumber(track.audioIndex) ?? i + 1 });
                  api.onContentChange(node.id, readString(track.url));
                }}
              >
                {label}
              </button>
            );
          })}
        </div>
      ) : null}
      <NodeAudioPlayer
        src={media.effectiveMediaSrc ?? media.resolvedMediaSrc}
        isLight={isLight}
        onLoadedData={() => media.markPreviewLoaded('audio')}
        onError={() => media.schedulePreviewRetry('audio')}
        readWaveformBytes={projectWaveformReader(source, currentProjectId)}
      />
    </div>
  );
}
