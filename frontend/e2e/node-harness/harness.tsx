// Test page for node components: `?view=<name>` mounts one view (workbench parts, node kinds) with recording
// props. Every call lands in `window.__calls`; `window.__setProps` merges new props.
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import '../../shell/styles.css';
import '../../canvas/styles/utilities.css';
import { I18nProvider, loadTextTables } from '../../shell/i18n/I18nProvider';
import { registerBuiltinNodeKinds } from '../../nodes/kinds';
import type { HarnessView } from './recording';
import { nodeViews } from './nodeViews';
import { workbenchViews } from './workbenchViews';
import { promptBarViews } from './promptBarViews';
import { editorViews } from './editorViews';

const views: Record<string, HarnessView> = { ...workbenchViews, ...nodeViews, ...promptBarViews, ...editorViews };

function Host() {
  const params = new URLSearchParams(location.search);
  const name = params.get('view') ?? '';
  // Props too long for an address come from an init script as `window.__harnessProps`.
  const initial = (params.get('props') ? JSON.parse(params.get('props')!) : (window as { __harnessProps?: Record<string, unknown> }).__harnessProps ?? {}) as Record<string, unknown>;
  const [props, setState] = useState<Record<string, unknown>>(initial);
  window.__props = props;
  window.__setProps = (patch) => setState((p) => ({ ...p, ...patch }));
  useEffect(() => {
    window.__ready = true;
  }, []);
  const View = views[name];
  if (!View) return <div data-testid="harness-error">unknown view {name}</div>;
  return <View params={params} props={props} setProps={window.__setProps} />;
}

// As in the app, the kinds are registered and the text tables are in before the first view draws.
registerBuiltinNodeKinds();
void loadTextTables().then(() =>
  createRoot(document.getElementById('root')!).render(
    <I18nProvider>
      <Host />
    </I18nProvider>,
  ),
);
