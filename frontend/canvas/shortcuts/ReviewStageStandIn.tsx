// STAND-IN: the review stage of the node views' owner replaces this with its full view;
// it keeps these props, the marker and the keys it answers.
import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import type { CanvasNodeRecord } from '../graph/records';

export interface ReviewStageProps {
  isOpen: boolean;
  nodes: readonly CanvasNodeRecord[];
  projectId: string;
  onClose: () => void;
  onRateNode: (nodeId: string, rating: number | undefined) => void;
  onSetDiscarded: (nodeId: string, discarded: boolean) => void;
  resolveMedia?: (reference: string) => string | null;
}

export default function ReviewStage({ isOpen, nodes, onClose, onRateNode, onSetDiscarded, resolveMedia }: ReviewStageProps) {
  const [index, setIndex] = useState(0);
  const current = nodes[Math.min(index, nodes.length - 1)];
  useEffect(() => {
    if (!isOpen) return undefined;
    const onKey = (e: KeyboardEvent) => {
      const k = e.key.toLowerCase();
      if (e.key === 'Escape' || ((e.ctrlKey || e.metaKey) && k === 'b')) {
        e.preventDefault();
        onClose();
      } else if (e.key === 'ArrowRight') setIndex((i) => Math.min(i + 1, nodes.length - 1));
      else if (e.key === 'ArrowLeft') setIndex((i) => Math.max(i - 1, 0));
      else if (current && /^[0-5]$/.test(e.key)) onRateNode(current.id, e.key === '0' ? undefined : Number(e.key));
      else if (current && e.key === 'ArrowDown') onSetDiscarded(current.id, true);
      else if (current && e.key === 'ArrowUp') onSetDiscarded(current.id, false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [isOpen, nodes.length, current, onClose, onRateNode, onSetDiscarded]);
  if (!isOpen || typeof document === 'undefined') return null;
  const content = typeof current?.content === 'string' ? current.content : '';
  const src = current && current.type !== 'text' && content ? (resolveMedia?.(content) ?? content) : null;
  return createPortal(
    <div data-review-stage-root="true" data-testid="review-stage" className="fixed inset-0 flex flex-col bg-black/90 text-white" style={{ zIndex: 100050 }}>
      <div className="flex items-center justify-between p-4 text-sm">
        <span>
          {current?.name ?? ''} · {Math.min(index, nodes.length - 1) + 1}/{nodes.length}
          {current?.rating ? ` · ${current.rating}★` : ''}
          {current?.isDiscarded ? ' · 淘汰' : ''}
        </span>
        <button type="button" data-testid="review-stage-close" className="rounded px-3 py-1 hover:bg-white/10" onClick={onClose}>
          关闭
        </button>
      </div>
      <div className="flex min-h-0 flex-1 items-center justify-center p-6">
        {src ? <img className="max-h-full max-w-full object-contain" src={src} alt={current?.name ?? ''} /> : <div className="max-w-2xl whitespace-pre-wrap">{content}</div>}
      </div>
    </div>,
    document.body,
  );
}

// The lazy loader takes the view by its name.
export { ReviewStage };
