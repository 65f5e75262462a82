import { afterEach, describe, expect, it } from 'vitest';
import { preloadChunk, preloadErrorEvent } from './preloadChunk';

const links = () => [...document.head.querySelectorAll('link[rel="modulepreload"]')].map((l) => l.getAttribute('href'));

afterEach(() => {
  document.head.replaceChildren();
});

describe('preloadChunk', () => {
  it('announces each dependency once per page, skips files the page already links, and loads the module', async () => {
    const shell = document.createElement('link');
    shell.rel = 'modulepreload';
    shell.setAttribute('href', '/assets/vendor-react-a.js');
    document.head.append(shell);
    const meta = document.createElement('meta');
    meta.setAttribute('property', 'csp-nonce');
    meta.setAttribute('nonce', 'n0nce');
    document.head.append(meta);

    const mod = await preloadChunk(async () => ({ ok: 1 }), ['assets/View-a.js', 'assets/vendor-react-a.js', '/assets/vendor-ui-a.js']);
    expect(mod).toEqual({ ok: 1 });
    expect(links()).toEqual(['/assets/vendor-react-a.js', '/assets/View-a.js', '/assets/vendor-ui-a.js']);
    const added = document.head.querySelector('link[href="/assets/View-a.js"]') as HTMLLinkElement;
    expect([added.getAttribute('as'), added.getAttribute('crossorigin'), added.getAttribute('nonce')]).toEqual(['script', '', 'n0nce']);

    // Another view sharing a file that was announced before: only its own file is new.
    await preloadChunk(async () => ({}), ['assets/Other-b.js', 'assets/vendor-ui-a.js']);
    expect(links().filter((h) => h === '/assets/vendor-ui-a.js')).toHaveLength(1);
    expect(links()).toContain('/assets/Other-b.js');
    await preloadChunk(async () => ({}), []);
  });

  it('reports a failed load as a cancelable window event carrying the error; uncancelled, the load fails with it', async () => {
    const failure = new Error('chunk missing');
    const seen: unknown[] = [];
    const listen = (e: Event) => seen.push((e as Event & { payload?: unknown }).payload);
    window.addEventListener(preloadErrorEvent, listen);
    await expect(preloadChunk(() => Promise.reject(failure), [])).rejects.toBe(failure);
    expect(seen).toEqual([failure]);

    const cancel = (e: Event) => e.preventDefault();
    window.addEventListener(preloadErrorEvent, cancel);
    let settled = false;
    void preloadChunk(() => Promise.reject(failure), []).then(() => (settled = true), () => (settled = true));
    await new Promise((r) => setTimeout(r, 20));
    expect(settled).toBe(false);
    window.removeEventListener(preloadErrorEvent, listen);
    window.removeEventListener(preloadErrorEvent, cancel);
  });
});
