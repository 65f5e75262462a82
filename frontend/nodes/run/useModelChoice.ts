// The node's chosen model (view state) and the route probe of video and music models.
import { useEffect, useMemo, useRef, useState } from 'react';
import type { ModelConfig, ProjectModelSelection } from '../../generation/models/modelCatalog';
import { fetchModelRoutes } from '../../generation/models/modelRoutes';
import type { ReferenceKind } from '../../generation/models/videoCapability';
import { chooseModel, moderationResetPatch, offeredModels, routeCapabilitiesOf, routeProbeFor, type NodeRouteCapabilities } from './modelChoice';

export interface ModelChoiceInput {
  nodeId: string;
  nodeType: string;
  generationModelId: string;
  videoModerationStrategy: unknown;
  models: readonly ModelConfig[];
  selection: ProjectModelSelection | null | undefined;
  upstreamKinds: readonly ReferenceKind[];
  onUpdateNode: (nodeId: string, patch: Record<string, unknown>) => void;
  /** The route directory; the account service's by default. */
  fetchRoutes?: typeof fetchModelRoutes;
}

interface ModelChoice {
  offered: ModelConfig[];
  chosen: ModelConfig | null;
  routeCapabilities: NodeRouteCapabilities;
}

const noCapabilities: NodeRouteCapabilities = Object.freeze({}) as NodeRouteCapabilities;

export function useModelChoice(input: ModelChoiceInput): ModelChoice {
  const { nodeId, nodeType, generationModelId, videoModerationStrategy, models, selection, upstreamKinds } = input;
  const kindsKey = upstreamKinds.join(',');
  // eslint-disable-next-line react-hooks/exhaustive-deps -- kindsKey stands for upstreamKinds, a new array of the same kinds on each render
  const offered = useMemo(() => offeredModels(models, selection, nodeType, generationModelId, upstreamKinds), [models, selection, nodeType, generationModelId, kindsKey]);
  const [chosen, setChosen] = useState<ModelConfig | null>(() => chooseModel(offered, generationModelId, null, nodeType));
  const next = chooseModel(offered, generationModelId, chosen, nodeType);
  if (next !== chosen) setChosen(next);

  const [caps, setCaps] = useState<{ key: string; value: NodeRouteCapabilities }>({ key: '', value: noCapabilities });
  const latest = useRef(input);
  latest.current = input;
  const chosenKey = next ? `${next.id}|${next.modelId ?? ''}|${next.customRelayEnabled ? 1 : 0}` : '';
  const probeKey = `${nodeId}|${nodeType}|${String(videoModerationStrategy ?? '')}|${chosenKey}`;

  useEffect(() => {
    const probe = routeProbeFor(nodeType, next);
    if (!probe) return;
    const controller = new AbortController();
    const fetchRoutes = latest.current.fetchRoutes ?? fetchModelRoutes;
    fetchRoutes(probe.productModelId, probe.endpointKind, controller.signal).then(
      (answer) => {
        if (controller.signal.aborted) return;
        const value = routeCapabilitiesOf(answer, probe.endpointKind);
        setCaps({ key: probeKey, value });
        if (probe.endpointKind === 'video') {
          const patch = moderationResetPatch(latest.current.videoModerationStrategy, value);
          if (patch) latest.current.onUpdateNode(nodeId, patch);
        }
      },
      () => undefined,
    );
    return () => controller.abort();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the probe key names every input of the question
  }, [probeKey]);

  return { offered, chosen: next, routeCapabilities: caps.key === probeKey ? caps.value : noCapabilities };
}
