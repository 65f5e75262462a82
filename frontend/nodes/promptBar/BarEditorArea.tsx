// The bar's middle: the request inspector when asked for, then the prompt editor (or, for
// a stems extraction, the line that says no prompt is needed).
import { RequestInspector } from '../run/RequestInspector';
import { keepPromptDraft } from '../../store/promptDraft';
import { promptFieldsPatch } from '../prompt/segments';
import { audioPlaceholder } from './audioBarParts';
import { PromptEditor } from './PromptEditor';
import type { BarModel } from './useBarModel';

export function BarEditorArea({ bar }: { bar: BarModel }) {
  const { node, nodeType, hasTransform, audio, previewText, editorRef, segments, promptReferences, fonts, layout, update, setHover, lang, t } = bar;
  const { isLight } = bar.view;
  const showInspector = bar.inspector.shown;
  const placeholder = nodeType === 'audio' ? audioPlaceholder(audio, hasTransform, lang, t) : t('promptPlaceholder');
  const stems = hasTransform && audio?.effectiveTransformAction === 'stems';
  return (
    <div className="px-3 pt-1.5">
      {showInspector && !hasTransform && nodeType !== 'text' ? <RequestInspector previewText={previewText} task={node.mediaTask as never} isLight={isLight} /> : null}
      {stems ? (
        <div data-testid="canvas-audio-stems-summary" className="flex min-h-[54px] items-center text-[11px] opacity-70">
          将从上游第{audio!.sourceTrackNumber}首歌曲提取人声轨，无需填写提示词。
        </div>
      ) : (
        <PromptEditor
          ref={editorRef}
          nodeId={node.id}
          segments={segments}
          references={promptReferences}
          isLight={isLight}
          fontSize={fonts.barFont}
          height={layout.promptTextAreaHeight}
          placeholder={placeholder}
          onChange={(segs) => {
            const fields = promptFieldsPatch(segs);
            update(fields);
            keepPromptDraft(bar.view.currentProjectId, node.id, fields);
          }}
          onReferenceHover={(r, rect) => setHover(r && rect ? { reference: { type: r.type, label: r.label, content: r.previewUrl, color: r.color }, rect: { left: rect.left, bottom: rect.bottom } } : null)}
        />
      )}
    </div>
  );
}
