// The panel slots: panels registered with `registerWorkspacePanel` (agent column, review
// stage, storyboard …) mount here, so adding one needs no change to the workspace.
// Right-column panels show while the column is open; the workspace moves the account bar
// left of the open column and hides it there (`--mivo-account-bar-*`, chrome/agentColumn).
import { useEffect, useState } from 'react';
import { onWorkspacePanelsChanged, workspacePanels, type WorkspaceApi, type WorkspacePanel, type WorkspacePanelHost } from '../../core/workspaceApi';

export function WorkspacePanelSlots({ api, area, host }: { api: WorkspaceApi; area: WorkspacePanel['area']; host: WorkspacePanelHost }) {
  const [panels, setPanels] = useState(() => workspacePanels(area));
  useEffect(() => {
    setPanels(workspacePanels(area));
    return onWorkspacePanelsChanged(() => setPanels(workspacePanels(area)));
  }, [area]);
  return (
    <>
      {panels.map(({ id, Component }) => (
        <Component key={id} api={api} host={host} />
      ))}
    </>
  );
}
