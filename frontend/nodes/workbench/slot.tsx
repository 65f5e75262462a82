// Mounts the media workbench in every node frame's workbench slot.
import { registerNodeFrameSlot } from '../frame/slots';
import { MediaWorkbench } from './MediaWorkbench';

registerNodeFrameSlot('mediaWorkbench', MediaWorkbench);
