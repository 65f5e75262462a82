import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CanvasNodeRecord } from '../../core/records';
import type { NodeFrameView } from '../frame/slots';
import { isCertificationRunning } from './certification';
import { CertificationBadge } from './CertificationBadge';

const upload = vi.hoisted(() => vi.fn());
vi.mock('../../generation/requests/trustedAssets', () => ({ uploadTrustedAsset: upload, fetchTrustedAssetStatus: vi.fn() }));
vi.mock('../../generation/models/modelRoutes', async (actual) => ({
  ...(await actual<typeof import('../../generation/models/modelRoutes')>()),
  fetchModelRoutes: async () => ({
    productModelId: 'seedance-2.0',
    routes: [{ id: 'mivo-primary', name: 'Mivo 主线路', provider: 'Mivo', capabilities: { assetCertification: true, assetModerationStrategies: ['default'] } }],
    preference: { mode: 'default', routeId: 'mivo-primary' },
  }),
}));

afterEach(() => {
  cleanup();
  upload.mockReset();
});

/** The badge over a live node record that the workspace's writes change. */
function mount(start: CanvasNodeRecord, refuseWrite?: (patch: Record<string, unknown>) => boolean) {
  let node = start;
  const box = document.createElement('div');
  const api = {
    getNodes: () => [node],
    getProjectId: () => 'p1',
    onUpdateNode: (_id: string, patch: Record<string, unknown>) => {
      if (refuseWrite?.(patch)) throw new Error('写入失败');
      node = { ...node, ...patch };
      for (const [k, v] of Object.entries(patch)) if (v === undefined) delete (node as Record<string, unknown>)[k];
      view.rerender();
    },
  };
  const frame = () => ({ node, api, nodeBoxRef: { current: box }, neighbours: { outgoing: [] }, media: null, currentProjectId: 'p1' }) as unknown as NodeFrameView;
  const r = render(<CertificationBadge {...frame()} />);
  const view = { rerender: () => r.rerender(<CertificationBadge {...frame()} />) };
  return {
    node: () => node,
    setNode: (next: Partial<CanvasNodeRecord>) => api.onUpdateNode(node.id, next),
    toggle: () => fireEvent.click(screen.getByTestId('canvas-node-certification-badge')),
  };
}

const main = () => document.querySelector('[data-certification-main]') as HTMLButtonElement;

describe('trusted-asset registration of a node', () => {
  it('one registration however often the panel reopens; a late answer for a changed picture is not applied', async () => {
    let answer!: (r: unknown) => void;
    upload.mockImplementation(() => new Promise((ok) => (answer = ok)));
    const m = mount({ id: 'v', type: 'video', x: 0, y: 0, content: 'https://x/a.mp4' } as CanvasNodeRecord);
    m.toggle();
    await waitFor(() => expect(main().disabled).toBe(false));
    fireEvent.click(main());
    await waitFor(() => expect(upload).toHaveBeenCalledTimes(1));
    m.toggle();
    m.toggle();
    await waitFor(() => expect(screen.getByTestId('canvas-node-certification-panel')).toBeTruthy());
    expect(main().disabled).toBe(true);
    fireEvent.click(main());
    expect(upload).toHaveBeenCalledTimes(1);

    m.setNode({ content: 'https://x/b.mp4' });
    await act(async () => answer({ status: 'ready', assetId: 'asset://old', routeId: 'mivo-primary' }));
    expect(m.node().mediaCertificationAssetId).toBeUndefined();
    expect(m.node().mediaCertificationStatus).toBe('unverified');
    await waitFor(() => expect(main().disabled).toBe(false));
  });

  it('an answer for the picture it was asked for marks the node ready', async () => {
    upload.mockResolvedValue({ status: 'ready', assetId: 'asset://a1', routeId: 'mivo-primary' });
    const m = mount({ id: 'w', type: 'video', x: 0, y: 0, content: 'https://x/a.mp4' } as CanvasNodeRecord);
    m.toggle();
    await waitFor(() => expect(main().disabled).toBe(false));
    fireEvent.click(main());
    await waitFor(() => expect(m.node().mediaCertificationStatus).toBe('ready'));
    expect(m.node().mediaCertificationAssetId).toBe('a1');
  });

  it('a write that throws while the registration starts ends the lease and shows the failure', async () => {
    let refused = 0;
    const m = mount({ id: 'x', type: 'video', x: 0, y: 0, content: 'https://x/a.mp4' } as CanvasNodeRecord, (patch) => patch.mediaCertificationStatus === 'pending' && refused++ === 0);
    m.toggle();
    await waitFor(() => expect(main().disabled).toBe(false));
    fireEvent.click(main());
    await waitFor(() => expect(m.node().mediaCertificationStatus).toBe('failed'));
    expect(m.node().mediaCertificationMessage).toBe('写入失败');
    expect(isCertificationRunning('x')).toBe(false);
    expect(upload).not.toHaveBeenCalled();
    // The node is free again: the next press uploads.
    upload.mockResolvedValue({ status: 'ready', assetId: 'asset://a2', routeId: 'mivo-primary' });
    await waitFor(() => expect(main().disabled).toBe(false));
    fireEvent.click(main());
    await waitFor(() => expect(m.node().mediaCertificationStatus).toBe('ready'));
  });
});
