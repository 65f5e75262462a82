// The node view as the workspace mounts it: `CanvasNode` drawn again only when the
// comparator finds a difference in what it shows.
import { memo } from 'react';
import { canvasNodePropsEqual } from './canvasNodePropsEqual';
import { CanvasNode, type CanvasNodeProps, type NodeSizeConfig } from './CanvasNode';

export type { CanvasNodeProps, NodeSizeConfig };

export const CanvasNodeMemo = memo(CanvasNode, canvasNodePropsEqual);

