// The pixel sizes node views are drawn with, derived from the interface settings.
export interface SizeConfig {
  nodeWidth: number;
  nodeHeight: number;
  audioHeight: number;
  fontSize: number;
  promptBarWidth: number;
  promptBorderRadius: number;
  hitRadius: number;
  magneticBallSize: number;
  promptFontSize: number;
  nodeBorderRadius: number;
  promptBtnIconSize: number;
  promptBtnPadding: number;
  promptBtnFontSize: number;
  promptDropdownItemPadding: number;
}

/** The sizes a node view uses when the workspace passes none. */
export const defaultSizeConfig: Readonly<SizeConfig> = Object.freeze({
  nodeWidth: 320,
  nodeHeight: 180,
  audioHeight: 144,
  fontSize: 15,
  promptBarWidth: 560,
  promptBorderRadius: 28,
  hitRadius: 63,
  magneticBallSize: 21,
  promptFontSize: 13,
  nodeBorderRadius: 16,
  promptBtnIconSize: 15,
  promptBtnPadding: 6,
  promptBtnFontSize: 12,
  promptDropdownItemPadding: 12,
});
