// Prompt presets shared by every project of an account: the stored list under the
// scoped key "prompt_presets", the built-ins and the manager's editing state.
import { useCallback, useState } from 'react';
import { scopedKeyNames } from '../storageKeys';
import { useScopedRecord } from '../scopedRecord';
import { lazyView } from '../preloadChunk';

export interface PromptPreset {
  id: string;
  name: string;
  content: string;
}

type Lookup = (key: string) => string;

const builtInPresetKeys: readonly [id: string, nameKey: string, contentKey: string][] = [
  ['expand', 'presetExpand', 'presetExpandContent'],
  ['extract', 'presetExtract', 'presetExtractContent'],
  ['storyboard', 'presetStoryboard', 'presetStoryboardContent'],
  ['rewrite', 'presetRewrite', 'presetRewriteContent'],
  ['summarize', 'presetSummary', 'presetSummaryContent'],
];

/** The five built-ins in the language of `t`. */
export function builtInPresets(t: Lookup): PromptPreset[] {
  return builtInPresetKeys.map(([id, nameKey, contentKey]) => ({ id, name: t(nameKey), content: t(contentKey) }));
}

function isPreset(value: unknown): value is PromptPreset {
  if (!value || typeof value !== 'object') return false;
  const p = value as Record<string, unknown>;
  return typeof p.id === 'string' && typeof p.name === 'string' && typeof p.content === 'string';
}

/** A stored array keeps its well-formed elements (an empty array stays empty); anything else is the built-ins. */
export function readPromptPresets(raw: string | null, t: Lookup): PromptPreset[] {
  if (raw) {
    try {
      const parsed: unknown = JSON.parse(raw);
      if (Array.isArray(parsed)) return parsed.filter(isPreset);
    } catch {
      /* unreadable: the built-ins */
    }
  }
  return builtInPresets(t);
}

export function newPresetId(now = Date.now(), random = Math.random()): string {
  return `preset_${now}_${random.toString(36).substring(2, 6)}`;
}

export function usePromptPresets(t: Lookup) {
  const [promptPresets, setPromptPresets] = useScopedRecord(
    scopedKeyNames.promptPresets,
    (raw) => readPromptPresets(raw, t),
    { writeOnLoad: true },
  );
  const [editingSharedPresetId, setEditingSharedPresetId] = useState<string | null>(null);
  const [sharedPresetNameDraft, setSharedPresetNameDraft] = useState('');
  const [sharedPresetContentDraft, setSharedPresetContentDraft] = useState('');

  const startEditingSharedPreset = useCallback((preset: PromptPreset) => {
    setEditingSharedPresetId(preset.id);
    setSharedPresetNameDraft(preset.name);
    setSharedPresetContentDraft(preset.content);
  }, []);

  const handleCreateSharedPreset = useCallback(() => {
    const preset: PromptPreset = { id: newPresetId(), name: t('customPreset'), content: '' };
    setPromptPresets((list) => [...list, preset]);
    startEditingSharedPreset(preset);
  }, [t, setPromptPresets, startEditingSharedPreset]);

  const handleSaveSharedPreset = useCallback(() => {
    if (!editingSharedPresetId) return;
    const name = sharedPresetNameDraft.trim() || t('customPreset');
    const content = sharedPresetContentDraft;
    setPromptPresets((list) => list.map((p) => (p.id === editingSharedPresetId ? { ...p, name, content } : p)));
  }, [editingSharedPresetId, sharedPresetNameDraft, sharedPresetContentDraft, t, setPromptPresets]);

  const handleDeleteSharedPreset = useCallback(
    (id: string) => {
      setPromptPresets((list) => list.filter((p) => p.id !== id));
      if (id === editingSharedPresetId) {
        setEditingSharedPresetId(null);
        setSharedPresetNameDraft('');
        setSharedPresetContentDraft('');
      }
    },
    [editingSharedPresetId, setPromptPresets],
  );

  return {
    promptPresets,
    editingSharedPresetId,
    sharedPresetNameDraft,
    sharedPresetContentDraft,
    setSharedPresetNameDraft,
    setSharedPresetContentDraft,
    startEditingSharedPreset,
    handleCreateSharedPreset,
    handleSaveSharedPreset,
    handleDeleteSharedPreset,
  };
}

export type PromptPresetsHook = ReturnType<typeof usePromptPresets>;

/** The preset manager, loaded on first use. */
export const LazyPresetManagerModal = lazyView('PresetManagerModal', () => import('./PresetManagerModal'));
