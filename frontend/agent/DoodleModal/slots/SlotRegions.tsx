// STAND-IN for the image slot shown on the board surface and the layer popup; the slots
// task replaces them, same component names.
import { useStoryboard } from '../frame/scope';

/** The active board's chosen slot (whole board or marker box), over the drawing canvas. */
export function ActiveSlotLayer() {
  const { view } = useStoryboard();
  const slot = view.activeBoardSlot;
  if (!slot?.dataUrl || typeof slot.x === 'number') return null;
  return <img src={slot.dataUrl} alt="" className="pointer-events-none absolute inset-0 h-full w-full object-contain" style={{ opacity: slot.opacity }} draggable={false} />;
}

/** The layer popup of a board, rendered into the document body. */
export function LayerPopup() {
  return null;
}
