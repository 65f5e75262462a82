// One account-scoped record in local storage, held as React state. The record is
// written under the key it was read from, so a record read for one account never
// lands under another account's key; a write of another tab under that key is taken.
import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import { accountScopeChangedEvent, readScopedItem, scopedStorageKey } from './storageKeys';

interface Held<T> {
  key: string;
  value: T;
  /** Whether the value should be written to `key`. */
  write: boolean;
  /** The value comes from a change (not a read). */
  changed?: boolean;
}

export interface ScopedRecordOptions {
  /** Write the value back at once after each read (drops what the parser refused). */
  writeOnLoad?: boolean;
  /** Told when the storage refuses to write a change (full or unavailable); the record stays in memory. */
  onWriteRefused?: () => void;
}

function writeKey(key: string, text: string): boolean {
  try {
    localStorage.setItem(key, text);
    return true;
  } catch {
    return false;
  }
}

/**
 * Reads `name` under the scope in force with `parse` (given the stored text or null),
 * again whenever the account scope changes, and writes the whole record as JSON after
 * every change.
 */
export function useScopedRecord<T>(
  name: string,
  parse: (raw: string | null) => T,
  options: ScopedRecordOptions = {},
): [T, Dispatch<SetStateAction<T>>] {
  const writeOnLoad = !!options.writeOnLoad;
  // A later read (scope change) parses with the parser of the latest render.
  const parseRef = useRef(parse);
  parseRef.current = parse;
  const refusedRef = useRef(options.onWriteRefused);
  refusedRef.current = options.onWriteRefused;
  const load = useCallback((): Held<T> => {
    const raw = readScopedItem(name);
    return { key: scopedStorageKey(name), value: parseRef.current(raw), write: writeOnLoad };
  }, [name, writeOnLoad]);
  const [held, setHeld] = useState<Held<T>>(load);

  useEffect(() => {
    const reload = () => setHeld(load());
    // Another tab of the same account wrote the record: take it, without writing it back.
    const follow = (event: StorageEvent) => {
      if (event.storageArea !== localStorage || event.newValue === null) return;
      setHeld((prev) => (event.key === prev.key ? { key: prev.key, value: parseRef.current(event.newValue), write: false } : prev));
    };
    window.addEventListener(accountScopeChangedEvent, reload);
    window.addEventListener('storage', follow);
    return () => {
      window.removeEventListener(accountScopeChangedEvent, reload);
      window.removeEventListener('storage', follow);
    };
  }, [load]);

  useEffect(() => {
    if (held.write && !writeKey(held.key, JSON.stringify(held.value)) && held.changed) refusedRef.current?.();
  }, [held]);

  const setValue = useCallback<Dispatch<SetStateAction<T>>>((update) => {
    setHeld((prev) => {
      const value = typeof update === 'function' ? (update as (v: T) => T)(prev.value) : update;
      return value === prev.value ? prev : { key: prev.key, value, write: true, changed: true };
    });
  }, []);

  return [held.value, setValue];
}
