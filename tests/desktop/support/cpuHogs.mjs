// CPU hogs beside the app: busy shell loops that end with the test's process however it ends.
import { spawn } from 'node:child_process';

/** Starts `count` busy loops; answers the function that ends them. */
export function cpuHogs(count = 8) {
  // Each loop watches its parent, so a test killed from outside leaves none behind.
  const hogs = Array.from({ length: count }, () => spawn('sh', ['-c', 'while kill -0 $PPID 2>/dev/null; do :; done'], { stdio: 'ignore' }));
  return () => {
    for (const h of hogs) if (h.exitCode === null && h.signalCode === null) h.kill('SIGKILL');
  };
}
