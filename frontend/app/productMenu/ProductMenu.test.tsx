import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ProductMenu, type ProductMenuProfile, type ProductMenuProps } from './ProductMenu';

type Callbacks = { [K in keyof ProductMenuProps as K extends `on${string}` ? K : never]: ReturnType<typeof vi.fn> };

const callbackNames = [
  'onReselectSavePath',
  'onOpenSaveFolder',
  'onReselectExportPath',
  'onOpenExportFolder',
  'onExportProject',
  'onImportProject',
  'onExportPortableProjectFolder',
  'onImportPortableProjectFolder',
  'onOpenProjectLock',
  'onOpenAccount',
  'onOpenSettings',
  'onOpenShortcuts',
  'onOpenLogs',
  'onAbout',
  'onLogout',
] as const;

let callbacks: Callbacks;
let profile: ProductMenuProfile & { extra: string };
const upload = vi.fn();

function Host(props: { desktop?: boolean; locked?: boolean; expanded?: boolean; contact?: string }) {
  const [p, setP] = useState({ displayName: '小明', avatarDataUrl: '', contact: props.contact ?? '', extra: 'kept' });
  const [expanded, setExpanded] = useState(props.expanded ?? true);
  profile = p;
  return (
    <ProductMenu
      isLight
      shellStyle={{}}
      contentStyle={{}}
      scrollAreaStyle={{}}
      appProfile={p}
      setAppProfile={setP}
      handleProfileAvatarUpload={upload}
      isSaveStatusExpanded={expanded}
      setIsSaveStatusExpanded={setExpanded}
      storagePathLabel="/home/u/Mivo"
      exportPathLabel="默认导出位置"
      currentProjectLockEnabled={!!props.locked}
      supportsPortableProjectFolder={!!props.desktop}
      {...(callbacks as unknown as Pick<ProductMenuProps, (typeof callbackNames)[number]>)}
    />
  );
}

function mount(props: Parameters<typeof Host>[0] = {}) {
  callbacks = Object.fromEntries(callbackNames.map((n) => [n, vi.fn()])) as unknown as Callbacks;
  return render(<Host {...props} />);
}

afterEach(cleanup);

const buttonTexts = () => [...screen.getByTestId('product-menu-save-panel').querySelectorAll('button')].map((b) => b.textContent);

describe('product menu save section', () => {
  it.each([
    {
      build: 'desktop',
      desktop: true,
      tooltip: '设置工程保存与媒体导出目录',
      subtitle: '硬盘、SSD、U盘与网络磁盘',
      buttons: ['保存完整工程文件夹', '打开完整工程文件夹', '保存兼容小型 .mivo', '打开 .mivo', '选择目录', '打开', '选择目录', '打开'],
      folders: true,
    },
    {
      build: 'browser',
      desktop: false,
      tooltip: '备份或恢复当前浏览器中的工程',
      subtitle: '浏览器自动保存与便携备份',
      buttons: ['下载完整 .mivo', '打开 .mivo'],
      folders: false,
    },
  ])('$build build shows its own entries', ({ desktop, tooltip, subtitle, buttons, folders }) => {
    mount({ desktop });
    const toggle = screen.getByTestId('product-menu-save-toggle');
    expect(toggle.getAttribute('title')).toBe(tooltip);
    expect(toggle.textContent).toContain(subtitle);
    expect(buttonTexts()).toEqual(buttons);
    expect(!!screen.queryByText('日常自动保存目录')).toBe(folders);
    expect(!!screen.queryByText('媒体导出目录')).toBe(folders);
    expect(!!screen.queryByText(/跨设备云同步正在分阶段建设/)).toBe(!folders);
  });

  it('each desktop button reaches its own callback', () => {
    mount({ desktop: true });
    const click = (text: string, index = 0) => fireEvent.click(screen.getAllByText(text)[index].closest('button')!);
    const cases: [string, number, keyof Callbacks][] = [
      ['保存完整工程文件夹', 0, 'onExportPortableProjectFolder'],
      ['打开完整工程文件夹', 0, 'onImportPortableProjectFolder'],
      ['保存兼容小型 .mivo', 0, 'onExportProject'],
      ['打开 .mivo', 0, 'onImportProject'],
      ['选择目录', 0, 'onReselectSavePath'],
      ['打开', 0, 'onOpenSaveFolder'],
      ['选择目录', 1, 'onReselectExportPath'],
      ['打开', 1, 'onOpenExportFolder'],
    ];
    for (const [text, index, name] of cases) {
      click(text, index);
      expect(callbacks[name], name).toHaveBeenCalledTimes(1);
    }
    expect(screen.getByTestId('product-menu-save-folder').textContent).toContain('/home/u/Mivo');
  });

  it('the toggle row opens and collapses the section', () => {
    mount({ expanded: false });
    expect(screen.queryByTestId('product-menu-save-panel')).toBeNull();
    fireEvent.click(screen.getByTestId('product-menu-save-toggle'));
    expect(screen.getByTestId('product-menu-save-panel')).toBeTruthy();
    fireEvent.click(screen.getByTestId('product-menu-save-toggle'));
    expect(screen.queryByTestId('product-menu-save-panel')).toBeNull();
  });
});

describe('product menu entries', () => {
  it.each([
    [false, '当前项目加锁', 'lucide-lock'],
    [true, '修改当前项目密码', 'lucide-lock-open'],
  ])('with a password set = %s the lock entry reads %s', (locked, text, icon) => {
    mount({ locked });
    const row = screen.getByText(text).closest('button')!;
    expect(row.querySelector('svg')!.getAttribute('class')).toContain(icon);
    fireEvent.click(row);
    expect(callbacks.onOpenProjectLock).toHaveBeenCalledTimes(1);
  });

  it('the seven entries call their callbacks in order and none is disabled', () => {
    mount();
    const entries: [string, keyof Callbacks][] = [
      ['账户与安全', 'onOpenAccount'],
      ['当前项目加锁', 'onOpenProjectLock'],
      ['界面设置', 'onOpenSettings'],
      ['使用教程', 'onOpenShortcuts'],
      ['运行日志', 'onOpenLogs'],
      ['关于', 'onAbout'],
      ['退出登录', 'onLogout'],
    ];
    for (const [text, name] of entries) {
      const row = screen.getByText(text).closest('button')!;
      expect(row.disabled).toBe(false);
      fireEvent.click(row);
      expect(callbacks[name], name).toHaveBeenCalledTimes(1);
    }
  });
});

describe('product menu profile header', () => {
  const startEditing = () => fireEvent.click(screen.getByTitle('编辑显示名称'));
  const input = () => screen.getByLabelText('编辑显示名称') as HTMLInputElement;

  it.each([
    ['  新名字  ', '新名字'],
    ['   ', 'Mivo 用户'],
    ['', 'Mivo 用户'],
  ])('committing %j stores %j and keeps the other members', (typed, stored) => {
    mount();
    startEditing();
    fireEvent.change(input(), { target: { value: typed } });
    // Enter leaves the input, and leaving it commits.
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(profile).toMatchObject({ displayName: stored, extra: 'kept' });
    expect(screen.queryByLabelText('编辑显示名称')).toBeNull();
    expect(screen.getByTitle('编辑显示名称').textContent).toBe(stored);
  });

  it('Escape leaves the input and keeps the stored name', () => {
    mount();
    startEditing();
    fireEvent.change(input(), { target: { value: '别的' } });
    fireEvent.keyDown(input(), { key: 'Escape' });
    expect(screen.queryByLabelText('编辑显示名称')).toBeNull();
    expect(profile.displayName).toBe('小明');
    startEditing();
    expect(input().value).toBe('小明');
  });

  it.each([
    ['  138 0000 0000 ', '138 0000 0000'],
    [' ', '未读取到登录账号'],
  ])('contact %j shows as %j', (contact, shown) => {
    mount({ contact });
    expect(screen.getByTestId('product-menu-contact').textContent).toBe(shown);
  });

  it('picking the same avatar file twice starts the avatar flow both times', () => {
    upload.mockClear();
    mount();
    const picker = screen.getByTestId('product-menu-avatar-input') as HTMLInputElement;
    const clicked = vi.spyOn(picker, 'click');
    fireEvent.click(screen.getByTitle('上传头像'));
    expect(clicked).toHaveBeenCalled();
    const file = new File(['x'], 'me.png', { type: 'image/png' });
    fireEvent.change(picker, { target: { files: [file] } });
    fireEvent.change(picker, { target: { files: [file] } });
    expect(upload.mock.calls).toEqual([[file], [file]]);
    expect(picker.value).toBe('');
    fireEvent.change(picker, { target: { files: [] } });
    expect(upload).toHaveBeenLastCalledWith(null);
  });
});
