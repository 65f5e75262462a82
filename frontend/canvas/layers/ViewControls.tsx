// Zoom toolbar and minimap.
export { ZoomToolbar } from './ZoomToolbar';
export { Minimap } from './Minimap';
