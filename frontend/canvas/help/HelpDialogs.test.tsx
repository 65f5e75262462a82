import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { I18nContext, I18nProvider, type I18nValue } from '../../shell/i18n/I18nProvider';
import { lookupText, uiTextTables } from '../../shell/i18n/uiText';
import { ChangelogModal, ShortcutModal } from './HelpDialogs';
import { helpDialogWidth } from './helpWidth';

afterEach(cleanup);

describe('help dialog widths', () => {
  it.each([
    [456, 620, 456],
    [1520, 860, 760],
    [380, 620, 420],
    [0, 620, 456],
  ])('modal width %d gives help %d and change log %d', (w, help, log) => {
    expect(helpDialogWidth(w, 'shortcuts')).toBe(help);
    expect(helpDialogWidth(w, 'changelog')).toBe(log);
  });
});

function english(children: React.ReactNode) {
  const value: I18nValue = { lang: 'en', setLang: () => undefined, t: ((k: string) => lookupText(uiTextTables.en, k)) as I18nValue['t'] };
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

describe('ShortcutModal', () => {
  it('a backdrop click closes; an inner click and Escape do not', () => {
    const onClose = vi.fn();
    render(
      <I18nProvider>
        <ShortcutModal isOpen onClose={onClose} canvasTheme="dark" modalWidth={456} />
      </I18nProvider>,
    );
    expect(screen.getByTestId('shortcut-modal').style.width).toBe('620px');
    fireEvent.click(screen.getByTestId('save-guide'));
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('shortcut-modal-backdrop'));
    expect(onClose).toHaveBeenCalledOnce();
  });

  it.each([
    [true, ['选择保存位置', '保存完整工程文件夹', '.mivoproject'], '下载完整 .mivo'],
    [false, ['浏览器自动保存', '下载完整 .mivo', '必须先下载 .mivo'], '.mivoproject'],
  ])('desktop %s shows its own save guide', (isDesktop, shown, absent) => {
    render(
      <I18nProvider>
        <ShortcutModal isOpen onClose={() => undefined} canvasTheme="light" modalWidth={456} isDesktop={isDesktop} />
      </I18nProvider>,
    );
    const text = screen.getByTestId('save-guide').textContent ?? '';
    for (const s of shown) expect(text).toContain(s);
    expect(text).not.toContain(absent);
  });

  it('in English the card switches language but the fixed texts stay Chinese', () => {
    render(english(<ShortcutModal isOpen onClose={() => undefined} canvasTheme="dark" modalWidth={456} />));
    expect(screen.getByText('保存工程')).toBeTruthy();
    expect(screen.getByTestId('save-guide').textContent).toContain('给浏览器里的画布系上安全带');
    fireEvent.click(screen.getByTestId('help-tab-shortcuts'));
    const card = screen.getByTestId('shortcut-card').textContent ?? '';
    for (const s of ['Basics', 'Move Canvas', 'Zoom', 'Others', 'Undo', '进入 / 退出 Note', '节点星级 / 清除', '双指捏合', '以下是键盘与手势提示']) {
      expect(card).toContain(s);
    }
    // The eighteen rows of the help, and no voice rows.
    const rows = screen.getAllByTestId('shortcut-row').map((r) => r.firstElementChild?.textContent);
    expect(rows).toEqual([
      'Delete', 'Undo', 'Redo', 'Copy', 'Paste', 'Multi Select', 'Group / Ungroup', 'Keyboard', 'Trackpad',
      'Zoom In', 'Zoom Out', 'Reset Zoom', 'Keyboard', 'Trackpad', 'Toggle Agent', 'Focus Edit', '进入 / 退出 Note', '节点星级 / 清除',
    ]);
  });

  it('renders nothing while closed', () => {
    const { container } = render(<ShortcutModal isOpen={false} onClose={() => undefined} canvasTheme="dark" modalWidth={456} />);
    expect(container.innerHTML).toBe('');
  });
});

describe('ChangelogModal', () => {
  it('titles the first section with the version and lists both releases', () => {
    render(
      <I18nProvider>
        <ChangelogModal isOpen onClose={() => undefined} canvasTheme="dark" modalWidth={456} appVersion="v2.9.2" />
      </I18nProvider>,
    );
    const text = screen.getByTestId('changelog-modal').textContent ?? '';
    expect(screen.getByTestId('changelog-modal').style.width).toBe('456px');
    expect(text).toContain('v2.9.2 更新内容');
    expect(text).toContain('v2.6 更新内容');
    expect(text).toContain('✅ 涂鸦保存修复 -- 防止清空画布');
  });
});
