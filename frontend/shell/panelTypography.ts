// Fixed font sizes of the side panels, in CSS pixels (`actionIcon` is an icon size).
export const panelTypography = {
  leftSidebar: { headerText: 16, itemText: 14, metaText: 13 },
  settings: { headerText: 17, rowLabel: 13, inputText: 14, modelTitle: 15, modelMeta: 12 },
  copilot: { actionIcon: 18, title: 16, message: 14, body: 13, input: 13, chipText: 12 },
} as const;

