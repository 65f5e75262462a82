// The toolbar's upload button with its hidden file picker: one file, the node type's
// accept list; a failure is logged and shown as a toast; the picker is emptied after
// every pick so the same file can be picked again.
import { Upload } from 'lucide-react';
import { useRef } from 'react';
import { registeredNodeKind } from '../../core/nodeKinds';
import { useI18n } from '../../shell/i18n/I18nProvider';
import { toolbarButtonClass } from '../frame/NodeHeader';
import type { NodeFrameView } from '../frame/slots';

/** The picker's accept list and the label's text key for a node type; a stored type (a drawing) has the row of any other type. */
export function nodeUploadAccept(type: string): string {
  return registeredNodeKind(type)?.capabilities.upload?.accept ?? '';
}
export function nodeUploadLabelKey(type: string): string {
  return registeredNodeKind(type)?.capabilities.upload?.labelKey ?? 'upload';
}

export function NodeUploadButton({ node, api, isLight, upload }: NodeFrameView) {
  const { t } = useI18n();
  const input = useRef<HTMLInputElement | null>(null);
  const label = t(nodeUploadLabelKey(node.type));
  return (
    <>
      <button
        type="button"
        aria-label={label}
        title={label}
        data-testid={`canvas-node-upload-${node.type}`}
        className={toolbarButtonClass(isLight)}
        onMouseDown={(e) => e.stopPropagation()}
        onClick={(e) => {
          e.preventDefault();
          e.stopPropagation();
          input.current?.click();
        }}
      >
        <Upload size={14} aria-hidden />
      </button>
      <input
        ref={input}
        type="file"
        hidden
        accept={nodeUploadAccept(node.type)}
        data-testid={`canvas-node-upload-input-${node.type}`}
        onClick={(e) => e.stopPropagation()}
        onChange={(e) => {
          const picker = e.currentTarget;
          const file = picker.files?.[0];
          if (!file) return;
          void upload
            .handleNodeUpload(file)
            .catch((error) => {
              console.error('Node upload failed:', error);
              api.showToast(upload.getNodeImportErrorMessage(error));
            })
            .finally(() => {
              picker.value = '';
            });
        }}
      />
    </>
  );
}
