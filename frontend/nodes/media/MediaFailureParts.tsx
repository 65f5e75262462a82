// Parts the media bodies share: the stable-preview retry button, the preparing line
// and the one toast that announces imported media that cannot be shown.
import { Loader2 } from 'lucide-react';
import type { NodeApi } from '../../core/nodeApi';
import type { NodeMediaState } from '../../core/nodeKinds';
import type { NodeRecordLike } from '../api/fields';
import { isGeneratedNode } from './mediaLabels';
import { retryDelaysMs } from './useRetryingMedia';

export function RetryPreviewButton({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" data-node-interaction className="rounded-md bg-white/10 px-2 py-0.5" onClick={onClick}>
      重试预览
    </button>
  );
}

export function PreparingLine({ text }: { text: string }) {
  return (
    <span className="flex items-center gap-1">
      <Loader2 size={14} className="animate-spin" aria-hidden />
      {text}
    </span>
  );
}

/**
 * A load error of the body's media: the retry runs; when no retry will follow, nothing
 * is being prepared and the media was imported (not generated), the toast says so.
 */
export function reportMediaError(media: NodeMediaState, kind: 'image' | 'video', node: NodeRecordLike, api: Pick<NodeApi, 'showToast'>, t: (key: string) => string) {
  media.schedulePreviewRetry(kind);
  const finalFailure = !media.shouldRetryPreview || media.mediaRetryAttempt >= retryDelaysMs.length;
  if (finalFailure && !media.isPreparingStableWebPreview && !isGeneratedNode(node)) {
    api.showToast(`${t('mediaImportPreviewUnavailable')}: ${t('mediaImportFileImported')}`);
  }
}
