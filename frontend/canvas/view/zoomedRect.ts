// The canvas's name for the shell's zoom-aware rectangles.
export * from '../../shell/zoomedRect';
