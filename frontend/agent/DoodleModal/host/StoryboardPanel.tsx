// The storyboard board as a workspace panel: while the workspace hosts a board for a drawing
// node, the board (loaded on first use) is mounted for it, its media read in first. Nothing
// shows while either loads.
import { Suspense, useEffect, useState, type DragEvent } from 'react';
import type { HistoryItem } from '../../../core/records';
import type { ModelConfig } from '../../../generation/models/modelCatalog';
import type { KeptBoardImage } from '../frame/scope';
import type { StoryboardHosting, WorkspaceApi, WorkspacePanel, WorkspacePanelHost } from '../../../core/workspaceApi';
import { logWarn } from '../../../shell/appLog';
import { lazyView } from '../../../shell/preloadChunk';
import { pictureReader, resolveStoryboardMedia, storyboardNeedsReading, type ReadPicture } from './resolveMedia';

const DoodleModal = lazyView('DoodleModal', () => import('../DoodleModal'));

interface Opening {
  doodleData: unknown;
  content: string | undefined;
}

/** The node's document and picture as the board opens them: as stored, or with their media read in. */
export function useOpeningMedia(doodleData: unknown, content: unknown, read: ReadPicture): Opening | null {
  const text = typeof content === 'string' ? content : undefined;
  const direct = !storyboardNeedsReading(doodleData, content);
  const [resolved, setResolved] = useState<{ source: [unknown, unknown]; value: Opening } | null>(null);
  useEffect(() => {
    if (direct) return undefined;
    let current = true;
    void resolveStoryboardMedia(doodleData, content, read).then((r) => {
      if (!current) return;
      if (r.unreadable.length) logWarn('general', 'Storyboard media could not be read', { count: r.unreadable.length });
      setResolved({ source: [doodleData, content], value: { doodleData: r.doodleData, content: r.content } });
    });
    return () => {
      current = false;
    };
    // `read` is bound to the project, which closes the board when it changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [direct, doodleData, content]);
  if (direct) return { doodleData, content: text };
  // Until the latest values are read in, the board keeps what it opened with.
  return resolved?.value ?? null;
}

// Drops over the board never reach the workspace's window-wide drop import, and a file let
// go anywhere on the board never makes the page navigate to it.
const keepDrop = (e: DragEvent) => {
  e.preventDefault();
  e.stopPropagation();
};

/** A board picture with no board left: into the history and the asset library of the project it was made in. */
export function keepBoardImage(api: WorkspaceApi, projectId: string, image: KeptBoardImage) {
  if (api.getProjectId() !== projectId) {
    logWarn('general', 'Board image finished after its project was closed', { url: image.url });
    return;
  }
  const now = Date.now();
  const entry: HistoryItem = {
    id: String(now),
    type: 'image',
    content: image.url,
    nodeName: image.name,
    ...(image.prompt ? { promptText: image.prompt } : {}),
    modelId: image.modelId,
    requestModelId: image.requestModelId,
    modelName: image.modelName,
    timestamp: now,
  };
  api.updateHistory((prev) => [entry, ...prev]);
  api.addAsset({ type: 'image', data: image.url, name: image.name, ...(image.prompt ? { prompt: image.prompt } : {}) });
}

function HostedBoard({ board, api }: { board: StoryboardHosting; api: WorkspaceApi }) {
  const [read] = useState(() => pictureReader(board.projectId));
  const opening = useOpeningMedia(board.node.doodleData, board.node.content, read);
  if (!opening) return null;
  return (
    <div onDragOver={keepDrop} onDragEnter={keepDrop} onDrop={keepDrop}>
      <Suspense fallback={null}>
        <DoodleModal
          isOpen
          canvasTheme={board.canvasTheme}
          initialContent={opening.content ?? ''}
          initialDoodleData={opening.doodleData}
          models={board.models as readonly ModelConfig[]}
          globalApiEndpoint={board.globalApiEndpoint}
          showToast={api.toast}
          onKeepGeneratedImage={(image) => keepBoardImage(api, board.projectId, image)}
          onSave={board.onSave}
          onClose={board.onClose}
          onExportToCanvas={() => undefined}
        />
      </Suspense>
    </div>
  );
}

export function StoryboardPanel({ api, host }: { api: WorkspaceApi; host: WorkspacePanelHost }) {
  const board = host.storyboard;
  if (!board) return null;
  return <HostedBoard key={`${board.projectId}/${board.node.id}`} board={board} api={api} />;
}

export const storyboardPanel: WorkspacePanel = { id: 'storyboard', area: 'overlay', order: 10, Component: StoryboardPanel };
