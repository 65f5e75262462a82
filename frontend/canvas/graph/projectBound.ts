// Inserts whose builder waits (an import, a trim, a file write) make their media for the
// project open when they started. A result that arrives after the user opened another
// project must not land there: its "assets/…" paths name files of the first project.

class ProjectChangedError extends Error {
  constructor(label: string) {
    super(`${label}: the open project changed before the insert was ready`);
    this.name = 'ProjectChangedError';
  }
}

/** Raises when the open project is no longer the one the work began in. */
export function assertSameProject(startedIn: string, current: () => string, label: string): void {
  if (current() !== startedIn) throw new ProjectChangedError(label);
}
