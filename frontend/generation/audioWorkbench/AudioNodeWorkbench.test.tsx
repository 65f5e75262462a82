// The workbench dialog keeps what was typed and a running request's busy state across
// a visit to another section; closing it is what drops them.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AudioNodeWorkbench, type AudioNodeWorkbenchProps } from './AudioNodeWorkbench';
import { audioCapabilities } from './audioPresets';

afterEach(cleanup);

function open(extra: Partial<AudioNodeWorkbenchProps> = {}) {
  const props: AudioNodeWorkbenchProps = {
    open: true,
    onClose: vi.fn(),
    isLight: false,
    modelName: 'MiniMax Speech',
    modelId: 'speech-2.6-hd',
    textAssistantModelName: '',
    textAssistantModels: [],
    selectedTextAssistantModelId: '',
    onSelectTextAssistantModel: vi.fn(),
    capabilities: audioCapabilities.minimaxSpeech,
    sunoAdvancedActions: [],
    node: { id: 'a', type: 'audio', x: 0, y: 0 },
    promptText: '',
    requestPreview: '{}',
    onUpdateNode: vi.fn(),
    onApplyPrompt: vi.fn(),
    onRunTextAssistant: vi.fn(async () => ''),
    onRunSunoAdvancedAction: vi.fn(async () => undefined),
    onCloneVoice: vi.fn(async () => undefined),
    voiceCloneBillingLabel: '',
    ...extra,
  };
  render(<AudioNodeWorkbench {...props} />);
  const dialog = within(screen.getByRole('dialog', { name: '音频工作台' }));
  const go = (label: string) => fireEvent.click(dialog.getByRole('button', { name: label, exact: true } as never));
  return { props, dialog, go };
}

describe('switching sections', () => {
  it('keeps the assistant input and a running draft busy; the answer still lands once', async () => {
    let answer: (text: string) => void = () => undefined;
    const onRunTextAssistant = vi.fn(() => new Promise<string>((resolve) => (answer = resolve)));
    const { props, dialog, go } = open({ onRunTextAssistant });
    fireEvent.change(dialog.getByLabelText('AI 台词表演助手'), { target: { value: '品牌旁白' } });
    fireEvent.click(dialog.getByRole('button', { name: '优化台词并写入' }));
    go('模型教程');
    go('创作');
    expect((dialog.getByLabelText('AI 台词表演助手') as HTMLTextAreaElement).value).toBe('品牌旁白');
    const busy = dialog.getByRole('button', { name: '正在生成草稿' });
    expect(busy).toHaveProperty('disabled', true);
    fireEvent.click(busy);
    expect(onRunTextAssistant).toHaveBeenCalledTimes(1);
    await act(async () => answer('欢迎来到新品发布会。'));
    expect(props.onApplyPrompt).toHaveBeenCalledWith('欢迎来到新品发布会。');
    expect(dialog.getByRole('button', { name: '优化台词并写入' })).toHaveProperty('disabled', false);
  });

  it('keeps the clone form and a running clone busy, so it cannot be started twice', async () => {
    let finish: () => void = () => undefined;
    const onCloneVoice = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const { dialog, go } = open({ onCloneVoice, node: { id: 'a', type: 'audio', x: 0, y: 0, audioWorkbenchSection: 'voice', audioCloneFileId: 'file_1' } });
    fireEvent.change(dialog.getByLabelText('voice_id'), { target: { value: 'mivo_my_voice' } });
    fireEvent.change(dialog.getByLabelText('试听文本'), { target: { value: '你好' } });
    fireEvent.click(dialog.getByRole('checkbox', { name: '降噪' }));
    fireEvent.click(dialog.getByTestId('audio-clone-run'));
    go('参考与用途');
    go('声音与音色');
    expect((dialog.getByLabelText('voice_id') as HTMLInputElement).value).toBe('mivo_my_voice');
    expect((dialog.getByLabelText('试听文本') as HTMLInputElement).value).toBe('你好');
    expect(dialog.getByRole('checkbox', { name: '降噪' })).toHaveProperty('checked', false);
    const run = dialog.getByTestId('audio-clone-run');
    expect([run.textContent, run.hasAttribute('disabled')]).toEqual(['正在上传样本', true]);
    fireEvent.click(run);
    expect(onCloneVoice).toHaveBeenCalledTimes(1);
    expect(onCloneVoice).toHaveBeenCalledWith({ file: undefined, voiceId: 'mivo_my_voice', previewText: '你好', noiseReduction: false, volumeNormalization: true });
    await act(async () => finish());
    expect(dialog.getByTestId('audio-clone-run').textContent).toBe('重试创建音色');
  });

  it('keeps the Suno action text and continue-at seconds', () => {
    const { dialog, go } = open({
      modelName: 'Suno 5.5',
      modelId: 'suno-5.5',
      capabilities: audioCapabilities.music,
      sunoAdvancedActions: ['extend', 'cover', 'stems'],
      node: { id: 'a', type: 'audio', x: 0, y: 0, audioSourceTaskId: 'task-1' },
    });
    const panel = () => within(dialog.getByTestId('suno-advanced-actions'));
    fireEvent.change(panel().getByRole('spinbutton'), { target: { value: '45' } });
    fireEvent.change(panel().getByPlaceholderText('留空时使用当前节点提示词'), { target: { value: '加一段桥段' } });
    go('模型教程');
    go('创作');
    expect((panel().getByRole('spinbutton') as HTMLInputElement).value).toBe('45');
    expect((panel().getByPlaceholderText('留空时使用当前节点提示词') as HTMLTextAreaElement).value).toBe('加一段桥段');
  });
});
