// Which build runs: the desktop shell's bridge present when this module loads.
import { isDesktop } from '../../shell/ipc';

let desktopBuild = isDesktop();

export function isDesktopBuild(): boolean {
  return desktopBuild;
}

/** Tests only: run the media code as the given build. */
export function setDesktopBuildForTests(value: boolean): void {
  desktopBuild = value;
}
