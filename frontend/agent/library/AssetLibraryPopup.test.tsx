import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { LibraryAsset } from '../../store/library/assetLibrary';
import { AssetLibraryPopup, type AssetLibraryPopupProps } from './AssetLibraryPopup';

afterEach(cleanup);

const asset = (i: number, over: Partial<LibraryAsset> = {}): LibraryAsset => ({
  id: `asset_${i}`, name: `a${i}.png`, type: 'image', data: `assets/images/a${i}.png`, createdAt: i, projectId: 'p', ...over,
});

function mount(over: Partial<AssetLibraryPopupProps> = {}) {
  const props: AssetLibraryPopupProps = {
    isLight: true,
    shellStyle: {},
    contentStyle: {},
    scrollAreaStyle: {},
    assetBrowserSearch: '',
    setAssetBrowserSearch: vi.fn(),
    assetCategories: ['全部', '图片'],
    assetCategory: '全部',
    setAssetCategory: vi.fn(),
    filteredAssets: [],
    selectedLibraryAssetId: null,
    setSelectedLibraryAssetId: vi.fn(),
    draggingLibraryAssetId: null,
    startLibraryPointerDrag: vi.fn(),
    currentProjectId: 'p',
    assetVideoThumbnails: {},
    getRuntimeMediaPreviewUrl: () => null,
    resolveNodeContent: (_p, ref) => `asset://${ref}`,
    insertAssetAtViewportCenter: vi.fn(),
    setAssetDetail: vi.fn(),
    deleteAsset: vi.fn(),
    closeFloatingPopups: vi.fn(),
    setBrowserModal: vi.fn(),
    onClose: vi.fn(),
    onUploadClick: vi.fn(),
    ...over,
  };
  render(<AssetLibraryPopup {...props} />);
  return props;
}

describe('AssetLibraryPopup', () => {
  it('an empty list shows the empty state', () => {
    mount();
    expect(screen.getByText('暂无资产')).toBeTruthy();
    expect(screen.getByText('上传后可拖入画布或编辑提示词')).toBeTruthy();
  });

  it('shows the first 12 assets in list order, a badge only for a non-empty prompt, and the dragging look', () => {
    const list = Array.from({ length: 20 }, (_, i) => asset(i, i === 0 ? { prompt: '城市' } : i === 1 ? { prompt: '' } : {}));
    mount({ filteredAssets: list, draggingLibraryAssetId: 'asset_2' });
    const cards = screen.getAllByTestId('asset-card');
    expect(cards.map((c) => c.dataset.assetId)).toEqual(list.slice(0, 12).map((a) => a.id));
    expect(within(cards[0]).queryByText('已含提示词')).toBeTruthy();
    expect(within(cards[1]).queryByText('已含提示词')).toBeNull();
    expect(within(cards[2]).getByText('拖拽中')).toBeTruthy();
    expect(within(cards[3]).getByText('可拖拽')).toBeTruthy();
    expect((within(cards[0]).getByRole('img') as HTMLImageElement).src).toBe('asset://assets/images/a0.png');
  });

  it('a press on the card starts the drag; presses on its buttons neither select nor drag', () => {
    const a = asset(1);
    const p = mount({ filteredAssets: [a] });
    const card = screen.getByTestId('asset-card');
    for (const [label, action, arg] of [
      ['插入 a1.png', p.insertAssetAtViewportCenter, a],
      ['编辑 a1.png', p.setAssetDetail, { assetId: 'asset_1' }],
      ['删除 a1.png', p.deleteAsset, 'asset_1'],
    ] as const) {
      const button = within(card).getByRole('button', { name: label });
      fireEvent.mouseDown(button);
      fireEvent.click(button);
      expect(action).toHaveBeenCalledWith(arg);
    }
    expect(p.startLibraryPointerDrag).not.toHaveBeenCalled();
    expect(p.setSelectedLibraryAssetId).not.toHaveBeenCalled();
    fireEvent.mouseDown(card, { button: 0 });
    fireEvent.click(card);
    expect(p.startLibraryPointerDrag).toHaveBeenCalledWith(a, expect.anything());
    expect(p.setSelectedLibraryAssetId).toHaveBeenCalledWith('asset_1');
  });

  it('the header leads to the role library (closing the popups) and to the asset browser (staying open)', () => {
    const p = mount();
    fireEvent.click(screen.getByRole('button', { name: '浏览全部' }));
    expect(p.setBrowserModal).toHaveBeenLastCalledWith({ view: 'assets' });
    expect(p.closeFloatingPopups).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'AI角色库' }));
    expect(p.closeFloatingPopups).toHaveBeenCalledOnce();
    expect(p.setBrowserModal).toHaveBeenLastCalledWith({ view: 'roles' });
  });

  it('text, video and audio cards show their own previews', () => {
    mount({
      filteredAssets: [
        asset(1, { type: 'text', name: 'notes.txt', data: '' }),
        asset(2, { type: 'video', name: 'clip.mp4' }),
        asset(3, { type: 'video', name: 'poster.mp4' }),
        asset(4, { type: 'audio', name: 'song.mp3' }),
      ],
      assetVideoThumbnails: { asset_3: 'data:image/jpeg;base64,AA', asset_2: null },
    });
    const [text, video, poster, audio] = screen.getAllByTestId('asset-card');
    // An empty text shows the name in its place.
    expect(within(text).getAllByText('notes.txt')).toHaveLength(2);
    expect(within(video).queryByRole('img')).toBeNull();
    expect((within(poster).getByRole('img') as HTMLImageElement).src).toBe('data:image/jpeg;base64,AA');
    expect(within(audio).getAllByText('song.mp3')).toHaveLength(2);
  });
});
