// The image kind: a picture, uploaded or generated; it also draws stored drawings ("doodle").
import { Image as ImageIcon, PenTool } from 'lucide-react';
import { standardNodeSize, type NodeKindDefinition } from '../../core/nodeKinds';
import { isImageFile } from '../../store/library/fileKinds';
import { ImageBody } from './ImageBody';
import { imageRunSteps } from './run';

const pictureTargets = ['text', 'image', 'video', 'doodle', '3d'];

export const imageKind: NodeKindDefinition = {
  kind: 'image',
  storedTypes: ['doodle'],
  Body: ImageBody,
  defaultSize: standardNodeSize,
  run: imageRunSteps,
  capabilities: { media: 'image', editsTextInPlace: false, promptBar: true, workbench: 'image', containedPaint: true, upload: { accept: 'image/*', labelKey: 'uploadImage', refuse: (f) => (isImageFile(f) ? null : 'unsupported-media') } },
  nameWord: '图片节点',
  menu: { order: 20, label: 'image', Icon: ImageIcon },
  connectsTo: pictureTargets,
  storedTypeFacts: {
    doodle: { nameWord: '涂鸦节点', menu: { order: 60, label: 'doodle', Icon: PenTool }, connectsTo: pictureTargets },
  },
};
