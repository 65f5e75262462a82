import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { I18nContext } from '../../shell/i18n/I18nProvider';
import { lookupText, uiTextTables } from '../../shell/i18n/uiText';
import { hasUpstreamTask, nodeKindLabel, NodeProgressOverlay } from './progressOverlay';

type Node = { id: string; type: string; [k: string]: unknown };

function renderOverlay(node: Node, isBusy: boolean, lang: 'zh' | 'en' = 'zh', onResume?: () => void) {
  const t = ((key: string) => lookupText(uiTextTables[lang], key)) as never;
  const view = (n: Node, busy: boolean) => (
    <I18nContext.Provider value={{ lang, setLang: () => undefined, t }}>
      <div data-testid="node" onClick={() => undefined}>
        <NodeProgressOverlay node={n} isBusy={busy} nodeWidth={320} isLight={false} onResumeAttention={onResume} />
      </div>
    </I18nContext.Provider>
  );
  const r = render(view(node, isBusy));
  return { ...r, update: (n: Node, busy: boolean) => r.rerender(view(n, busy)) };
}

const figure = () => screen.getByTestId('generation-progress-figure').textContent;
const stage = () => screen.queryByTestId('generation-progress-overlay')?.getAttribute('data-stage') ?? null;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-12-16T08:00:00Z'));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('percent and committing', () => {
  test('a provider 100 shows 99 until the result; then 100 for about 420 ms and gone', () => {
    const task = { kind: 'video', phase: 'processing', taskId: 't1', operationId: 'op', createdAt: Date.now(), providerProgressPercent: 100 };
    const running = { id: 'v', type: 'video', generationStatus: 'processing', mediaTask: task };
    const { update } = renderOverlay(running, true);
    expect(figure()).toBe('99%');
    expect(stage()).toBe('processing');
    expect(screen.getByText('上游生成视频')).toBeTruthy();
    expect(screen.getByText('已提交 → 生成中')).toBeTruthy();

    update({ ...running, generationStatus: 'success', mediaTask: { ...task, phase: 'success' } }, false);
    expect(stage()).toBe('committing');
    expect(figure()).toBe('100%');
    expect(screen.getByTestId('generation-progress-title').textContent).toBe('视频生成完成');
    act(() => vi.advanceTimersByTime(400));
    expect(stage()).toBe('committing');
    act(() => vi.advanceTimersByTime(30));
    expect(stage()).toBeNull();
  });

  test('a fractional percent is rounded; a failed run after busy shows no committing stage', () => {
    const node = { id: 'i', type: 'image', generationStatus: 'processing', mediaTask: { phase: 'processing', createdAt: Date.now(), providerProgressPercent: 41.6 } };
    const { update } = renderOverlay(node, true);
    expect(figure()).toBe('42%');
    update({ ...node, generationStatus: 'failed', generationError: '' }, false);
    expect(stage()).toBe('failed');
    expect(screen.getByText('请检查提示词、点数或网络后重试。')).toBeTruthy();
    expect(screen.getByText('生成失败')).toBeTruthy();
    // A text saved with a raw system text reads in Chinese.
    update({ ...node, generationStatus: 'failed', generationError: '保存生成的图片失败：No space left on device (os error 28)' }, false);
    expect(screen.getByText('保存生成的图片失败：磁盘空间不足，请清理磁盘后重试')).toBeTruthy();
  });
});

describe('elapsed seconds', () => {
  test('counted from the task creation, also after a remount', () => {
    const node = { id: 'a', type: 'audio', generationStatus: 'pending', mediaTask: { phase: 'pending', createdAt: Date.now() - 65_000 } };
    const first = renderOverlay(node, true);
    expect(figure()).toBe('65s');
    expect(screen.getByTestId('generation-progress-detail').textContent).toBe('已等待 65s · 结果返回前进度不会提前完成');
    expect(screen.getByTestId('generation-progress-bar').hasAttribute('data-indeterminate')).toBe(true);
    expect(stage()).toBe('submitting');
    act(() => vi.advanceTimersByTime(3000));
    expect(figure()).toBe('68s');
    first.unmount();

    act(() => vi.advanceTimersByTime(10_000));
    renderOverlay(node, true);
    expect(figure()).toBe('78s');
  });

  test('without a task time the count starts when busy is first seen', () => {
    renderOverlay({ id: 't', type: 'text', generationStatus: 'pending' }, true, 'en');
    expect(figure()).toBe('0s');
    act(() => vi.advanceTimersByTime(2000));
    expect(figure()).toBe('2s');
    expect(screen.getByTestId('generation-progress-title').textContent).toBe('Generating Text');
    expect(screen.getByText('Submitting request')).toBeTruthy();
  });
});

describe('attention, kinds and visibility', () => {
  test('the resume button resumes without the click reaching the node', () => {
    const onResume = vi.fn();
    const nodeClick = vi.fn();
    render(
      <div onClick={nodeClick} onMouseDown={nodeClick}>
        <NodeProgressOverlay node={{ id: 'v', type: 'video', generationStatus: 'attention', generationError: '任务仍在处理' }} isBusy={false} nodeWidth={320} isLight onResumeAttention={onResume} />
      </div>,
    );
    expect(screen.getByText('任务等待确认')).toBeTruthy();
    expect(screen.getByText('任务仍在处理')).toBeTruthy();
    fireEvent.mouseDown(screen.getByText('继续查询原任务'));
    fireEvent.click(screen.getByText('继续查询原任务'));
    expect(onResume).toHaveBeenCalledTimes(1);
    expect(nodeClick).not.toHaveBeenCalled();
  });

  test('no resume handler: no button; a 3D node never shows the overlay', () => {
    renderOverlay({ id: 'v', type: 'video', generationStatus: 'attention' }, false);
    expect(screen.queryByText('继续查询原任务')).toBeNull();
    cleanup();
    renderOverlay({ id: 'd', type: '3d', generationStatus: 'pending' }, true);
    expect(stage()).toBeNull();
  });

  test.each([
    ['doodle', 'zh', '涂鸦'],
    ['doodle', 'en', 'Doodle'],
    ['image', 'zh', '图片'],
    ['audio', 'en', 'Audio'],
    ['avatar_video', 'zh', 'AI'],
  ] as const)('kind label %s %s → %s', (type, lang, label) => {
    expect(nodeKindLabel(type, (k) => String(lookupText(uiTextTables[lang], k)), lang)).toBe(label);
  });

  test.each([
    [{ mediaTask: { taskId: 'x', phase: 'pending' } }, true],
    [{ mediaTask: { phase: 'processing' } }, true],
    [{ generationStatus: 'processing' }, true],
    [{ generationStatus: 'pending', mediaTask: { phase: 'pending' } }, false],
  ])('upstream task %o → %s', (fields, expected) => {
    expect(hasUpstreamTask({ id: 'n', type: 'image', ...fields })).toBe(expected);
  });
});
