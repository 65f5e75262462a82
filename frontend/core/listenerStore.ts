// A value with listeners: `get` answers it, `subscribe` adds a listener and answers its
// removal. A subclass decides what counts as a change and hands the new value to `replace`.
export class ListenerStore<T> {
  private readonly listeners = new Set<() => void>();

  constructor(protected value: T) {}

  readonly get = (): T => this.value;
  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  /** Keeps `next` and calls every listener, those added during the calls aside. */
  protected replace(next: T) {
    this.value = next;
    for (const l of [...this.listeners]) l();
  }
}
