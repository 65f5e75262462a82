// The workbench's opening and closing, its keys, and the node-level actions of its chrome:
// the prompt it writes, the note it adds, the download and the run of the node.
import type { KeyboardEvent as ReactKeyboardEvent } from 'react';
import type { CanvasNodeRecord } from '../../../core/records';
import { readString } from '../../api/fields';
import { isTypingTarget } from '../../isTypingTarget';
import { downloadNodeMedia } from '../../run/download';
import { appendPromptLine, messageOf, multiAngleInstruction, openingCropRect } from '../imageOperations';
import type { WorkbenchStore } from '../store';
import type { DrawingManager } from './drawing';
import type { EditsManager } from './edits';
import { apiOf, nodeOf, type WorkbenchInputs } from './inputs';
import type { LayersManager } from './layers';
import type { ViewManager } from './view';

export function createSessionManager(
  store: Pick<WorkbenchStore, 'chrome' | 'crop' | 'trim' | 'tools'>,
  inputs: WorkbenchInputs,
  parts: { drawing: DrawingManager; layers: LayersManager; view: ViewManager; edits: EditsManager },
) {
  const { chrome } = store;
  const { drawing, layers, view, edits } = parts;
  let wasOpen = false;

  /** On every change between closed and open. */
  const openChanged = (isOpen: boolean) => {
    if (isOpen === wasOpen) return;
    wasOpen = isOpen;
    chrome.set({ isPromptBubbleOpen: false, isInfoPopoverOpen: false, shownPicture: '' });
    store.crop.set({ cropMode: false });
    if (isOpen) {
      chrome.set({ isMediaEditMode: true, mediaTopBarVisible: true, mediaLeftBarVisible: true, mediaRightBarVisible: true });
      view.reset();
      store.crop.set({ cropRect: openingCropRect });
    } else {
      chrome.set({ isMediaEditMode: false });
      store.trim.set({ isTrimMode: false });
    }
  };

  /** Commits the active layer first; a failed commit keeps the workbench open. */
  const close = async () => {
    store.crop.set({ cropMode: false });
    try {
      await layers.commitActive();
    } catch (e) {
      apiOf(inputs).showToast(messageOf(e, '保存编辑结果失败'));
      return;
    }
    drawing.toolsOff();
    chrome.set({ isMediaEditMode: false, isPromptBubbleOpen: false });
    store.trim.set({ isTrimMode: false });
    inputs.frame.setMediaWorkbenchMode(null);
  };

  const onKeyDownCapture = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    const key = e.key.toLowerCase();
    if ((e.ctrlKey || e.metaKey) && (key === 'z' || key === 'y')) {
      e.preventDefault();
      e.stopPropagation();
      if (!store.tools.get().isDrawMode) return;
      if (key === 'y' || e.shiftKey) drawing.redo();
      else drawing.undo();
      return;
    }
    if (e.key === 'Backspace' || e.key === 'Delete') {
      if (isTypingTarget(e.target)) return;
      e.preventDefault();
      e.stopPropagation();
    }
  };

  /** The prompt as the workbench writes it: the next run derives its segments again. */
  const writePrompt = (text: string) => apiOf(inputs).onUpdateNode(nodeOf(inputs).id, { promptText: text, promptSegments: undefined } as Partial<CanvasNodeRecord>);
  const appendToPrompt = (line: string) => writePrompt(appendPromptLine(readString(nodeOf(inputs).promptText), line));

  const addMultiAngleInstruction = () => {
    appendToPrompt(multiAngleInstruction);
    chrome.set({ isPromptBubbleOpen: true });
    apiOf(inputs).showToast('已加入多角度编辑说明');
  };

  const addNote = (text: string) => {
    appendToPrompt(text);
    apiOf(inputs).showToast('已将 Note 加入编辑提示词');
  };

  const downloadImage = async () => {
    try {
      const url = await edits.composeDataUrl();
      if (!url) throw new Error('当前没有可下载的内容');
      downloadNodeMedia(nodeOf(inputs), url, 'image', apiOf(inputs));
    } catch (e) {
      apiOf(inputs).showToast(messageOf(e, '下载失败，请稍后重试'));
    }
  };

  const generate = async () => {
    try {
      const run = inputs.frame.runChannel.get();
      if (!run) throw new Error('编辑准备失败，请稍后重试');
      if (nodeOf(inputs).type === 'image') {
        const image = await edits.composeDataUrl();
        if (!image) throw new Error('当前没有可编辑的图片');
        await run.requestNodeRun('edit-current', image);
      } else await run.requestNodeRun('default');
    } catch (e) {
      apiOf(inputs).showToast(messageOf(e, '编辑准备失败，请稍后重试'));
    }
  };

  /** Saves the drawing into the picture, then leaves drawing. */
  const saveLayer = async () => {
    try {
      await edits.commitEditedImage();
      drawing.toolsOff();
    } catch (e) {
      apiOf(inputs).showToast(messageOf(e, '保存编辑结果失败'));
    }
  };

  return { openChanged, close, onKeyDownCapture, writePrompt, addMultiAngleInstruction, addNote, downloadImage, generate, saveLayer };
}

