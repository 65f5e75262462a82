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
