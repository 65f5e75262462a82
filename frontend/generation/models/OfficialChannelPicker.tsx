// The official channel of one model in its settings card: the routes the account
// service offers per endpoint kind, the route in force and pinning a route. Routes
// are told apart by place only; their names and providers are never shown.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Check, Loader2, RefreshCw, Route } from 'lucide-react';
import type { ModelConfig } from './modelCatalog';
import { defaultRoutePreference, fetchModelRoutes, listedRoutes, pinModelRoute, type ModelRoute, type RoutePreference } from './modelRoutes';
import { panelTypography } from './panelTypography';
import { endpointKindsFor, isRouteNotFoundText, routeLabel, routeProductModelId } from './routePicker';

export const pickerTexts = {
  title: '官方通道',
  maintained: '由 MivoAI 自动维护',
  available: '可用',
  unavailable: '未开放',
  refresh: '刷新官方通道状态',
  loading: '正在读取通道状态',
  ownRelay: '当前模型使用你在本机配置的自有通道，不消耗星辰点。',
  notOpen: '当前模型暂未开放官方通道。',
  loadFailed: '官方通道状态读取失败，请稍后重试。',
  pinFailed: '通道切换失败，请稍后重试。',
  noneListed: '当前操作暂未开放官方通道，请切换模型或联系管理员。',
  maintainedNote: '具体服务来源与运行状态由管理员统一维护',
  defaultTag: '默认',
} as const;

const isAbort = (error: unknown) => error instanceof Error && error.name === 'AbortError';

export function OfficialChannelPicker({ model, isLight }: { model: ModelConfig; isLight: boolean }) {
  const kinds = endpointKindsFor(model);
  const productId = routeProductModelId(model);
  const ownRelay = model.customRelayEnabled === true;
  const [chosenKind, setKind] = useState(kinds[0]?.kind);
  const kind = kinds.some((k) => k.kind === chosenKind) ? chosenKind : kinds[0]?.kind;
  const [routes, setRoutes] = useState<ModelRoute[]>([]);
  const [preference, setPreference] = useState<RoutePreference>(defaultRoutePreference);
  const [loading, setLoading] = useState(false);
  const [pinning, setPinning] = useState<string | null>(null);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const current = useRef<{ seq: number; controller: AbortController | null }>({ seq: 0, controller: null });

  const load = useCallback(() => {
    current.current.controller?.abort();
    const seq = current.current.seq + 1;
    if (ownRelay || !kind) {
      current.current = { seq, controller: null };
      return;
    }
    const controller = new AbortController();
    current.current = { seq, controller };
    const latest = () => current.current.seq === seq;
    setLoading(true);
    setError('');
    setNotice('');
    fetchModelRoutes(productId, kind, controller.signal).then(
      (answer) => {
        if (!latest()) return;
        setRoutes(answer.routes);
        setPreference(answer.preference);
        setLoading(false);
      },
      (failure: unknown) => {
        if (controller.signal.aborted || isAbort(failure)) return;
        if (!latest()) return;
        setRoutes([]);
        const message = failure instanceof Error ? failure.message : '线路读取失败';
        if (isRouteNotFoundText(message)) setNotice(pickerTexts.notOpen);
        else {
          console.warn('Failed to load official channels:', failure);
          setError(pickerTexts.loadFailed);
        }
        setLoading(false);
      },
    );
  }, [ownRelay, productId, kind]);

  useEffect(() => {
    load();
    const ref = current.current;
    return () => {
      ref.controller?.abort();
      current.current = { seq: current.current.seq + 1, controller: null };
    };
  }, [load]);

  const pin = async (routeId: string) => {
    if (!kind) return;
    setPinning(routeId);
    setError('');
    try {
      setPreference(await pinModelRoute({ productModelId: productId, endpointKind: kind, routeId }));
    } catch (failure) {
      console.warn('Failed to save official channel preference:', failure);
      setError(pickerTexts.pinFailed);
    } finally {
      setPinning(null);
    }
  };

  const listed = listedRoutes(routes);
  const strong = isLight ? '#18181b' : '#f4f4f5';
  const muted = isLight ? '#71717a' : '#a1a1aa';
  const border = isLight ? '#e4e4e7' : '#3f3f46';
  const meta = panelTypography.settings.modelMeta;
  const note = Math.max(10, meta - 1);

  let body: JSX.Element;
  if (loading && routes.length === 0) {
    body = (
      <div className="flex items-center gap-2" style={{ color: muted, fontSize: meta }}>
        <Loader2 size={14} className="animate-spin" />
        {pickerTexts.loading}
      </div>
    );
  } else if (error) {
    body = (
      <div role="alert" className="rounded-md px-2 py-1.5" style={{ border: '1px solid #ef4444', color: '#ef4444', fontSize: meta }}>
        {error}
      </div>
    );
  } else if (notice) {
    body = <div style={{ color: muted, fontSize: meta }}>{notice}</div>;
  } else if (listed.length === 0) {
    body = <div style={{ color: muted, fontSize: meta }}>{pickerTexts.noneListed}</div>;
  } else {
    body = (
      <div className="flex flex-col gap-1.5">
        {listed.map((route, index) => {
          const inForce = route.id === preference.routeId;
          return (
            <button
              key={route.id}
              type="button"
              disabled={pinning !== null}
              aria-pressed={inForce}
              onClick={() => void pin(route.id)}
              className="flex items-center gap-2 rounded-md px-2 py-1.5 text-left"
              style={{
                border: `1px solid ${inForce ? (isLight ? '#52525b' : '#d4d4d8') : border}`,
                background: inForce ? (isLight ? '#f4f4f5' : '#27272a') : 'transparent',
                color: strong,
              }}
            >
              <span className="flex h-4 w-4 items-center justify-center rounded-full" style={{ border: `1px solid ${border}` }} data-testid="route-mark">
                {pinning === route.id ? <Loader2 size={10} className="animate-spin" /> : inForce ? <Check size={10} aria-label="当前线路" /> : null}
              </span>
              <span className="flex-1">
                <span className="flex items-center gap-1.5" style={{ fontSize: panelTypography.settings.rowLabel }}>
                  {listed.length === 1 ? pickerTexts.title : routeLabel(index)}
                  {inForce && preference.source === 'default' ? (
                    <span className="rounded px-1" style={{ fontSize: note, color: muted, border: `1px solid ${border}` }}>
                      {pickerTexts.defaultTag}
                    </span>
                  ) : null}
                  <span className="rounded px-1" style={{ fontSize: note, color: '#16a34a', border: '1px solid #86efac' }}>
                    {pickerTexts.available}
                  </span>
                </span>
                <span className="block" style={{ fontSize: note, color: muted }}>
                  {pickerTexts.maintainedNote}
                </span>
              </span>
            </button>
          );
        })}
      </div>
    );
  }

  return (
    <section aria-label={pickerTexts.title} className="flex flex-col gap-2">
      <div className="flex items-center gap-2">
        <Route size={14} style={{ color: muted }} />
        <span style={{ fontSize: panelTypography.settings.rowLabel, color: strong }}>{pickerTexts.title}</span>
        <span style={{ fontSize: note, color: muted }}>{pickerTexts.maintained}</span>
        {!ownRelay ? (
          <>
            {!loading && !error ? (
              <span data-testid="channel-status" className="rounded px-1" style={{ fontSize: note, color: listed.length > 0 ? '#16a34a' : muted }}>
                {listed.length > 0 ? pickerTexts.available : pickerTexts.unavailable}
              </span>
            ) : null}
            <button type="button" aria-label={pickerTexts.refresh} title={pickerTexts.refresh} disabled={loading} onClick={load} className="ml-auto">
              <RefreshCw size={13} className={loading ? 'animate-spin' : undefined} style={{ color: muted }} />
            </button>
          </>
        ) : null}
      </div>
      {ownRelay ? (
        <div style={{ color: muted, fontSize: meta }}>{pickerTexts.ownRelay}</div>
      ) : (
        <>
          {kinds.length > 1 ? (
            <div role="tablist" className="flex gap-1">
              {kinds.map((k) => (
                <button
                  key={k.kind}
                  type="button"
                  role="tab"
                  aria-selected={k.kind === kind}
                  onClick={() => setKind(k.kind)}
                  className="rounded px-2 py-0.5"
                  style={{ fontSize: meta, color: k.kind === kind ? strong : muted, background: k.kind === kind ? (isLight ? '#f4f4f5' : '#27272a') : 'transparent' }}
                >
                  {k.label}
                </button>
              ))}
            </div>
          ) : null}
          {body}
        </>
      )}
    </section>
  );
}
