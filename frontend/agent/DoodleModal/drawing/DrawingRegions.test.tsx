import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, describe, expect, test } from 'vitest';
import type { StoryboardOps } from '../compose/ops';
import { StoryboardContext, type PartContext, type StoryboardHost } from '../frame/scope';
import { useStoryboardState, type StoryboardState } from '../frame/state';
import { storyboardTheme } from '../frame/theme';
import { useCanvasStage } from '../stage/useCanvasStage';
import { DrawingToolbar } from './DrawingRegions';
import { useDrawingCanvas } from './useDrawingCanvas';

afterEach(cleanup);

const texts: Record<string, string> = { thickness: '粗细', undoTip: '撤销 (Ctrl+Z)', redo: '重做' };
const host = { isLight: true, theme: storyboardTheme(true), t: (k: string) => texts[k] ?? k } as unknown as StoryboardHost;

function Toolbar({ out }: { out: { current: StoryboardState | null } }) {
  const s = useStoryboardState();
  const opsRef = useRef<StoryboardOps | null>(null);
  const ops = useRef(() => opsRef.current as StoryboardOps).current;
  const part = { s, ops, host, view: {} } as unknown as PartContext;
  const merged = { ...useDrawingCanvas(part), ...useCanvasStage(part) } as unknown as StoryboardOps;
  opsRef.current = merged;
  out.current = s;
  return (
    <StoryboardContext.Provider value={{ s, ops: merged, host, view: {} as never }}>
      <DrawingToolbar />
    </StoryboardContext.Provider>
  );
}

function setup() {
  const out: { current: StoryboardState | null } = { current: null };
  render(<Toolbar out={out} />);
  const s = () => out.current!;
  const click = (title: string) => fireEvent.click(screen.getByTitle(title));
  return { s, click };
}

describe('toolbar popovers', () => {
  test('a popover button opens its popover, closes another, and closes it again', () => {
    const { s, click } = setup();
    click('画笔 · 默认');
    expect(screen.getByTestId('storyboard-brush-popover')).toBeTruthy();
    click('构图辅助线');
    expect(screen.queryByTestId('storyboard-brush-popover')).toBeNull();
    click('构图辅助线');
    expect(s().toolbarPopover).toBeNull();
  });

  test('a preset entry chooses it and closes; palette cells and guide entries leave their popover open', () => {
    const { s, click } = setup();
    click('画笔 · 默认');
    fireEvent.click(screen.getByText('阴影'));
    expect(s()).toMatchObject({ brushPresetId: 'shade', strokeSize: 18, toolbarPopover: null });
    expect(screen.getByTitle('画笔 · 阴影')).toBeTruthy();

    click('自定义颜色');
    click('#3f51b5');
    expect(s()).toMatchObject({ brushColor: '#3f51b5', toolbarPopover: 'color' });
    expect(screen.getByText('#3F51B5')).toBeTruthy();
    expect(screen.getByTitle('#3f51b5').getAttribute('aria-pressed')).toBe('true');

    click('构图辅助线');
    fireEvent.click(screen.getByText('三分线'));
    fireEvent.click(screen.getByText('网格'));
    expect(s()).toMatchObject({ showThirds: true, showGrid: true, showCenterLines: false, toolbarPopover: 'guides' });
  });

  test('the size slider reads "橡皮" up to 320 with the eraser and the thickness text up to 32 otherwise', () => {
    const { s, click } = setup();
    click('大小 5px · 透明度 72%');
    const slider = () => screen.getByTestId('storyboard-size-slider') as HTMLInputElement;
    expect(screen.getByText('粗细')).toBeTruthy();
    expect(slider().max).toBe('32');
    act(() => s().setActiveTool('eraser'));
    expect(slider().max).toBe('320');
    expect(screen.getByText('橡皮', { selector: 'span' })).toBeTruthy();
    fireEvent.change(screen.getByTestId('storyboard-opacity-slider'), { target: { value: '35' } });
    expect(s().strokeOpacity).toBe(0.35);
    expect(s().eraserSettings.opacity).toBe(0.35);
    expect(screen.getByTitle('大小 5px · 透明度 35%')).toBeTruthy();
  });

  test('the current canvas size is marked and its ratio is in the title', () => {
    const { click } = setup();
    click('画布比例 16:9');
    const entry = screen.getByText('1920 x 1080').closest('button')!;
    expect(entry.getAttribute('aria-pressed')).toBe('true');
  });
});

describe('tool buttons and view', () => {
  test('fill and move are disabled without a selection; move shows active whenever it is the tool', () => {
    const { s, click } = setup();
    const fill = screen.getByTitle('填充选区') as HTMLButtonElement;
    const move = screen.getByTitle('移动选区') as HTMLButtonElement;
    expect([fill.disabled, move.disabled]).toEqual([true, true]);
    act(() => s().setActiveTool('select'));
    expect(move.getAttribute('aria-pressed')).toBe('true');
    act(() => s().setLassoSelection([{ x: 0, y: 0 }, { x: 5, y: 0 }, { x: 5, y: 5 }]));
    expect([fill.disabled, move.disabled]).toEqual([false, false]);
    click('拖动');
    expect(s().activeTool).toBe('pan');
  });

  test('zoom buttons step by one hundredth and the readout follows', () => {
    const { s, click } = setup();
    click('放大');
    expect(screen.getByTestId('storyboard-zoom-readout').textContent).toBe('56%');
    act(() => s().setBoardZoom(0.18));
    click('缩小');
    expect(s().boardZoom).toBe(0.18);
    expect(screen.getByTestId('storyboard-zoom-readout').textContent).toBe('18%');
  });
});
