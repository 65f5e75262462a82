// The video kind: a clip, uploaded or generated; it also draws stored avatar videos.
import { SquarePlay } from 'lucide-react';
import { standardNodeSize, type NodeKindDefinition } from '../../core/nodeKinds';
import { isVideoFile } from '../../store/library/fileKinds';
import { VideoBody } from './VideoBody';
import { videoRunSteps } from './run';

export const videoKind: NodeKindDefinition = {
  kind: 'video',
  storedTypes: ['avatar_video'],
  Body: VideoBody,
  defaultSize: standardNodeSize,
  run: videoRunSteps,
  capabilities: { media: 'video', editsTextInPlace: false, promptBar: true, workbench: 'video', containedPaint: true, download: { extension: 'mp4', mimeType: 'video/mp4' }, upload: { accept: 'video/*', labelKey: 'uploadVideo', refuse: (f) => (isVideoFile(f) ? null : 'unsupported-media') } },
  nameWord: '视频节点',
  menu: { order: 30, label: 'video', Icon: SquarePlay },
  connectsTo: ['text', 'video'],
  // An avatar video offers no new node and has no name word of its own.
  storedTypeFacts: { avatar_video: { connectsTo: [] } },
};
