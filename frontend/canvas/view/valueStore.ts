// A value that changes more often than the workspace renders (a drag's offset, the view on
// screen), with listeners that draw only what follows it.
export class ValueStore<T> {
  private readonly listeners = new Set<() => void>();

  constructor(private value: T) {}

  readonly get = () => this.value;
  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  set(next: T) {
    if (next === this.value) return;
    this.value = next;
    for (const l of [...this.listeners]) l();
  }
}
