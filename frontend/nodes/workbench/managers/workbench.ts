// One node's workbench: its store and the managers made from it, created once per mount.
import { createWorkbenchStore } from '../store';
import { createDrawingManager } from './drawing';
import { createEditsManager } from './edits';
import type { WorkbenchInputs } from './inputs';
import { createLayersManager } from './layers';
import { createSessionManager } from './session';
import { createTrimManager } from './trim';
import { createViewManager } from './view';

export function createWorkbench(inputs: WorkbenchInputs) {
  const store = createWorkbenchStore();
  const view = createViewManager(store, inputs);
  const drawing = createDrawingManager(store, inputs.image);
  const layers = createLayersManager(store, inputs, drawing);
  const edits = createEditsManager(store, inputs, { drawing, layers, view });
  const trim = createTrimManager(store, inputs, drawing);
  const session = createSessionManager(store, inputs, { drawing, layers, view, edits });
  return { store, inputs, view, drawing, layers, edits, trim, session };
}

export type Workbench = ReturnType<typeof createWorkbench>;
