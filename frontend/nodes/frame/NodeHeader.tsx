// The header above a node: the toolbar (upload, download, note) of a node selected alone
// and the name row with its rename field. It keeps its screen size at every zoom.
import { Download, StickyNote } from 'lucide-react';
import { createElement, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { namePatch } from '../api/fields';
import { frameSlotComponents, type NodeFrameView } from './slots';

interface NodeHeaderProps {
  view: NodeFrameView;
  displayName: string;
  /** Blank means the note button is disabled. */
  annotationSource: string;
  isRenaming: boolean;
  setIsRenaming: (renaming: boolean) => void;
}

const stop = (e: { stopPropagation(): void }) => e.stopPropagation();

/** The look of a 30 px toolbar button in the canvas theme. */
export const toolbarButtonClass = (isLight: boolean) =>
  `flex h-[30px] w-[30px] items-center justify-center rounded-full pointer-events-auto disabled:opacity-40 ${
    isLight ? 'bg-white text-neutral-700 shadow hover:bg-neutral-100' : 'bg-neutral-800 text-neutral-200 hover:bg-neutral-700'
  }`;

/** A 30 px toolbar button; its label names it, its title says why it is disabled. */
function ToolbarButton(p: { label: string; title: string; disabled?: boolean; testId: string; className: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-label={p.label}
      title={p.title}
      disabled={p.disabled}
      data-testid={p.testId}
      className={p.className}
      onClick={(e) => {
        e.stopPropagation();
        p.onClick();
      }}
    >
      {p.children}
    </button>
  );
}

export function NodeHeader({ view, displayName, annotationSource, isRenaming, setIsRenaming }: NodeHeaderProps) {
  const { node, api, scale, isLight, showToolbar } = view;
  const content = typeof node.content === 'string' ? node.content : '';
  const [renameText, setRenameText] = useState(displayName);
  const inputRef = useRef<HTMLInputElement | null>(null);
  // The name is cut with an ellipsis only when it is wider than the header: a clip that cuts
  // nothing draws the same and costs each frame of a pan a clip of its own.
  const nameRef = useRef<HTMLButtonElement | null>(null);
  const [nameCut, setNameCut] = useState(false);
  useLayoutEffect(() => {
    const el = nameRef.current;
    if (el) setNameCut(el.scrollWidth > el.clientWidth);
  }, [displayName, scale, view.width, isRenaming, content]);
  // Ends with the first of Enter, Escape and leaving the field (a removed field may still report a blur).
  const renamingRef = useRef(false);
  renamingRef.current = isRenaming;
  // The rename text follows the display name while not renaming.
  useEffect(() => {
    if (!isRenaming) setRenameText(displayName);
  }, [displayName, isRenaming]);
  useEffect(() => {
    if (isRenaming) inputRef.current?.focus();
  }, [isRenaming]);

  if (!content.trim() && !showToolbar) return null;
  const commit = () => {
    if (!renamingRef.current) return;
    renamingRef.current = false;
    setIsRenaming(false);
    api.onUpdateNode(node.id, namePatch(renameText));
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    e.stopPropagation();
    if (e.key === 'Enter') {
      e.preventDefault();
      commit();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      renamingRef.current = false;
      setRenameText(displayName);
      setIsRenaming(false);
    }
  };
  const canAnnotate = annotationSource.trim() !== '';
  const button = toolbarButtonClass(isLight);
  return (
    <div
      data-testid="canvas-node-header"
      className="pointer-events-none absolute left-0 flex flex-col"
      style={{ bottom: '100%', width: `${scale * 100}%`, transform: `scale(${1 / scale})`, transformOrigin: 'bottom left', zIndex: 30 }}
    >
      {showToolbar ? (
        <div className="mb-1 flex items-center justify-center gap-2" onMouseDown={stop}>
          {frameSlotComponents('toolbarUpload').map((Slot, i) => createElement(Slot, { key: i, ...view }))}
          <ToolbarButton
            label="下载当前素材"
            title={content ? '下载当前素材' : '当前没有可下载的素材'}
            disabled={!content}
            testId={`canvas-node-download-${node.type}`}
            className={button}
            onClick={() => api.onDownloadNode?.(node, content)}
          >
            <Download size={14} aria-hidden />
          </ToolbarButton>
          <ToolbarButton
            label="打开节点 Note"
            title={canAnnotate ? '打开节点 Note' : '当前节点没有可标注内容'}
            disabled={!canAnnotate}
            testId={`canvas-node-note-${node.type}`}
            className={button}
            onClick={() => api.onOpenNote?.(node.id)}
          >
            <StickyNote size={14} aria-hidden />
          </ToolbarButton>
        </div>
      ) : null}
      {content.trim() ? (
        <div className="flex h-[14px] items-center text-[9px] leading-none" style={{ color: isLight ? '#555' : '#aaa' }}>
          {isRenaming ? (
            <input
              ref={inputRef}
              aria-label="节点名称"
              className={`pointer-events-auto h-[14px] min-w-0 max-w-full rounded px-1 text-[9px] outline-none ${isLight ? 'bg-white text-neutral-800' : 'bg-neutral-800 text-neutral-100'}`}
              value={renameText}
              onChange={(e) => setRenameText(e.target.value)}
              onKeyDown={onKeyDown}
              onKeyUp={stop}
              onMouseDown={stop}
              onClick={stop}
              onBlur={commit}
            />
          ) : (
            <button
              ref={nameRef}
              type="button"
              title="点击修改节点名称"
              data-testid="canvas-node-name"
              className={`pointer-events-auto max-w-full whitespace-nowrap text-left ${nameCut ? 'truncate' : ''}`}
              onMouseDown={stop}
              onClick={(e) => {
                e.stopPropagation();
                setRenameText(displayName);
                renamingRef.current = true;
                setIsRenaming(true);
              }}
            >
              {displayName}
            </button>
          )}
        </div>
      ) : null}
    </div>
  );
}
