import { render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { addNodeMenuItems, defaultNodeSize, nodeKindOf, registeredNodeKind, registerNodeKind, type NodeBodyProps } from '../core/nodeKinds';
import { frameSlotComponents } from './frame/slots';
import { connectableNodeTypes } from './connectableNodeTypes';
import { nodeTypeLabel } from './media/mediaLabels';
import { nodeSizers } from '../core/records';
import { deriveSizes, settingDefaults } from '../canvas/chrome/interfaceSettings';
import { registerBuiltinNodeKinds } from './kinds';
import { mockNodeApi, unselectedNodeProps } from './testing/nodeViewProps';

registerBuiltinNodeKinds();

const defaultSizeConfig = deriveSizes(settingDefaults).sizeConfig;
import { CanvasNodeMemo } from './CanvasNodeMemo';

const api = mockNodeApi();
const cleanups: (() => void)[] = [];
afterEach(() => cleanups.splice(0).forEach((f) => f()));

function host(type: string) {
  return (
    <CanvasNodeMemo
      node={{ id: 'n1', type, x: 0, y: 0, content: 'hello' }}
      {...unselectedNodeProps}
      sizeConfig={defaultSizeConfig}
      api={api}
    />
  );
}

describe('node-kind table', () => {
  it('a kind registered from outside the canvas draws its body and takes its size', () => {
    const Body = ({ node, api: nodeApi }: NodeBodyProps) => <div data-testid="sticky-body">{`${node.content}:${typeof nodeApi.onUpdateNode}`}</div>;
    cleanups.push(
      registerNodeKind({ kind: 'sticky', Body, defaultSize: () => ({ width: 111, height: 77 }), capabilities: { media: null, editsTextInPlace: false, promptBar: false } }),
    );
    render(host('sticky'));
    expect(screen.getByTestId('sticky-body').textContent).toBe('hello:function');
    const frame = screen.getByTestId('canvas-node');
    expect([frame.style.width, frame.style.height]).toEqual(['111px', '77px']);
  });

  it('stored types resolve to their kinds; unknown types fall back to the standard size', () => {
    const sizes = { nodeWidth: 320, nodeHeight: 180, audioHeight: 144 };
    expect(nodeKindOf('doodle')?.kind).toBe('image');
    expect(nodeKindOf('avatar_video')?.kind).toBe('video');
    expect(defaultNodeSize('audio', sizes)).toEqual({ width: 320, height: 144 });
    expect(defaultNodeSize('no-such-kind', sizes)).toEqual({ width: 320, height: 180 });
  });

  it("a kind's menu entry, connection row and name word come from its definition alone", () => {
    const menuTypes = () => addNodeMenuItems.map((m) => m.type);
    expect(menuTypes()).toEqual(['text', 'image', 'video', 'audio', '3d', 'doodle']);
    const { getNodeHeight } = nodeSizers({ nodeWidth: 320, nodeHeight: 180, audioHeight: 144 });
    const sticky = { id: 's', type: 'sticky', x: 0, y: 0 };
    expect(getNodeHeight(sticky)).toBe(180);
    const off = registerNodeKind({
      kind: 'sticky',
      Body: () => null,
      defaultSize: () => ({ width: 10, height: 10 }),
      capabilities: { media: null, editsTextInPlace: false, promptBar: false },
      nameWord: '便签节点',
      menu: { order: 45, label: 'sticky', Icon: () => null },
      connectsTo: ['text'],
      acceptsFrom: ['text', 'doodle'],
    });
    expect(menuTypes()).toEqual(['text', 'image', 'video', 'audio', 'sticky', '3d', 'doodle']);
    expect(connectableNodeTypes(['text'])).toEqual(['text', 'image', 'video', 'audio', '3d', 'sticky']);
    expect(connectableNodeTypes(['doodle'])).toContain('sticky');
    expect(connectableNodeTypes(['image'])).not.toContain('sticky');
    expect(connectableNodeTypes(['sticky'])).toEqual(['text']);
    expect(nodeTypeLabel('sticky', false)).toBe('便签节点');
    expect(getNodeHeight(sticky)).toBe(10);
    off();
    expect(getNodeHeight(sticky)).toBe(180);
    expect(menuTypes()).not.toContain('sticky');
    expect(connectableNodeTypes(['text'])).not.toContain('sticky');
  });

  it('removing a kind leaves the node drawn by the fallback body', () => {
    const off = registerNodeKind({ kind: 'gone', Body: () => <div data-testid="gone-body" />, defaultSize: () => ({ width: 10, height: 10 }), capabilities: { media: null, editsTextInPlace: false, promptBar: false } });
    off();
    render(host('gone'));
    expect(screen.queryByTestId('gone-body')).toBeNull();
  });

  it("a run's placeholder text is given to no media element as its address", () => {
    for (const type of ['video', 'image']) {
      const { container, unmount } = render(
        <CanvasNodeMemo
          node={{ id: 'p1', type, x: 0, y: 0, content: '[正在生成中... 模型: Veo 3]', generationStatus: 'processing' }}
          {...unselectedNodeProps}
          sizeConfig={defaultSizeConfig}
          api={api}
        />,
      );
      expect([...container.querySelectorAll('video, img')].map((e) => e.getAttribute('src')).filter((src) => src?.includes('正在生成中'))).toEqual([]);
      unmount();
    }
  });

  it('the built-in kinds and frame slots are handed over once, however often the registration is called', () => {
    registerBuiltinNodeKinds();
    expect(['text', 'image', 'video', 'audio', '3d'].map((k) => registeredNodeKind(k)?.kind)).toEqual(['text', 'image', 'video', 'audio', '3d']);
    const slots = ['promptBar', 'handles', 'toolbarUpload', 'noteLayer', 'mediaWorkbench', 'certificationBadge', 'progressOverlay'] as const;
    expect(slots.map((slot) => frameSlotComponents(slot).length)).toEqual(slots.map(() => 1));
  });
});
