// Test helpers: Node's Blob (structured-cloneable, as IndexedDB needs) in place of
// jsdom's, and a stand-in desktop bridge answered by a command table.
import { Blob as NodeBlob } from 'node:buffer';
import { setDesktopBuildForTests } from './build';

export function installNodeBlob(): void {
  (globalThis as { Blob: unknown }).Blob = NodeBlob;
  if (typeof window !== 'undefined') (window as unknown as { Blob: unknown }).Blob = NodeBlob;
}

export type CommandTable = Record<string, (args: Record<string, unknown>, options?: unknown) => unknown>;

/** Installs a bridge that answers from `commands`; `null` removes it (browser build). */
export function installTestBridge(commands: CommandTable | null): { calls: { cmd: string; args: unknown }[] } {
  const calls: { cmd: string; args: unknown }[] = [];
  if (!commands) {
    delete (window as { __MIVO_BRIDGE__?: unknown }).__MIVO_BRIDGE__;
    setDesktopBuildForTests(false);
    return { calls };
  }
  window.__MIVO_BRIDGE__ = {
    async invoke(cmd: string, args?: unknown, options?: unknown) {
      calls.push({ cmd, args });
      const handler = commands[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return handler((args ?? {}) as Record<string, unknown>, options);
    },
    onEvent() {},
  };
  setDesktopBuildForTests(true);
  return { calls };
}
