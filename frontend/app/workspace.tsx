// The workspace module, loaded lazily by the main module: the workspace and the panels it
// mounts in its slots.
import CanvasApp from '../canvas/CanvasApp';
import { agentColumnPanel } from '../agent/AgentColumn';
import { registerWorkspacePanel } from '../core/workspaceApi';

registerWorkspacePanel(agentColumnPanel);

export default CanvasApp;
