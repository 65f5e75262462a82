import { describe, expect, test } from 'vitest';
import { modelCatalog, type ProjectModelSelection } from '../../generation/models/modelCatalog';
import { chosenRequestModelId } from '../run/modelChoice';
import { audioMediaSource } from './AudioBody';

const only = (ids: string[]): ProjectModelSelection => ({ visibleModelIds: { music: ids } }) as unknown as ProjectModelSelection;
const chosen = (selection: ProjectModelSelection, stored = '') => () => chosenRequestModelId(modelCatalog, selection, 'audio', stored);
const taskId = 'a1b2c3d4e5f6';

describe('the played source of an audio node whose content is a bare music task id', () => {
  test.each([
    ['stored request model Suno', { generationRequestModelId: 'suno_music' }, only(['doubao-seed-audio-1.0']), ''],
    ['no stored model, the chosen model is Suno', {}, only(['suno-5.5']), ''],
    ['no stored model, the chosen model is not Suno', {}, only(['doubao-seed-audio-1.0']), taskId],
    ['a stored model that is not Suno wins over the chosen one', { generationModelId: 'doubao-seed-audio-1.0' }, only(['suno-5.5']), taskId],
  ])('%s', (_, fields, selection, expected) => {
    const node = { id: 'a', type: 'audio', content: taskId, ...fields };
    expect(audioMediaSource(node, chosen(selection, String((fields as { generationModelId?: string }).generationModelId ?? '')))).toBe(expected);
  });

  test('an address plays whatever the model, and the model is only asked for a task id', () => {
    let asked = 0;
    const ask = () => {
      asked += 1;
      return 'suno_music';
    };
    expect(audioMediaSource({ id: 'a', type: 'audio', content: 'assets/audio/song.mp3' }, ask)).toBe('assets/audio/song.mp3');
    expect(asked).toBe(0);
  });
});
