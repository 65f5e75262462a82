// The workspace module, loaded lazily by the main module: the workspace and what the app
// hands it (the node kinds, the product menu, the panels of its slots and the requests of
// the model settings' connection tests), registered before it renders.
import '../canvas/styles/utilities.css';
import CanvasApp from '../canvas/workspace/CanvasApp';
import { agentColumnPanel } from '../agent/AgentColumn';
import { storyboardPanel } from '../agent/DoodleModal/host/StoryboardPanel';
import { provideProductMenu } from '../core/productMenu';
import { registerWorkspacePanel } from '../core/workspaceApi';
import { provideConnectionRequests } from '../generation/models/modelSettings';
import { chatCompletion } from '../generation/requests/chat';
import { testVideoRelay } from '../generation/requests/video';
import { ProductMenu } from './productMenu/ProductMenu';
import { registerBuiltinNodeKinds } from '../nodes/kinds';

registerBuiltinNodeKinds();
provideProductMenu(ProductMenu);
registerWorkspacePanel(agentColumnPanel);
registerWorkspacePanel(storyboardPanel);
provideConnectionRequests({ chatCompletion, testVideoRelay });

export default CanvasApp;
