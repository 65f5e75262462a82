// The audio node's workbench as the prompt bar hosts it: loaded on first use (nothing
// shows while it loads), its props filled from the node, its model and route, and its
// handlers bound to the node's callbacks.
import { Suspense, type MutableRefObject } from 'react';
import type { ModelConfig } from '../../generation/models/modelCatalog';
import { lazyView } from '../../shell/preloadChunk';
import { audioWorkbenchHandlers, audioWorkbenchProps } from '../run/audioActions';
import type { NodeRouteCapabilities } from '../run/modelChoice';
import { audioActionHostOf } from './barRun';
import type { PromptBarView } from './NodePromptBar';
import type { PromptEditorHandle } from './PromptEditor';
import { promptFieldsPatch } from '../prompt/segments';

const AudioNodeWorkbenchView = lazyView('AudioNodeWorkbench', () => import('../../generation/audioWorkbench/AudioNodeWorkbench'));

interface AudioWorkbenchHostProps {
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
  const host = audioActionHostOf(latest, chosen);
  const update = host.update;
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
