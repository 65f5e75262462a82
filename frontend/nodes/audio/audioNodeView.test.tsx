import { render } from '@testing-library/react';
import { describe, expect, test, vi } from 'vitest';
import { deriveSizes, settingDefaults } from '../../canvas/chrome/interfaceSettings';
import { modelCatalog, type ProjectModelSelection } from '../../generation/models/modelCatalog';
import { CanvasNodeMemo } from '../CanvasNodeMemo';
import { registerBuiltinNodeKinds } from '../kinds';
import { mockNodeApi, unselectedNodeProps } from '../testing/nodeViewProps';

registerBuiltinNodeKinds();

// The model the node view hands to the task-id check of the played source.
const asked = vi.hoisted(() => [] as string[]);
vi.mock('./AudioBody', async (orig) => {
  const real = await orig<typeof import('./AudioBody')>();
  return {
    ...real,
    audioMediaSource: (node: Parameters<typeof real.audioMediaSource>[0], chosen?: () => string) => {
      asked.push(chosen ? chosen() : '(none)');
      return real.audioMediaSource(node, chosen);
    },
  };
});

// A Suno task id in the content starts its recovery: the service never answers here.
vi.stubGlobal('fetch', () => new Promise(() => {}));

const api = mockNodeApi();
const only = (ids: string[]) => ({ visibleModelIds: { music: ids } }) as unknown as ProjectModelSelection;

describe("an audio node's view asks the task-id check with its chosen model", () => {
  test.each([
    ['only Suno offered', only(['suno-5.5']), {}, 'suno_music'],
    ['the first offered in catalog order', only(['suno-5.5', 'doubao-seed-audio-1.0']), {}, 'doubao-seed-audio-1.0'],
    ['the stored model among the offered', only(['doubao-seed-audio-1.0', 'suno-5.5']), { generationModelId: 'suno-5.5' }, 'suno_music'],
  ])('%s', (_name, selection, fields, expected) => {
    asked.length = 0;
    render(
      <CanvasNodeMemo
        node={{ id: 'a1', type: 'audio', x: 0, y: 0, content: 'a1b2c3d4e5f6', ...fields }}
        {...unselectedNodeProps}
        sizeConfig={deriveSizes(settingDefaults).sizeConfig}
        models={modelCatalog}
        projectModelPreferences={selection}
        api={api}
      />,
    );
    expect(asked.length).toBeGreaterThan(0);
    expect(new Set(asked)).toEqual(new Set([expected]));
  });
});
