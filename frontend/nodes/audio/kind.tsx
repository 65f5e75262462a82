// The audio kind: speech, music or a sound, uploaded or generated.
import { AudioLines } from 'lucide-react';
import type { NodeKindDefinition } from '../../core/nodeKinds';
import { isAudioFile } from '../../store/library/fileKinds';
import { AudioBody, audioMediaSource } from './AudioBody';
import { audioRunSteps } from './run';

export const audioKind: NodeKindDefinition = {
  kind: 'audio',
  Body: AudioBody,
  defaultSize: (s) => ({ width: s.nodeWidth, height: s.audioHeight }),
  mediaSource: audioMediaSource,
  annotationSource: audioMediaSource,
  run: audioRunSteps,
  capabilities: { media: 'audio', editsTextInPlace: false, promptBar: true, download: { mpegExtension: 'mp3', fallbackExtension: 'mp3' }, upload: { accept: 'audio/*', labelKey: 'uploadAudio', refuse: (f) => (isAudioFile(f) ? null : 'unsupported-media') } },
  nameWord: '音频节点',
  menu: { order: 40, label: 'audio', Icon: AudioLines },
  connectsTo: ['audio', 'video'],
};
