import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { modelCatalog, type ModelConfig, type ProjectModelSelection } from '../../generation/models/modelCatalog';
import { normalizeRouteCapabilities, type ModelRoutesAnswer } from '../../generation/models/modelRoutes';
import { chooseModel, modelDisplayName, modelLabel, modelMenuWidth, moderationResetPatch, offeredModels, routeCapabilitiesOf } from './modelChoice';
import { useModelChoice, type ModelChoiceInput } from './useModelChoice';

const selection = (visible: ProjectModelSelection['visibleModelIds']): ProjectModelSelection => ({ customized: true, revision: 'r', visibleModelIds: visible });
const ids = (list: readonly ModelConfig[]) => list.map((m) => m.id);

describe('offered models', () => {
  it.each([
    ['a hidden but stored image model stays offered', 'image', 'mj-v7', { image: ['gpt-image-2'] }, [], ['gpt-image-2', 'mj-v7']],
    ['a stored request model id counts as the model', 'image', 'gemini-2.5-flash-image', { image: [] }, [], ['nano-banana']],
    ['three upstream videos filter the video models', 'video', '', { video: ['seedance-2.0'] }, ['video', 'video', 'video'], ['seedance-2.0']],
    ['none visible: every fitting model', 'video', '', { video: ['grok-1.5-video'] }, ['video', 'video', 'video'], ['seedance-2.0', 'seedance-2.0-wide', 'seedance-2.0-fast', 'seedance-2.0-fast-wide', 'seedance-2.0-mini', 'hailuo-h3']],
    ['a video model shares visibility with the same video model', 'video', '', { video: ['doubao-seedance-2-0-fast-260128'] }, [], ['seedance-2.0-fast']],
    ['other types offer the chat models', '3d', '', {}, [], ids(modelCatalog.filter((m) => m.category === 'llm'))],
  ] as const)('%s', (_, type, stored, visible, kinds, expected) => {
    const got = ids(offeredModels(modelCatalog, selection(visible as ProjectModelSelection['visibleModelIds']), type, stored, kinds));
    expect(got).toEqual(expected);
  });

  it('the choice follows the stored model, keeps the current one, else takes the first', () => {
    const offered = offeredModels(modelCatalog, selection({ image: ['gpt-image-2', 'mj-v7'] }), 'image', '', []);
    expect(chooseModel(offered, 'mj-v7', null, 'image')?.id).toBe('mj-v7');
    expect(chooseModel(offered, '', offered[1], 'image')?.id).toBe('mj-v7');
    expect(chooseModel(offered, 'gone', null, 'image')?.id).toBe('gpt-image-2');
    expect(chooseModel([], 'x', offered[1], 'image')).toBe(offered[1]);
    const video = offeredModels(modelCatalog, selection({ video: ['seedance-2.0-fast'] }), 'video', '', []);
    expect(chooseModel(video, 'doubao-seedance-2-0-fast-260128', null, 'video')?.id).toBe('seedance-2.0-fast');
  });

  it('labels and sizes', () => {
    expect(modelLabel(true, { name: 'X' })).toBe('历史模型未记录');
    expect(modelLabel(false, null)).toBe('');
    expect(['Veo 3.1 Components', 'Qwen Max preview', 'Claude Thinking 32', 'GPT Image 2'].map(modelDisplayName)).toEqual(['Veo 3.1', 'Qwen Max', 'Claude', 'GPT Image 2']);
    expect(modelMenuWidth(['ab'], 12, 15)).toBe(190);
    expect(modelMenuWidth(['x'.repeat(40)], 12, 15)).toBe(260);
    expect(modelMenuWidth(['x'.repeat(20)], 12, 15)).toBe(Math.round(20 * 7.44 + 67));
  });
});

const answer = (capabilities: unknown, routeId = 'mivo-primary'): ModelRoutesAnswer => ({
  routes: [{ id: 'mivo-primary', capabilities: normalizeRouteCapabilities(capabilities) }, { id: 'mivo-backup' }],
  preference: { mode: 'default', routeId, source: 'default' },
});

describe('route capabilities', () => {
  it.each([
    ['music actions', 'sunoMusic', { advancedActions: ['Extend', ' STEMS', 'remix', 'extend'] }, { routeId: 'mivo-primary', sunoAdvancedActions: ['extend', 'stems'] }],
    ['video modes', 'video', { generateAudioModes: [true, 'x', false, true], defaultGenerateAudio: true, generationModerationStrategies: ['Skip', 'other'] }, { routeId: 'mivo-primary', modes: [true, false], defaultAudio: true, moderationStrategies: ['skip'] }],
    ['no sound', 'video', { generateAudio: false }, { routeId: 'mivo-primary', modes: [false], moderationStrategies: [] }],
    ['nothing said', 'video', {}, { routeId: 'mivo-primary', moderationStrategies: [] }],
  ] as const)('%s', (_, kind, caps, expected) => {
    expect(routeCapabilitiesOf(answer(caps), kind)).toEqual(expected);
  });

  it('no selected route gives nothing; "skip" resets only when the route lacks it', () => {
    expect(routeCapabilitiesOf(answer({}, 'other'), 'video')).toEqual({});
    expect(moderationResetPatch('skip', { moderationStrategies: ['default'] })).toEqual({ videoModerationStrategy: 'default' });
    expect(moderationResetPatch('skip', { moderationStrategies: ['skip'] })).toBeNull();
    expect(moderationResetPatch('default', { moderationStrategies: [] })).toBeNull();
    expect(moderationResetPatch('skip', {})).toBeNull();
  });
});

describe('useModelChoice', () => {
  const base = (over: Partial<ModelChoiceInput>): ModelChoiceInput => ({
    nodeId: 'v',
    nodeType: 'video',
    generationModelId: 'seedance-2.0',
    videoModerationStrategy: 'skip',
    models: modelCatalog,
    selection: selection({ video: ['seedance-2.0', 'seedance-2.0-fast'] }),
    upstreamKinds: [],
    onUpdateNode: vi.fn(),
    ...over,
  });

  it('a relay model never asks; a stale answer writes nothing; the answer resets "skip"', async () => {
    const relay = modelCatalog.map((m) => (m.id === 'seedance-2.0' ? { ...m, customRelayEnabled: true } : m));
    const fetchRoutes = vi.fn();
    renderHook(() => useModelChoice(base({ models: relay, fetchRoutes })));
    expect(fetchRoutes).not.toHaveBeenCalled();

    const pending: { resolve: (a: ModelRoutesAnswer) => void; signal: AbortSignal; model: string }[] = [];
    const slow = vi.fn((model: string, _kind: string, signal?: AbortSignal) => new Promise<ModelRoutesAnswer>((resolve) => pending.push({ resolve, signal: signal!, model })));
    const onUpdateNode = vi.fn();
    const { result, rerender } = renderHook((p: ModelChoiceInput) => useModelChoice(p), { initialProps: base({ fetchRoutes: slow, onUpdateNode }) });
    rerender(base({ fetchRoutes: slow, onUpdateNode, generationModelId: 'seedance-2.0-fast' }));
    expect(pending.map((p) => [p.model, p.signal.aborted])).toEqual([['seedance-2.0', true], ['seedance-2.0-fast', false]]);
    await act(async () => pending[0].resolve(answer({ generationModerationStrategies: ['default'] })));
    expect(onUpdateNode).not.toHaveBeenCalled();
    expect(result.current.routeCapabilities).toEqual({});
    await act(async () => pending[1].resolve(answer({ generationModerationStrategies: ['default'] })));
    await waitFor(() => expect(result.current.routeCapabilities.routeId).toBe('mivo-primary'));
    expect(onUpdateNode).toHaveBeenCalledWith('v', { videoModerationStrategy: 'default' });
    expect(result.current.chosen?.id).toBe('seedance-2.0-fast');
  });
});
