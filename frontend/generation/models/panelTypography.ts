// The panels' font sizes live with the shell (the settings drawer uses them too).
export { panelTypography } from '../../shell/panelTypography';
