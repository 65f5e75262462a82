// Trusted-asset certification of a node's picture: the certification models, the
// route's offer, the upload's source and name, the panel's place, and what each
// answer writes on the node.
import { logicalVideoModelId } from '../../generation/models/videoCapability';
import type { ModelRoutesAnswer } from '../../generation/models/modelRoutes';
import { selectedRoute } from '../../generation/models/modelRoutes';
import type { TrustedAssetResult } from '../../generation/requests/trustedAssets';
import { isTaskLeased, leaseTask } from '../../generation/requests/taskLeases';
import { certificationResetPatch, pictureChangedMessage, readString, type NodeRecordLike } from '../api/fields';
import { readLayers } from '../workbench/strokes';

export const certificationModels = [
  { id: 'seedance-2.0', label: 'Seedance 2.0' },
  { id: 'seedance-2.0-fast', label: 'Seedance 2.0 Fast' },
] as const;

export const isCertificationModel = (id: unknown) => typeof id === 'string' && certificationModels.some((m) => m.id === id);

/** The asset id as readers take it: blanks and a leading "asset://" (any case) removed. */
export const bareAssetId = (id: unknown) => readString(id).trim().replace(/^asset:\/\//i, '').trim();

/** The certification models of the video nodes this node feeds, once each, in edge order. */
export function downstreamCertificationModels(outgoing: readonly { node: { type: string; generationModelId?: string } }[]): string[] {
  const out: string[] = [];
  for (const { node } of outgoing) {
    if (node.type !== 'video') continue;
    const model = logicalVideoModelId(readString(node.generationModelId) || 'seedance-2.0');
    if (isCertificationModel(model) && !out.includes(model)) out.push(model);
  }
  return out;
}

export function initialCertificationModel(node: NodeRecordLike, downstream: readonly string[]): string {
  const stored = readString(node.mediaCertificationModel);
  if (isCertificationModel(stored)) return stored;
  return downstream[0] ?? 'seedance-2.0';
}

export interface CertificationRouteState {
  loading: boolean;
  enabled: boolean;
  routeId?: string;
  routeLabel?: string;
  provider?: string;
  strategies: ('default' | 'skip')[];
}

export const idleRouteState: CertificationRouteState = { loading: false, enabled: false, strategies: [] };

/** What the model's selected route offers for trusted assets. */
export function certificationRouteState(answer: ModelRoutesAnswer): CertificationRouteState {
  const route = selectedRoute(answer);
  if (!route) return idleRouteState;
  const enabled = route.capabilities?.assetCertification === true;
  const provider = readString(route.provider) || undefined;
  const strategies: ('default' | 'skip')[] = [];
  if (enabled) {
    for (const raw of route.capabilities?.assetModerationStrategies ?? []) {
      const word = String(raw).trim().toLowerCase();
      if ((word === 'default' || word === 'skip') && !strategies.includes(word)) strategies.push(word);
    }
  }
  return { loading: false, enabled, routeId: route.id || undefined, routeLabel: readString(route.name) || provider, provider, strategies };
}

/** The strategy kept when the route offers it, else "default", else the first offered. */
export function offeredStrategy(current: string, offered: readonly string[]): 'default' | 'skip' {
  if (offered.includes(current)) return current as 'default' | 'skip';
  if (offered.includes('default')) return 'default';
  return (offered[0] as 'default' | 'skip' | undefined) ?? 'default';
}

/** The file the upload sends: the node's name, else "MivoAI-<type>", with ".mp4" or ".png". */
export function uploadFileOf(node: NodeRecordLike): { fileName: string; mimeType: string } {
  const video = node.type === 'video';
  const stem = readString(node.name) || `MivoAI-${node.type}`;
  return { fileName: `${stem}${video ? '.mp4' : '.png'}`, mimeType: video ? readString(node.mediaMimeType) || 'video/mp4' : 'image/png' };
}

export const panelWidth = 292;
const panelHeight = 460;

/** The panel's left and top for the badge's box in a window of the given size. */
export function certificationPanelPosition(badge: { left: number; top: number; bottom: number }, win: { width: number; height: number }) {
  const left = Math.min(Math.max(12, badge.left), Math.max(12, win.width - panelWidth - 12));
  const top = badge.bottom + 8 + panelHeight <= win.height - 12 ? badge.bottom + 8 : Math.max(12, badge.top - panelHeight - 8);
  return { left, top };
}

const fallbackLabel = (label: string | undefined) => label || '所选中转';

/** The node fields an upload or status answer writes. */
export function answerPatch(
  answer: TrustedAssetResult,
  ctx: { queriedId?: string; route: CertificationRouteState; model: string; strategy: string; kind: 'upload' | 'query' },
): Record<string, unknown> {
  const label = fallbackLabel(ctx.route.routeLabel);
  const status = readString(answer.status) || 'failed';
  const message =
    status === 'ready'
      ? undefined
      : readString(answer.message) || (status === 'pending' ? (ctx.kind === 'upload' ? `已上传，${label}仍在处理；可点击刷新状态。` : `${label}仍在处理该素材。`) : `${label}素材处理失败。`);
  return {
    mediaCertificationStatus: status,
    mediaCertificationAssetId: bareAssetId(answer.assetId) || ctx.queriedId || undefined,
    mediaCertificationProvider: ctx.route.provider || ctx.route.routeLabel || '所选中转',
    mediaCertificationModel: ctx.model,
    mediaCertificationRouteId: readString(answer.routeId) || ctx.route.routeId || undefined,
    mediaCertificationModeration: ctx.strategy,
    mediaCertificationMessage: message,
  };
}

export const failedPatch = (message: string) => ({ mediaCertificationStatus: 'failed', mediaCertificationMessage: message });

export const unboundPatch = () => ({
  mediaCertificationStatus: 'unverified',
  mediaCertificationAssetId: undefined,
  mediaCertificationModel: undefined,
  mediaCertificationRouteId: undefined,
  mediaCertificationProvider: undefined,
  mediaCertificationModeration: undefined,
  mediaCertificationMessage: undefined,
});

export const shortIdMessage = 'Asset ID 不能为空，请粘贴所选中转返回的真实标识。';

/** The id "查询并绑定" queries, or null when fewer than 4 characters remain. */
export const bindableAssetId = (text: string) => {
  const id = bareAssetId(text);
  return id.length >= 4 ? id : null;
};

/** The picture a registration is asked for: the node's content and the visible stored layers drawn over it. */
export function certificationPictureKey(node: NodeRecordLike): string {
  const layers = readLayers(node.doodleLayers).filter((l) => l.visible && l.dataUrl).map((l) => l.dataUrl);
  return [readString(node.content).trim(), ...layers].join('\n');
}

const certificationLeaseId = (nodeId: string) => `trusted-asset:${nodeId}`;

/** One registration or status query per node at a time, however often its panel opens: the release, or null while one runs. */
export function beginCertification(nodeId: string): (() => void) | null {
  const id = certificationLeaseId(nodeId);
  return isTaskLeased(id) ? null : leaseTask(id);
}

export const isCertificationRunning = (nodeId: string) => isTaskLeased(certificationLeaseId(nodeId));

/**
 * What a late answer may write into the node as it is now: the patch when the node still
 * shows the picture it was asked for; otherwise only the end of its "pending" state,
 * so the old picture's asset id never lands on the new one.
 */
export function answerFor(now: NodeRecordLike | null | undefined, askedKey: string, patch: Record<string, unknown>): Record<string, unknown> | null {
  if (!now) return null;
  if (certificationPictureKey(now) === askedKey) return patch;
  if (readString(now.mediaCertificationStatus) !== 'pending') return null;
  return { ...certificationResetPatch(now, 'upload'), mediaCertificationMessage: pictureChangedMessage };
}
