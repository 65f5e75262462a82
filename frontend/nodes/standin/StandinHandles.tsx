// STAND-IN: the two connection buttons of a node selected alone, until the connection
// handles replace them. A press starts an edge at the node's edge midpoint.
import type { MouseEvent as ReactMouseEvent } from 'react';
import type { NodeFrameView } from '../frame/slots';

export function StandinHandles({ node, api, width, height, sizeConfig }: NodeFrameView) {
  const ball = sizeConfig.magneticBallSize;
  const down = (side: 'left' | 'right') => (event: ReactMouseEvent) => {
    if (event.button !== 0) return;
    event.stopPropagation();
    event.preventDefault();
    api.onConnectStart(node.id, side, side === 'left' ? node.x - width / 2 : node.x + width / 2, node.y);
  };
  return (
    <>
      {(['left', 'right'] as const).map((side) => (
        <button
          key={side}
          type="button"
          title={side === 'left' ? '节点左侧连接点' : '节点右侧连接点'}
          data-testid={`canvas-node-handle-${side}`}
          className="absolute rounded-full border-2 border-neutral-400 bg-neutral-700"
          style={{ width: ball, height: ball, top: height / 2 - ball / 2, [side]: -ball / 2 }}
          onMouseDown={down(side)}
          onMouseUp={() => api.onConnectEnd(node.id, side)}
        />
      ))}
    </>
  );
}
