// Recording props for the node test page.
import type { ReactElement } from 'react';

export interface HarnessCall {
  name: string;
  args: unknown[];
  at: number;
}

declare global {
  interface Window {
    __calls: HarnessCall[];
    __props: Record<string, unknown>;
    __setProps: (patch: Record<string, unknown>) => void;
    __ready?: boolean;
  }
}

window.__calls = [];

/** A recording callback: stores its arguments, then runs `then` (the host's own reaction). */
export function recorder(name: string, then?: (...args: unknown[]) => unknown) {
  return (...args: unknown[]) => {
    window.__calls.push({ name, args, at: performance.now() });
    return then?.(...args);
  };
}

export type HarnessView = (props: { params: URLSearchParams; props: Record<string, unknown>; setProps: (patch: Record<string, unknown>) => void }) => ReactElement;

