// Loader of lazily loaded views: announces each dependency file once as a
// module preload, then runs the dynamic import.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import { chunkDependencyList, type LazyViewName } from './chunkDependencies';

export const preloadErrorEvent = 'mivo:preload-error';

const preloaded = new Set<string>();

function cspNonce(): string | null {
  const meta = document.querySelector<HTMLMetaElement>('meta[property="csp-nonce"]');
  if (!meta) return null;
  return meta.nonce || meta.getAttribute('nonce');
}

export function preloadChunk<T>(load: () => Promise<T>, dependencies: readonly string[] = []): Promise<T> {
  for (const dep of dependencies) {
    const href = `/${dep.replace(/^\/+/, '')}`;
    if (preloaded.has(href)) continue;
    preloaded.add(href);
    const already = [...document.querySelectorAll('link')].some((l) => l.getAttribute('href') === href);
    if (already) continue;
    const link = document.createElement('link');
    link.rel = 'modulepreload';
    link.setAttribute('as', 'script');
    link.crossOrigin = '';
    link.href = href;
    const nonce = cspNonce();
    if (nonce) link.setAttribute('nonce', nonce);
    document.head.appendChild(link);
  }
  return load().catch((error: unknown) => {
    const event = new Event(preloadErrorEvent, { cancelable: true }) as Event & { payload?: unknown };
    event.payload = error;
    if (window.dispatchEvent(event)) throw error;
    return new Promise<T>(() => undefined);
  });
}

/** A lazily loaded view: its module through `preloadChunk` with its dependency files, its export of that name. */
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- any view's props: `lazy` takes every component type
export function lazyView<K extends LazyViewName, M extends { [P in K]: ComponentType<any> }>(name: K, load: () => Promise<M>): LazyExoticComponent<M[K]> {
  return lazy(() => preloadChunk(load, chunkDependencyList[name] ?? []).then((m) => ({ default: m[name] })));
}
