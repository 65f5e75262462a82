// The media workbench of one image or video node: the full-window editor with pan and
// zoom, drawing layers, image edits, the trim bar, the chrome around the media, and the
// node's prompt, model and run. Its state lives in its store while the node is mounted;
// this component ties the managers to the node's lifecycle and lays out the views.
import { useEffect, useState } from 'react';
import { useI18n } from '../../shell/i18n/I18nProvider';
import { readString } from '../api/fields';
import type { NodeFrameView } from '../frame/slots';
import { createWorkbench } from './managers/workbench';
import { MediaWorkbenchOverlay } from './MediaWorkbenchOverlay';
import { useRecord, useSelected } from './store';
import { layerHasContent } from './strokes';
import { WorkbenchChrome, WorkbenchImageView, WorkbenchVideoView } from './WorkbenchChrome';

export function MediaWorkbench(frame: NodeFrameView) {
  const { node } = frame;
  const firstLayerName = useI18n().t('layer1');
  const [wb] = useState(() => createWorkbench({ frame, firstLayerName, overlay: { current: null }, image: { current: null } }));
  wb.inputs.frame = frame;
  wb.inputs.firstLayerName = firstLayerName;
  const { store } = wb;
  const isOpen = frame.mediaWorkbenchMode !== null;
  const shown = isOpen && !!frame.media?.effectiveMediaSrc;
  const isDrawMode = useSelected(store.tools, (t) => t.isDrawMode);
  const { activeLayerId, drawLayers } = useRecord(store.layers);
  const hasLiveStrokes = useSelected(store.strokes, (s) => s.strokes.length > 0);
  const isMediaEditMode = useSelected(store.chrome, (c) => c.isMediaEditMode);
  const hasLiveContent = node.type === 'image' && (drawLayers.some(layerHasContent) || hasLiveStrokes);

  // In this order: each reaction sees what the one before it set up.
  const { afterCaptureRef } = frame.stillFrames;
  useEffect(() => wb.trim.attachCapture(afterCaptureRef), [wb, afterCaptureRef]);
  useEffect(() => wb.layers.followDrawMode(isOpen), [wb, isDrawMode, activeLayerId, isOpen, node.doodleLayers]);
  useEffect(() => {
    if (isOpen && !isDrawMode) wb.layers.loadStored();
  }, [wb, isOpen, isDrawMode, node.doodleLayers]);
  useEffect(() => wb.session.openChanged(isOpen), [wb, isOpen]);
  useEffect(() => (shown ? wb.view.attachOverlay() : undefined), [wb, shown]);
  useEffect(() => wb.view.attachWindow(), [wb]);
  useEffect(() => wb.trim.forget(), [wb, node.content]);
  useEffect(() => wb.edits.publishLiveComposite(hasLiveContent), [wb, node.id, hasLiveContent]);

  const noteText = readString((node.noteData as { text?: unknown } | undefined)?.text).trim();
  return (
    <MediaWorkbenchOverlay isOpen={shown} overlayRef={wb.inputs.overlay} onKeyDownCapture={wb.session.onKeyDownCapture} onWheel={wb.view.onWheel}>
      {frame.mediaWorkbenchMode === 'video' ? <WorkbenchVideoView wb={wb} frame={frame} /> : <WorkbenchImageView wb={wb} frame={frame} />}
      {isMediaEditMode ? <WorkbenchChrome wb={wb} frame={frame} /> : null}
      {noteText ? <NoteCard text={noteText} onAdd={() => wb.session.addNote(noteText)} /> : null}
    </MediaWorkbenchOverlay>
  );
}

function NoteCard({ text, onAdd }: { text: string; onAdd: () => void }) {
  return (
    <div
      data-media-control=""
      data-testid="media-workbench-note"
      className="absolute left-4 top-4 flex flex-col gap-2 rounded-2xl border border-white/10 bg-[#2b2b30]/95 p-3 text-xs text-[#dedee5] shadow-xl"
      style={{ zIndex: 50, maxWidth: 280 }}
      onClick={(e) => e.stopPropagation()}
    >
      <div className="font-semibold">Note 备注</div>
      <div className="settings-scroll-area overflow-y-auto whitespace-pre-wrap" style={{ maxHeight: 112 }}>
        {text}
      </div>
      <button type="button" className="self-start rounded-lg bg-white/10 px-2 py-1 hover:bg-white/20" onClick={onAdd}>
        加入编辑提示词
      </button>
    </div>
  );
}
