import { render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { NodeApi } from '../../core/nodeApi';
import { modelCatalog } from '../../generation/models/modelCatalog';
import { deriveSizes, settingDefaults } from '../../canvas/chrome/interfaceSettings';
import { CanvasNodeMemo } from '../CanvasNodeMemo';
import { registerBuiltinNodeKinds } from '../kinds';

registerBuiltinNodeKinds();

const routes = vi.hoisted(() => ({ fetchModelRoutes: vi.fn(() => new Promise(() => undefined)) }));
vi.mock('../../generation/models/modelRoutes', async (original) => ({ ...(await original<object>()), fetchModelRoutes: routes.fetchModelRoutes }));

describe('the prompt bar of a view whose bar was never shown', () => {
  it('asks no model route, yet still drops references to nodes no longer upstream', () => {
    const onUpdateNode = vi.fn();
    const api = new Proxy({ getNodes: () => [], getEdges: () => [], getRuntimePreviewUrl: () => null, onUpdateNode }, { get: (t, k) => (t as Record<string | symbol, unknown>)[k] ?? vi.fn() }) as unknown as NodeApi;
    const node = {
      id: 'v', type: 'video', x: 0, y: 0, content: '', generationModelId: 'seedance-2.0',
      promptSegments: [{ type: 'text', text: 'a shot of ' }, { type: 'reference', nodeId: 'gone' }],
    };
    render(
      <CanvasNodeMemo
        node={node} isDoodle={false} currentProjectId="1" isSelected={false} selectedCount={0} scale={1} canvasTheme="dark" isGroupNodeLocked={false}
        sizeConfig={deriveSizes(settingDefaults).sizeConfig} models={modelCatalog} api={api}
      />,
    );
    expect(routes.fetchModelRoutes).not.toHaveBeenCalled();
    expect(onUpdateNode).toHaveBeenCalledWith('v', expect.objectContaining({ promptSegments: [{ type: 'text', text: 'a shot of ' }], promptReferenceNodeIds: [] }));
  });
});
