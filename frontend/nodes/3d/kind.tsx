// The 3D kind: no viewer yet, no toolbar and no prompt bar.
import { Hexagon } from 'lucide-react';
import { standardNodeSize, type NodeKindDefinition } from '../../core/nodeKinds';
import { ThreeDBody } from './ThreeDBody';

export const threeDKind: NodeKindDefinition = {
  kind: '3d',
  Body: ThreeDBody,
  defaultSize: standardNodeSize,
  mediaSource: () => '',
  capabilities: { media: null, editsTextInPlace: false, promptBar: false, toolbar: false, containedPaint: true, upload: { accept: '', labelKey: 'upload' } },
  nameWord: '3D 节点',
  menu: { order: 50, label: '3d', Icon: Hexagon },
  connectsTo: ['image', 'video'],
};
