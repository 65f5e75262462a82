// What a node view under test is handed: an api whose calls are mocks (no nodes, no edges,
// no previews) and the frame's props of an unselected node on the dark canvas.
import { vi } from 'vitest';
import type { NodeApi } from '../../core/nodeApi';

export const mockNodeApi = () =>
  new Proxy({ getNodes: () => [], getEdges: () => [], getRuntimePreviewUrl: () => null }, { get: (t, k) => (t as Record<string | symbol, unknown>)[k] ?? vi.fn() }) as unknown as NodeApi;

export const unselectedNodeProps = {
  isDoodle: false,
  currentProjectId: '1',
  isSelected: false,
  selectedCount: 0,
  scale: 1,
  canvasTheme: 'dark',
  isGroupNodeLocked: false,
  isNoteActive: false,
  noteControlsVisible: true,
} as const;
