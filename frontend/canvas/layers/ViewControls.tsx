// Zoom toolbar and minimap.
export { ZoomToolbar } from '../chrome/ZoomToolbar';
export { Minimap } from '../chrome/Minimap';
