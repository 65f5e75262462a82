// The panel slots: panels registered with `registerWorkspacePanel` (agent column, review
// stage, storyboard …) mount here, so adding one needs no change to the workspace.
// A panel beside the canvas moves and hides the account bar through the
// `--mivo-account-bar-*` properties itself, as the agent column does (chrome/agentColumn).
import { useEffect, useState } from 'react';
import { onWorkspacePanelsChanged, workspacePanels, type WorkspaceApi, type WorkspacePanel } from '../../core/workspaceApi';

export function WorkspacePanelSlots({ api, area }: { api: WorkspaceApi; area: WorkspacePanel['area'] }) {
  const [panels, setPanels] = useState(() => workspacePanels(area));
  useEffect(() => {
    setPanels(workspacePanels(area));
    return onWorkspacePanelsChanged(() => setPanels(workspacePanels(area)));
  }, [area]);
  return (
    <>
      {panels.map(({ id, Component }) => (
        <Component key={id} api={api} />
      ))}
    </>
  );
}
