import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { OfficialChannelPicker } from './OfficialChannelPicker';
import { modelCatalog, type ModelConfig } from './modelCatalog';
import { endpointKindsFor, isRouteNotFoundText, routeLabel, routeProductModelId } from './routePicker';

const byId = (id: string) => ({ ...modelCatalog.find((m) => m.id === id)! }) as ModelConfig;
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, statusText: status === 200 ? 'OK' : 'Error', headers: { 'Content-Type': 'application/json' } });
type Handler = (path: string, init: RequestInit) => Response | Promise<Response>;
let handler: Handler;
const paths: string[] = [];

beforeEach(() => {
  paths.length = 0;
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = new URL(String(input));
    paths.push(`${init.method ?? 'GET'} ${url.pathname}${url.search}`);
    return handler(url.pathname + url.search, init);
  });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const routesOf = (ids: string[], routeId = ids[0], extra: Record<string, unknown> = {}) =>
  json({ routes: ids.map((id) => ({ id, name: `secret-${id}`, provider: `prov-${id}`, ...(id === 'hidden' ? { selectable: false } : {}) })), preference: { mode: 'default', routeId, source: 'default' }, ...extra });

describe('picker rules', () => {
  it('gives kinds, product ids, labels and not-found texts', () => {
    expect(endpointKindsFor(byId('gpt-image-2')).map((k) => k.label)).toEqual(['生成', '编辑']);
    expect(endpointKindsFor(byId('suno-5.5')).map((k) => k.kind)).toEqual(['sunoMusic']);
    expect(endpointKindsFor(byId('minimax-speech-2.6-hd')).map((k) => k.kind)).toEqual(['audioSpeech']);
    expect(routeProductModelId(byId('suno-5.5'))).toBe('suno_music');
    expect(routeProductModelId(byId('seedance-2.0'))).toBe('seedance-2.0');
    expect([0, 9, 10].map(routeLabel)).toEqual(['线路一', '线路十', '线路11']);
    expect(['读取模型线路失败：404 Not Found.', 'model_routes NOT_FOUND', 'not found', 'code 4040', '1404'].map(isRouteNotFoundText)).toEqual([true, true, true, false, false]);
  });
});

describe('OfficialChannelPicker', () => {
  it('names a single route "官方通道" with the default tag, and never shows route names', async () => {
    handler = () => routesOf(['r1']);
    render(<OfficialChannelPicker model={byId('glm-5')} isLight />);
    const route = await screen.findByRole('button', { pressed: true });
    expect(route.textContent).toContain('官方通道');
    expect(route.textContent).toContain('默认');
    expect(screen.getByTestId('channel-status').textContent).toBe('可用');
    expect(document.body.textContent).not.toMatch(/secret-|prov-/);
    expect(paths[0]).toBe('GET /api/ai/model-routes/glm-5?endpointKind=chat');
  });

  it('numbers listed routes by place, leaving out the ones not selectable, and pins on click', async () => {
    handler = (path, init) =>
      init.method === 'PUT' ? json({ preference: { mode: 'pinned', routeId: 'r2', source: 'user' } }) : routesOf(['r1', 'hidden', 'r2']);
    render(<OfficialChannelPicker model={byId('seedance-2.0')} isLight={false} />);
    await screen.findByText('线路一');
    expect(screen.getByText('线路二')).toBeTruthy();
    expect(screen.queryByText('线路三')).toBeNull();
    expect(screen.getByRole('button', { pressed: true }).textContent).toContain('线路一');
    fireEvent.click(screen.getByText('线路二'));
    await waitFor(() => expect(screen.getByRole('button', { pressed: true }).textContent).toContain('线路二'));
    expect(screen.getByRole('button', { pressed: true }).textContent).not.toContain('默认');
    expect(paths.at(-1)).toBe('PUT /api/ai/model-routes/seedance-2.0/preference');
  });

  it('shows the notice for a 404 and the error for a 500', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    handler = () => json({ error: { code: 'model_routes_not_found', message: '该模型没有官方线路' } }, 404);
    render(<OfficialChannelPicker model={byId('glm-5')} isLight />);
    await screen.findByText('当前模型暂未开放官方通道。');
    expect(screen.getByTestId('channel-status').textContent).toBe('未开放');
    cleanup();
    handler = () => json({ error: { message: 'boom' } }, 500);
    render(<OfficialChannelPicker model={byId('glm-5')} isLight />);
    await screen.findByText('官方通道状态读取失败，请稍后重试。');
    expect(screen.queryByTestId('channel-status')).toBeNull();
    expect(warn).toHaveBeenCalledWith('Failed to load official channels:', expect.anything());
    warn.mockRestore();
  });

  it('gives an image model a tab per kind with its own routes; a Suno model has no tabs', async () => {
    handler = (path) => (path.endsWith('imageEdit') ? routesOf(['e1', 'e2', 'e3']) : routesOf(['g1']));
    render(<OfficialChannelPicker model={byId('gpt-image-2')} isLight />);
    await screen.findByText('官方通道', { selector: 'button span span' });
    fireEvent.click(screen.getByRole('tab', { name: '编辑' }));
    await screen.findByText('线路三');
    expect(screen.getByRole('tab', { name: '编辑' }).getAttribute('aria-selected')).toBe('true');
    cleanup();
    handler = () => routesOf(['s1']);
    render(<OfficialChannelPicker model={byId('suno-5.5')} isLight />);
    await screen.findByRole('button', { pressed: true });
    expect(screen.queryByRole('tablist')).toBeNull();
    expect(paths.at(-1)).toBe('GET /api/ai/model-routes/suno_music?endpointKind=sunoMusic');
  });

  it('drops a superseded load', async () => {
    let release: (r: Response) => void = () => undefined;
    let calls = 0;
    handler = () => {
      calls += 1;
      if (calls === 1) return new Promise<Response>((ok) => (release = ok));
      return routesOf(['new1', 'new2']);
    };
    const view = render(<OfficialChannelPicker model={byId('glm-5')} isLight />);
    view.rerender(<OfficialChannelPicker model={byId('glm-5.1')} isLight />);
    await waitFor(() => expect(screen.queryByText('线路二')).toBeTruthy());
    await act(async () => release(routesOf(['old'])));
    expect(screen.getByText('线路二')).toBeTruthy();
  });

  it('loads nothing for a model on its own relay', () => {
    handler = () => routesOf(['r1']);
    render(<OfficialChannelPicker model={{ ...byId('glm-5'), customRelayEnabled: true }} isLight />);
    expect(screen.getByText('当前模型使用你在本机配置的自有通道，不消耗星辰点。')).toBeTruthy();
    expect(screen.queryByRole('button', { name: '刷新官方通道状态' })).toBeNull();
    expect(paths).toEqual([]);
  });
});
