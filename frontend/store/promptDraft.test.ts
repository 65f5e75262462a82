import { beforeEach, describe, expect, it } from 'vitest';
import { keepPromptDraft, withPromptDraft } from './promptDraft';
import { markRecoveryWritten } from './saveClock';

const fields = (text: string) => ({ promptSegments: [{ type: 'text', text }], promptText: text, promptReferenceNodeIds: [] });
const snapshot = () => ({ nodes: [{ id: 'a', type: 'image', promptText: 'old' }, { id: 'b', type: 'video' }], edges: [] });

describe('the prompt draft at start-up', () => {
  beforeEach(() => {
    localStorage.clear();
    sessionStorage.clear();
  });

  it('puts a prompt typed after the latest recovery copy into its node, leaving the rest as it was', () => {
    markRecoveryWritten('p1');
    keepPromptDraft('p1', 'a', fields('typed'));
    const base = snapshot();
    const shown = withPromptDraft('p1', base);
    expect(shown.nodes[0]).toEqual({ id: 'a', type: 'image', ...fields('typed') });
    expect(shown.nodes[1]).toBe(base.nodes[1]);
    expect(shown.edges).toBe(base.edges);
  });

  const kept: [string, () => void][] = [
    ['a recovery copy written after it (it holds the prompt, or a later change)', () => {
      keepPromptDraft('p1', 'a', fields('typed'));
      markRecoveryWritten('p1');
    }],
    ["another project's draft", () => keepPromptDraft('p2', 'a', fields('typed'))],
    ["another account's draft", () => {
      keepPromptDraft('p1', 'a', fields('typed'));
      localStorage.setItem('mivo_ai_studio_cloud_account_id', 'u2');
    }],
    ['a draft whose node is gone', () => keepPromptDraft('p1', 'gone', fields('typed'))],
    ['no draft, or one not readable', () => sessionStorage.setItem('mivo_ai_studio_prompt_draft', '{"nodeId":')],
  ];
  it.each(kept)('shows the snapshot as it is with %s', (_, arrange) => {
    arrange();
    const base = snapshot();
    expect(withPromptDraft('p1', base)).toBe(base);
  });
});
