// STAND-IN: the workspace hub lands with the canvas; this keeps start-up buildable.
export default function CanvasApp() {
  return <div data-testid="canvas-app-placeholder" className="h-screen w-screen bg-neutral-950" />;
}
