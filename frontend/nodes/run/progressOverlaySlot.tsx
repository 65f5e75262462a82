// Mounts the progress overlay last in every node's content area, with the node's
// recovery watchers behind it (the attention card's button resumes the task).
import { useMemo } from 'react';
import { requestModelIdOf } from '../../generation/models/modelCatalog';
import type { NodeFrameView } from '../frame/slots';
import { NodeProgressOverlay } from './progressOverlay';
import { nodeWritesOf } from './runNode';
import type { RecoveryHost } from './taskRecovery';
import { useTaskRecovery } from './useTaskRecovery';

export function ProgressOverlaySlot(view: NodeFrameView) {
  const { node, api, models } = view;
  const status = node.generationStatus;
  const isBusy = view.isGenerating || status === 'pending' || status === 'processing';
  const storedModel = typeof node.generationModelId === 'string' ? node.generationModelId : '';
  const chosenModel = useMemo(() => models.find((m) => m.id === storedModel || requestModelIdOf(m) === storedModel) ?? null, [models, storedModel]);
  const host: RecoveryHost = {
    node: () => api.getNodes().find((n) => n.id === node.id) ?? node,
    models,
    chosenModel,
    globalApiEndpoint: view.globalApiEndpoint,
    ...nodeWritesOf(() => api, node.id),
  };
  const hasIncomingAudio = view.neighbours.incoming.some((l) => l.node.type === 'audio');
  const { resume } = useTaskRecovery({ node, isGenerating: view.isGenerating, hasIncomingAudio, host });
  return <NodeProgressOverlay node={node} isBusy={isBusy} nodeWidth={view.sizeConfig.nodeWidth} isLight={view.isLight} onResumeAttention={resume} />;
}
