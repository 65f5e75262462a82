// The prompt bar's view on the node test page: one browser and page server per test
// file, a graph opened per test, and readers of what the page recorded.
import { after, before } from 'node:test';
import { calls, useHarnessPage } from './harnessPage.mjs';
import { accountService } from './accountService.mjs';

export const pixel = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
export const node = (id, type, extra = {}) => ({ id, type, x: 400, y: 150, ...extra });
export const edge = (source, target = 'T') => ({ id: `${source}-${target}`, source, sourceHandle: 'right', target, targetHandle: 'left' });
export const stored = (page, id = 'T') => page.evaluate((n) => window.__graph().nodes.find((x) => x.id === n), id);
export { calls };

/** Registers the file's setup; answers `open(props, viewport, prepare)` for the tests
 * (`prepare(context)` runs before the page opens, e.g. to answer requests). */
export function usePromptBarPage() {
  const openView = useHarnessPage();
  return async function open(props, viewport = { width: 1100, height: 800 }, prepare = null) {
    const app = await openView('promptBar', props, {
      viewport,
      prepare: async (context) => {
        await prepare?.(context);
        await context.addInitScript(() => {
          window.__alerts = 0;
          window.alert = () => {
            window.__alerts += 1;
          };
        });
      },
    });
    await app.page.getByTestId('canvas-node-prompt-bar').first().waitFor();
    return { ...app, editor: app.page.getByTestId('canvas-node-prompt-input') };
  };
}

/** A fresh account on the shared account service for the test file: `state.service`,
 * `state.user`; only its own faults are cleared at the end. `signedIn(watch)` is a
 * `prepare` for `open` that stores the account's token and shows `watch` every request. */
export function useServiceAccount() {
  const state = { service: null, user: null };
  before(async () => {
    state.service = await accountService();
    state.user = await state.service.register();
  });
  after(async () => {
    // Never an empty subject: that would clear every file's faults on the shared service.
    if (state.user) await state.service.clear({ token: state.user.token }).catch(() => undefined);
    await state.service?.stop();
  });
  state.signedIn = (watch) => async (context) => {
    await context.addInitScript((t) => localStorage.setItem('mivo_ai_studio_cloud_token', t), state.user.token);
    if (watch) context.on('request', watch);
  };
  return state;
}
