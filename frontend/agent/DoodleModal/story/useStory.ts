// The story panel's operations: upload, the three text analyses, sending prompts to the
// generation prompt, and the style, camera and shot pickers.
import { useManager, type PartContext } from '../frame/scope';
import type { PresetMenu } from '../frame/state';
import type { ExtractedAsset, StoryboardRow, StorySegment } from '../document/document';
import {
  analyzeStoryEpisodes as planEpisodes,
  assetPromptMessage,
  assetSourceText,
  customPresetOption,
  customPresetValue,
  extractStoryAssets as planAssets,
  generateStoryboardRows as planShots,
  planningSegment,
  readStoryFile,
  segmentTextPatch,
  selectExtractedAsset,
  shotPrompt,
  storyPresetOptions,
  updateStorySegment,
} from './story';

export interface StoryOps {
  /** A story file (.txt, .doc, .docx) chosen in the hidden input. */
  handleStoryFile: (file: File) => void;
  pickStoryFile: () => void;
  analyzeStoryEpisodes: () => void;
  extractStoryAssets: () => void;
  generateStoryboardRows: () => void;
  editStorySegment: (id: string, content: string) => void;
  selectStoryAsset: (id: string) => void;
  sendAssetPrompt: (asset: ExtractedAsset) => void;
  sendShotPrompt: (row: StoryboardRow) => void;
  togglePresetMenu: (menu: PresetMenu) => void;
  choosePreset: (menu: PresetMenu, option: string) => void;
}

const presetSetter = (s: PartContext['s'], menu: PresetMenu) =>
  menu === 'style' ? s.setStylePreset : menu === 'camera' ? s.setCameraPreset : s.setShotPreset;

const presetValue = (values: ReturnType<PartContext['s']['get']>, menu: PresetMenu) =>
  menu === 'style' ? values.stylePreset : menu === 'camera' ? values.cameraPreset : values.shotPreset;

/** Shown when a picked story file cannot be read (an old binary .doc among them). */
export const storyFileUnreadableText = '剧情文件无法读取：请上传 txt 或 docx 文件（旧版 .doc 请先另存为 .docx）';

export function createStory({ s, host }: PartContext): StoryOps {
  const notify = (message: string) => host.notify(message);
  // Of two uploads, the one picked last wins, however long the first takes.
  const uploadSeq = { current: 0 };

  return {
    handleStoryFile: (file) => {
      if (!file) return;
      const seq = ++uploadSeq.current;
      readStoryFile(file).then(
        (text) => {
          if (seq === uploadSeq.current && text !== null) s.setStoryText(text);
        },
        (error) => {
          console.error('Doodle story upload failed:', error);
          if (seq === uploadSeq.current) notify(storyFileUnreadableText);
        },
      );
    },
    pickStoryFile: () => s.storyFileInputRef.current?.click(),
    analyzeStoryEpisodes: () => {
      const { storyText, storyMode } = s.get();
      const plan = planEpisodes(storyText, storyMode);
      if (plan.ok) {
        s.setStorySegments(plan.value);
        s.setActiveSegmentId(plan.value[0]?.id ?? null);
      }
      notify(plan.message);
    },
    extractStoryAssets: () => {
      const { storyText, storySegments, activeSegmentId } = s.get();
      const plan = planAssets(assetSourceText(storyText, storySegments, activeSegmentId));
      if (plan.ok) s.setExtractedAssets(plan.value);
      notify(plan.message);
    },
    generateStoryboardRows: () => {
      const { storyText, storySegments, activeSegmentId } = s.get();
      const plan = planShots(storyText, planningSegment(storySegments, activeSegmentId));
      if (plan.ok) {
        s.setStoryboardRows(plan.value.rows);
        s.setGenerationPrompt(plan.value.prompt);
      }
      notify(plan.message);
    },
    editStorySegment: (id, content) => s.setStorySegments((list: StorySegment[]) => updateStorySegment(list, id, segmentTextPatch(content))),
    selectStoryAsset: (id) => s.setExtractedAssets((list: ExtractedAsset[]) => selectExtractedAsset(list, id)),
    sendAssetPrompt: (asset) => {
      s.setGenerationPrompt(asset.prompt);
      notify(assetPromptMessage(asset));
    },
    sendShotPrompt: (row) => s.setGenerationPrompt(shotPrompt(row)),
    togglePresetMenu: (menu) => s.setOpenPresetMenu((open) => (open === menu ? null : menu)),
    choosePreset: (menu, option) => {
      const set = presetSetter(s, menu);
      if (option === customPresetOption) {
        const label = storyPresetOptions.find((p) => p.id === menu)?.label ?? '';
        const current = presetValue(s.get(), menu);
        const answer = window.prompt(`自定义${label}`, current);
        set(customPresetValue(answer, current));
      } else {
        set(option);
      }
      s.setOpenPresetMenu(null);
    },
  };
}

/** The story part mounted on its own. */
export const useStory = (part: PartContext): StoryOps => useManager(part, createStory);
