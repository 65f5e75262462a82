// Widths of the help and change-log dialogs.
export type HelpDialog = 'shortcuts' | 'changelog';

const bounds: Record<HelpDialog, [number, number]> = { shortcuts: [620, 860], changelog: [420, 760] };

export function helpDialogWidth(modalWidth: number | undefined, dialog: HelpDialog): number {
  const wanted = modalWidth || 456;
  const [min, max] = bounds[dialog];
  return Math.max(min, Math.min(max, wanted));
}
