// The two connection handles of a node, bound to the node: shown and live only while the
// node is selected alone with its note closed; mounted while it is selected, so a node
// that joins a larger selection fades its handles out.
import type { NodeFrameView } from './slots';
import { NodeConnectionHandle } from './NodeConnectionHandle';
import type { HandleSide } from './handleGeometry';

/** The canvas point of the edge midpoint of `side`. */
const handleCanvasPoint = (view: Pick<NodeFrameView, 'node' | 'width'>, side: HandleSide) => ({
  x: view.node.x + (side === 'left' ? -view.width / 2 : view.width / 2),
  y: view.node.y,
});

export function NodeHandles(view: NodeFrameView) {
  const { node, api, isSelected, showHandles, isLight, scale, nodeBoxRef, sizeConfig } = view;
  if (!isSelected) return null;
  return (
    <>
      {(['left', 'right'] as const).map((side) => (
        <NodeConnectionHandle
          key={side}
          side={side}
          isVisible={showHandles}
          isLight={isLight}
          scale={scale}
          nodeBoxRef={nodeBoxRef}
          hitRadius={sizeConfig.hitRadius}
          ballSize={sizeConfig.magneticBallSize}
          onConnectStart={() => {
            const p = handleCanvasPoint(view, side);
            api.onConnectStart(node.id, side, p.x, p.y);
          }}
          onConnectEnd={() => api.onConnectEnd(node.id, side)}
        />
      ))}
    </>
  );
}
