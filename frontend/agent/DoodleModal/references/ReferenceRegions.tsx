// STAND-IN for the character panel, the generation section and the reference layers on the
// board surface; the references task replaces them, same component names.
import { useStoryboard } from '../frame/scope';

/** Content of the left panel ("参考资产"). */
export function ReferencePanel() {
  return <div className="p-4 text-sm font-medium">参考资产</div>;
}

/** The generation prompt, its reference cards, model choice and generate button (right panel, last). */
export function GenerationSection() {
  const { view } = useStoryboard();
  return <div className="p-4 text-xs opacity-70">{view.activeGenerationModel?.name}</div>;
}

/** The held reference layer and the prompt reference labels, over the drawing canvas. */
export function SurfaceReferenceLayers() {
  const { view } = useStoryboard();
  const held = view.heldReferenceLayer;
  if (!held) return null;
  return <img src={held.dataUrl} alt="" className="pointer-events-none absolute inset-0 h-full w-full object-contain" style={{ zIndex: 20 }} draggable={false} />;
}
