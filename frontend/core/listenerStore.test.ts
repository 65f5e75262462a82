import { describe, expect, it } from 'vitest';
import { ListenerStore } from './listenerStore';

class Counter extends ListenerStore<number> {
  bump() {
    this.replace(this.value + 1);
  }
}

describe('listener store', () => {
  it('calls the listeners present when the change began, each once, and none after their removal', () => {
    const store = new Counter(0);
    const heard: string[] = [];
    const late = () => heard.push(`late ${store.get()}`);
    const stopFirst = store.subscribe(() => {
      heard.push(`first ${store.get()}`);
      store.subscribe(late);
    });
    store.subscribe(() => {
      heard.push(`second ${store.get()}`);
      stopFirst();
    });
    store.bump();
    expect(heard).toEqual(['first 1', 'second 1']);
    store.bump();
    expect(heard.slice(2)).toEqual(['second 2', 'late 2']);
  });
});
