// The certification badge on an image or video node and its panel: registering the
// node's picture as a trusted asset of a Seedance model on the model's selected route,
// refreshing, binding an existing asset id and unbinding.
import { AlertTriangle, ChevronDown, Shield, ShieldCheck, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { createPortal } from 'react-dom';
import type { CanvasNodeRecord } from '../../core/records';
import { fetchModelRoutes } from '../../generation/models/modelRoutes';
import { subscribeTaskLeases, taskLeasesVersion } from '../../generation/requests/taskLeases';
import { fetchTrustedAssetStatus, uploadTrustedAsset } from '../../generation/requests/trustedAssets';
import { readString } from '../api/fields';
import type { NodeFrameView } from '../frame/slots';
import { composedNodePicture } from '../workbench/liveComposite';
import { messageOf } from '../workbench/imageOperations';
import {
  answerFor,
  answerPatch,
  beginCertification,
  certificationPictureKey,
  bareAssetId,
  bindableAssetId,
  certificationModels,
  certificationPanelPosition,
  certificationRouteState,
  downstreamCertificationModels,
  failedPatch,
  idleRouteState,
  initialCertificationModel,
  isCertificationRunning,
  isCertificationModel,
  offeredStrategy,
  panelWidth,
  shortIdMessage,
  unboundPatch,
  uploadFileOf,
  type CertificationRouteState,
} from './certification';

const stop = (e: { stopPropagation(): void }) => e.stopPropagation();

export function CertificationBadge(view: NodeFrameView) {
  const { node } = view;
  const isMedia = node.type === 'image' || node.type === 'video';
  const status = readString(node.mediaCertificationStatus);
  const [hover, setHover] = useState(false);
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  const badgeRef = useRef<HTMLButtonElement | null>(null);

  useEffect(() => {
    const box = view.nodeBoxRef.current;
    if (!box) return;
    const enter = () => setHover(true);
    const leave = () => setHover(false);
    box.addEventListener('mouseenter', enter);
    box.addEventListener('mouseleave', leave);
    return () => {
      box.removeEventListener('mouseenter', enter);
      box.removeEventListener('mouseleave', leave);
    };
  }, [view.nodeBoxRef]);

  const place = useCallback(() => {
    const badge = badgeRef.current?.getBoundingClientRect();
    if (badge) setPosition(certificationPanelPosition(badge, { width: window.innerWidth, height: window.innerHeight }));
  }, []);
  useEffect(() => {
    if (!open) return;
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    return () => {
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
    };
  }, [open, place]);

  if (!isMedia || !readString(node.content)) return null;
  const ready = status === 'ready';
  const failed = status === 'failed';
  const visible = ready || failed || status === 'pending' || hover || open;
  return (
    <>
      <button
        ref={badgeRef}
        type="button"
        data-testid="canvas-node-certification-badge"
        data-node-interaction=""
        aria-label="可信素材"
        title={ready ? '已绑定可信素材' : '绑定 Seedance 可信素材'}
        className={`absolute flex items-center justify-center rounded-full border shadow ${ready ? 'border-emerald-300 bg-emerald-500 text-white' : failed ? 'border-red-300 bg-red-500 text-white' : 'border-white/30 bg-black/55 text-white/85'}`}
        style={{ left: 8, top: 8, width: 28, height: 28, zIndex: 40, visibility: visible ? 'visible' : 'hidden' }}
        onMouseDown={stop}
        onPointerDown={stop}
        onClick={(e) => {
          e.stopPropagation();
          if (open) {
            setOpen(false);
            return;
          }
          place();
          setOpen(true);
        }}
      >
        {failed ? <AlertTriangle size={14} /> : ready ? <ShieldCheck size={14} /> : <Shield size={14} />}
      </button>
      {open && position ? <CertificationPanel view={view} position={position} onClose={() => setOpen(false)} /> : null}
    </>
  );
}

function CertificationPanel({ view, position, onClose }: { view: NodeFrameView; position: { left: number; top: number }; onClose: () => void }) {
  const { node, api } = view;
  const latest = useRef(node);
  latest.current = node;
  const downstream = downstreamCertificationModels(view.neighbours.outgoing);
  const [model, setModel] = useState(() => initialCertificationModel(node, downstream));
  const [strategy, setStrategy] = useState<string>(() => readString(node.mediaCertificationModeration) || 'default');
  const [route, setRoute] = useState<CertificationRouteState>(idleRouteState);
  const routeRef = useRef(route);
  routeRef.current = route;
  // The registration belongs to the node, not to this panel: a reopened panel sees it running.
  useSyncExternalStore(subscribeTaskLeases, taskLeasesVersion);
  const busy = isCertificationRunning(node.id);
  const [showIdRow, setShowIdRow] = useState(false);
  const [idText, setIdText] = useState(() => bareAssetId(node.mediaCertificationAssetId));
  const status = readString(node.mediaCertificationStatus);
  const storedId = bareAssetId(node.mediaCertificationAssetId);
  const update = (patch: Record<string, unknown>) => api.onUpdateNode(latest.current.id, patch as Partial<CanvasNodeRecord>);
  const nodeId = node.id;
  /** Writes an answer only into the picture it was asked for (the panel may have closed meanwhile). */
  const answer = (askedKey: string, projectId: string, patch: Record<string, unknown>): boolean => {
    if (api.getProjectId() !== projectId) return false;
    const next = answerFor(api.getNodes().find((n) => n.id === nodeId), askedKey, patch);
    if (next) api.onUpdateNode(nodeId, next as Partial<CanvasNodeRecord>);
    return next === patch;
  };

  /** A failure before the ask was made goes to the node as it is; a later one only into the picture it was asked for. */
  const fail = (askedKey: string, projectId: string, patch: Record<string, unknown>) => {
    try {
      if (projectId) answer(askedKey, projectId, patch);
      else update(patch);
    } catch (e) {
      console.error('Failed to report the trusted-asset failure:', e);
    }
  };

  // A stored model that is no certification model gives way to the first downstream one.
  const firstDownstream = downstream[0];
  useEffect(() => {
    if (!isCertificationModel(latest.current.mediaCertificationModel) && firstDownstream) setModel(firstDownstream);
  }, [firstDownstream]);

  useEffect(() => {
    const controller = new AbortController();
    setRoute({ loading: true, enabled: false, strategies: [] });
    fetchModelRoutes(model, 'video', controller.signal)
      .then((answer) => {
        if (controller.signal.aborted) return;
        const next = certificationRouteState(answer);
        setRoute(next);
        setStrategy((s) => offeredStrategy(s, next.strategies));
      })
      .catch(() => {
        if (!controller.signal.aborted) setRoute(idleRouteState);
      });
    return () => controller.abort();
  }, [model]);

  const uploadTrustedAssetForNode = async () => {
    const n = latest.current;
    if (n.type !== 'image' && n.type !== 'video') return;
    const r = routeRef.current;
    if (!r.enabled || !r.routeId) {
      update(failedPatch('当前模型所选线路没有声明可信素材审核能力。'));
      return;
    }
    const release = beginCertification(nodeId);
    if (!release) return;
    // Everything after the lease runs inside the try, so that the lease ends on every path.
    let asked = '';
    let projectId = '';
    try {
      asked = certificationPictureKey(n);
      projectId = api.getProjectId();
      const label = r.routeLabel || '所选中转';
      update({ mediaCertificationStatus: 'pending', mediaCertificationMessage: strategy === 'skip' ? '正在上传当前画面并请求免素材审核…' : `正在上传当前画面并等待${label}审核…` });
      // An image goes with the layers it shows, whether the workbench is open or not.
      const composed = n.type === 'image' ? await composedNodePicture(n, view.media?.effectiveMediaSrc ?? '', view.currentProjectId) : '';
      const source = composed || readString(n.content).trim() || view.media?.effectiveMediaSrc || '';
      if (!source) throw new Error('当前节点没有可上传的媒体内容');
      const file = uploadFileOf(n);
      const result = await uploadTrustedAsset({ source, ...file, model, moderationStrategy: strategy, projectId: view.currentProjectId });
      const applied = answer(asked, projectId, answerPatch(result, { route: r, model, strategy, kind: 'upload' }));
      if (applied && result.status === 'ready') onClose();
    } catch (e) {
      fail(asked, projectId, failedPatch(messageOf(e, '可信素材上传失败')));
    } finally {
      release();
    }
  };

  const refreshTrustedAssetStatus = async (id: string = storedId) => {
    const assetId = bareAssetId(id);
    const r = routeRef.current;
    const routeId = r.routeId || readString(latest.current.mediaCertificationRouteId);
    if (!assetId || !routeId) return;
    const release = beginCertification(nodeId);
    if (!release) return;
    let asked = '';
    let projectId = '';
    try {
      asked = certificationPictureKey(latest.current);
      projectId = api.getProjectId();
      const label = r.routeLabel || '所选中转';
      update({ mediaCertificationStatus: 'pending', mediaCertificationMessage: `正在查询${label}素材状态…` });
      const result = await fetchTrustedAssetStatus({ model, assetId, routeId });
      const applied = answer(asked, projectId, answerPatch(result, { queriedId: assetId, route: { ...r, routeId }, model, strategy, kind: 'query' }));
      if (applied && result.status === 'ready') {
        setIdText(bareAssetId(result.assetId) || assetId);
        setShowIdRow(false);
      }
    } catch (e) {
      fail(asked, projectId, failedPatch(messageOf(e, '查询素材审核状态失败')));
    } finally {
      release();
    }
  };

  const bind = () => {
    const id = bindableAssetId(idText);
    if (!id) {
      update(failedPatch(shortIdMessage));
      return;
    }
    void refreshTrustedAssetStatus(id);
  };

  const refreshes = status === 'pending' && !!storedId;
  const mainText = busy ? '正在处理…' : refreshes ? '刷新审核状态' : status === 'ready' ? '重新上传当前画面' : strategy === 'skip' ? '上传当前画面并申请 Skip' : '上传当前画面并审核';
  const message = readString(node.mediaCertificationMessage);
  const idInput = useRef<HTMLInputElement | null>(null);
  useEffect(() => {
    if (showIdRow) idInput.current?.focus();
  }, [showIdRow]);

  return createPortal(
    <div
      data-testid="canvas-node-certification-panel"
      className="fixed flex flex-col gap-2.5 rounded-2xl border border-white/10 bg-[#1f1f22]/95 p-3 text-[12px] text-[#d7d7dc] shadow-2xl"
      style={{ left: position.left, top: position.top, width: panelWidth, zIndex: 10000 }}
      onMouseDown={stop}
      onPointerDown={stop}
      onClick={stop}
      onWheel={stop}
    >
      <div className="flex items-start gap-2">
        <Shield size={16} className="mt-0.5 flex-none" />
        <div className="min-w-0 flex-1">
          <div className="text-[13px] font-semibold">可信素材审核</div>
          <div className="mt-1 text-[11px] opacity-70">上传节点当前可见画面；图片标注会先合成，再创建与指定 Seedance 模型绑定的 Asset ID。</div>
        </div>
        <button type="button" aria-label="关闭可信素材面板" className="rounded-md p-1 hover:bg-white/10" onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      <label className="flex items-center justify-between gap-2">
        <span>用于下游模型</span>
        {/* Drawn by the page, not the toolkit: the toolkit's light button with the panel's light text read as disabled. */}
        <span className="relative flex items-center">
          <select
            data-certification-model=""
            className="cursor-pointer appearance-none rounded-md border border-white/20 bg-[#2c2c31] py-1 pr-6 pl-2 text-[#f4f4f5] hover:border-white/35 focus:border-white/50 focus:outline-none"
            style={{ colorScheme: 'dark' }}
            value={model}
            onChange={(e) => setModel(e.target.value)}
          >
            {certificationModels.map((m) => (
              <option key={m.id} value={m.id} style={{ background: '#2c2c31', color: '#f4f4f5' }}>
                {m.label}
              </option>
            ))}
          </select>
          <ChevronDown size={12} className="pointer-events-none absolute right-1.5 text-[#f4f4f5]" />
        </span>
      </label>
      <div data-certification-route="" className="text-[11px] opacity-80">
        {route.loading ? '正在读取当前线路能力…' : route.enabled ? `当前线路：${route.routeLabel || route.routeId || '所选中转'}` : '当前模型选中的线路未开放可信素材审核，请先在线路设置中选择支持该能力的中转。'}
      </div>
      {route.strategies.length ? (
        <div className="flex flex-col gap-1.5">
          <span>素材处理方式</span>
          <div className="flex gap-1.5">
            {route.strategies.map((s) => (
              <button key={s} type="button" aria-pressed={strategy === s} className={`rounded-lg px-2 py-1 ${strategy === s ? 'bg-white/20 text-white' : 'bg-white/5 hover:bg-white/10'}`} onClick={() => setStrategy(s)}>
                {s === 'skip' ? '免素材审核（Skip）' : '标准审核'}
              </button>
            ))}
          </div>
          {strategy === 'skip' ? <div className="text-[11px] text-amber-300">Skip 只跳过素材入库审核，不代表生成模型没有内容安全规则；是否可用以所选中转实际返回为准。</div> : null}
        </div>
      ) : null}
      <button
        type="button"
        data-certification-main=""
        disabled={busy || route.loading || !route.enabled}
        className="rounded-xl bg-white/15 px-3 py-2 font-medium hover:bg-white/25 disabled:opacity-45"
        onClick={() => void (refreshes ? refreshTrustedAssetStatus() : uploadTrustedAssetForNode())}
      >
        {mainText}
      </button>
      {showIdRow ? (
        <div className="flex gap-1.5">
          <input ref={idInput} aria-label="可信素材 Asset ID" placeholder="素材 Asset ID" className="min-w-0 flex-1 rounded-md bg-white/10 px-2 py-1 font-mono outline-none" value={idText} onChange={(e) => setIdText(e.target.value)} />
          <button type="button" disabled={busy || !route.enabled} className="flex-none rounded-md bg-white/15 px-2 hover:bg-white/25 disabled:opacity-45" onClick={bind}>
            查询并绑定
          </button>
        </div>
      ) : null}
      {message ? <div data-certification-message="" className={`text-[11px] ${status === 'failed' ? 'text-red-400' : 'text-amber-300'}`}>{message}</div> : null}
      <div className="flex items-center gap-2 text-[11px]">
        <span className="flex-1 opacity-60">创建素材不扣 Mivo 点；视频生成另计</span>
        {storedId ? (
          <button
            type="button"
            className="rounded-md px-1.5 py-0.5 hover:bg-white/10"
            onClick={() => {
              setIdText('');
              update(unboundPatch());
            }}
          >
            解除
          </button>
        ) : null}
        {!showIdRow ? (
          <button type="button" className="rounded-md px-1.5 py-0.5 hover:bg-white/10" onClick={() => setShowIdRow(true)}>
            已有 Asset ID
          </button>
        ) : null}
      </div>
    </div>,
    document.body,
  );
}
