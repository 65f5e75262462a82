// The bar's run of its node and the host of the node's follow-up music actions: both read
// the bar's latest view when they act, and write through the node's one set of writes.
import { useCallback, useRef, type MutableRefObject } from 'react';
import type { CanvasNodeRecord, NodeSizeDefaults } from '../../core/records';
import type { ModelConfig } from '../../generation/models/modelCatalog';
import type { NodeRecordLike } from '../api/fields';
import { runSunoAdvancedAction, type AudioActionHost } from '../run/audioActions';
import { aspectRatioPatch, type ImageSettings } from '../run/imageSettings';
import type { NodeRouteCapabilities } from '../run/modelChoice';
import { createRunGuard, nodeWritesOf, projectStillOpen, runNodeGeneration, type RunEntryMode } from '../run/runNode';
import type { VideoSettings } from '../video/videoSettings';
import type { PromptBarView } from './NodePromptBar';
import type { PromptEditorHandle } from './PromptEditor';

const str = (v: unknown) => (typeof v === 'string' ? v : '');

/** The node as the graph holds it now, else as the bar last drew it. */
const currentNodeOf = (latest: MutableRefObject<PromptBarView>, id: string): NodeRecordLike =>
  latest.current.api.getNodes().find((n) => n.id === id) ?? latest.current.node;

/** The host of the node's music actions, as the bar's latest view stands; an action's late result is not written into a project opened since. */
export function audioActionHostOf(latest: MutableRefObject<PromptBarView>, chosen: ModelConfig | null, isProjectOpen = projectStillOpen(latest.current.api)): AudioActionHost {
  const v = latest.current;
  return {
    node: () => currentNodeOf(latest, v.node.id),
    models: v.models,
    chosenModel: chosen,
    globalApiEndpoint: v.globalApiEndpoint,
    ...nodeWritesOf(() => latest.current.api, v.node.id, isProjectOpen),
  };
}

interface BarRunInputs {
  latest: MutableRefObject<PromptBarView>;
  editorRef: MutableRefObject<PromptEditorHandle | null>;
  chosen: ModelConfig | null;
  routeCapabilities: NodeRouteCapabilities;
  lang: string;
  t: (key: string) => string;
  image: ImageSettings | null;
  video: VideoSettings | null;
  frames: { firstFrameNodeId?: string; lastFrameNodeId?: string };
  nodeSizes: NodeSizeDefaults;
}

/** The node's run from its bar (and from its workbench through the bar), guarded against a second run. */
export function useBarRun({ latest, editorRef, chosen, routeCapabilities, lang, t, image, video, frames, nodeSizes }: BarRunInputs) {
  const guard = useRef(createRunGuard());
  return useCallback(
    (mode: RunEntryMode = 'default', currentImage = '') => {
      const v = latest.current;
      return guard.current.run(v.node.generationStatus, async () => {
        v.setIsGenerating(true);
        const isProjectOpen = projectStillOpen(v.api);
        const writes = nodeWritesOf(() => latest.current.api, v.node.id, isProjectOpen);
        try {
          await runNodeGeneration(
            {
              node: () => currentNodeOf(latest, v.node.id),
              nodes: () => latest.current.api.getNodes(),
              edges: () => latest.current.api.getEdges(),
              projectId: v.currentProjectId,
              models: v.models,
              chosenModel: chosen,
              selectedRouteId: routeCapabilities.routeId,
              globalApiEndpoint: v.globalApiEndpoint,
              lang,
              t,
              editor: editorRef.current,
              currentImageRef: str(v.node.content).trim() || v.media?.effectiveMediaSrc || '',
              imageSettings: image ?? undefined,
              videoSettings: video ?? undefined,
              routeCapabilities,
              runSunoAdvancedAction: (request) => runSunoAdvancedAction(audioActionHostOf(latest, chosen, isProjectOpen), request),
              firstFrameNodeId: frames.firstFrameNodeId,
              lastFrameNodeId: frames.lastFrameNodeId,
              getRuntimePreviewUrl: v.api.getRuntimePreviewUrl,
              ...writes,
              toast: v.api.showToast,
              applyAspectRatio: (ratio, busyImage) => {
                const patch = aspectRatioPatch(currentNodeOf(latest, v.node.id), ratio, nodeSizes, busyImage);
                if (patch) writes.update(patch as Partial<CanvasNodeRecord>);
              },
            },
            mode,
            currentImage,
          );
        } finally {
          latest.current.setIsGenerating(false);
        }
      });
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- re-created when an input of the request changes, not on each edit of the node; the rest is read through latest
    [chosen, routeCapabilities, lang, t, image?.aspectRatio, image?.resolution, image?.quality, frames.firstFrameNodeId, frames.lastFrameNodeId, video?.mode, video?.aspectRatio, video?.generateAudio, video?.moderation],
  );
}
