// A record of named fields with subscriptions: the workspace and project stores keep their
// state in these, and a component reads one with `useRecord`, which renders it on a change.
import { useLayoutEffect, useState, type SetStateAction } from 'react';
import { ListenerStore } from './listenerStore';

export type Setter<T> = (action: SetStateAction<T>) => void;

export class RecordStore<T extends object> extends ListenerStore<T> {
  private readonly setters = new Map<keyof T, unknown>();

  /** Sets one field (a value or an update of the latest one); an equal value changes nothing. */
  set<K extends keyof T>(key: K, action: SetStateAction<T[K]>) {
    const prev = this.value[key];
    const next = typeof action === 'function' ? (action as (p: T[K]) => T[K])(prev) : action;
    if (Object.is(next, prev)) return;
    this.replace({ ...this.value, [key]: next });
  }
  /** The one setter of a field, stable for the store's life. */
  setter<K extends keyof T>(key: K): Setter<T[K]> {
    let s = this.setters.get(key) as Setter<T[K]> | undefined;
    if (!s) {
      s = (action) => this.set(key, action);
      this.setters.set(key, s);
    }
    return s;
  }
}

/**
 * The record's fields as of the last change. The change is handed to React from inside the
 * setter's call, so it renders with the same priority as a state update made there.
 */
export function useRecord<T extends object>(record: RecordStore<T>): T {
  const [value, setValue] = useState(record.get);
  useLayoutEffect(() => {
    const sync = () => setValue(record.get());
    sync();
    return record.subscribe(sync);
  }, [record]);
  return value;
}
