import { expect, test } from 'vitest';
import { findNodeTextArea } from './textArea';

test('ids with quotes, brackets and backslashes neither throw nor hit another node', () => {
  const root = document.createElement('div');
  const ids = ['plain', 'a"b', "c']d", 'e\\"f', 'g"]', ''];
  for (const id of ids) {
    const frame = document.createElement('div');
    frame.dataset.nodeId = id;
    const area = document.createElement('textarea');
    area.value = `text of ${id}`;
    frame.append(area);
    root.append(frame);
  }
  for (const id of ids) expect(findNodeTextArea(id, root)?.value).toBe(`text of ${id}`);
  expect(findNodeTextArea('a', root)).toBeNull();
  expect(findNodeTextArea('"]', root)).toBeNull();
});
