// The audio node's workbench as the prompt bar hosts it: loaded on first use (nothing
// shows while it loads), its props filled from the node, its model and route, and its
// handlers bound to the node's callbacks.
import { Suspense, type MutableRefObject } from 'react';
import type { CanvasNodeRecord } from '../../core/records';
import type { ModelConfig } from '../../generation/models/modelCatalog';
import { lazyView } from '../../shell/preloadChunk';
import { audioWorkbenchHandlers, audioWorkbenchProps, type AudioActionHost } from '../run/audioActions';
import type { NodeRouteCapabilities } from '../run/modelChoice';
import { projectStillOpen } from '../run/runNode';
import type { PromptBarView } from './NodePromptBar';
import type { PromptEditorHandle } from './PromptEditor';
import { promptFieldsPatch } from '../prompt/segments';

const AudioNodeWorkbenchView = lazyView('AudioNodeWorkbench', () => import('../../generation/audioWorkbench/AudioNodeWorkbench'));

export interface AudioWorkbenchHostProps {
  /** The bar's latest view (read when a handler runs). */
  latest: MutableRefObject<PromptBarView>;
  editor: MutableRefObject<PromptEditorHandle | null>;
  chosen: ModelConfig | null;
  routeCapabilities: NodeRouteCapabilities;
  requestPreview: string;
  onClose: () => void;
}

export function AudioWorkbenchHost({ latest, editor, chosen, routeCapabilities, requestPreview, onClose }: AudioWorkbenchHostProps) {
  const view = latest.current;
  const { node } = view;
  const update = (patch: Partial<CanvasNodeRecord>) => latest.current.api.onUpdateNode(node.id, patch);
  const api = view.api;
  // An action's late result is not written into a project opened since.
  const isProjectOpen = projectStillOpen(api);
  const host: AudioActionHost = {
    node: () => latest.current.api.getNodes().find((n) => n.id === node.id) ?? latest.current.node,
    models: view.models,
    chosenModel: chosen,
    globalApiEndpoint: view.globalApiEndpoint,
    update: (patch) => update(patch as Partial<CanvasNodeRecord>),
    setContent: (text) => latest.current.api.onContentChange(node.id, text),
    addHistory: api.onHistoryAdd,
    addAsset: api.onAssetAdd,
    credits: api.reserveCredits && api.settleCredits && api.refundCredits ? { reserveCredits: api.reserveCredits, settleCredits: api.settleCredits, refundCredits: api.refundCredits } : undefined,
    isProjectOpen,
  };
  const data = audioWorkbenchProps({ node, models: view.models, chosenModel: chosen, routeCapabilities });
  const promptText = editor.current?.getPlainText() ?? (typeof node.promptText === 'string' ? node.promptText : '');
  return (
    <Suspense fallback={null}>
      <AudioNodeWorkbenchView
        {...data}
        open
        onClose={onClose}
        isLight={view.canvasTheme === 'light'}
        node={node}
        promptText={promptText}
        requestPreview={requestPreview}
        onSelectTextAssistantModel={(id) => update({ audioAssistantModelId: id })}
        onUpdateNode={update}
        onApplyPrompt={(text) => {
          // The editor is gone while the bar is hidden; the record takes the text then.
          if (editor.current) editor.current.replaceWithText(text);
          else update(promptFieldsPatch(text ? [{ type: 'text', text }] : []));
        }}
        {...audioWorkbenchHandlers(host)}
      />
    </Suspense>
  );
}
