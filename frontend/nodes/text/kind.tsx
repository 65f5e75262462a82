// The text kind: a prompt or a written text, edited in place.
import { AlignLeft } from 'lucide-react';
import { standardNodeSize, type NodeKindDefinition } from '../../core/nodeKinds';
import { isTextDocumentFile, maxTextUploadBytes } from '../../store/library/fileKinds';
import { TextBody } from './TextBody';
import { textRunSteps } from './run';

export const textKind: NodeKindDefinition = {
  kind: 'text',
  Body: TextBody,
  defaultSize: standardNodeSize,
  // Text has no media: nothing to resolve.
  mediaSource: () => '',
  run: textRunSteps,
  capabilities: { media: null, editsTextInPlace: true, promptBar: true, upload: {
      accept: '.txt,.md,.doc,.docx',
      labelKey: 'importText',
      refuse: (f) => (!isTextDocumentFile(f) ? 'unsupported-media' : f.size > maxTextUploadBytes ? 'source-read-failed' : null),
      readsText: true,
    },
    download: { extension: 'txt' },
  },
  nameWord: '文本节点',
  menu: { order: 10, label: 'text', Icon: AlignLeft },
  connectsTo: ['text', 'image', 'video', 'audio', '3d'],
};
