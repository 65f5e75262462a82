// Active storage of the desktop build (filled in below with the folder rules).
import { isDesktop } from '../shell/ipc';

export async function initFileStorage(): Promise<void> {
  if (!isDesktop()) return;
}
