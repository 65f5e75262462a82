// A value that changes more often than the workspace renders (a drag's offset, the view on
// screen), with listeners that draw only what follows it.
import { ListenerStore } from '../../core/listenerStore';

export class ValueStore<T> extends ListenerStore<T> {
  set(next: T) {
    if (next !== this.value) this.replace(next);
  }
}
