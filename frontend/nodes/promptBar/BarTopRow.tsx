// The bar's top row: the reference strip (with the audio transform's source or the song
// title) and the tools of the node's kind.
import { AudioWaveform, BookOpen, Globe, Languages, Loader2, Maximize2, PencilLine } from 'lucide-react';
import type { ComponentType } from 'react';
import { lyricsModePatch, instrumentalPatch } from '../api/fields';
import { ToolButton } from '../controls/BarControls';
import { menuSizes } from '../controls/placement';
import { ReferenceThumbnail } from '../reference/ReferenceThumbnail';
import { AudioTransformSourceChip, SongTitleField } from './audioBarParts';
import { ReferenceStrip, type TileProps } from './ReferenceStrip';
import type { BarModel } from './useBarModel';

/** The strip's tile: the shared reference thumbnail, typed to the strip's references. */
const Tile = ReferenceThumbnail as ComponentType<TileProps>;
const str = (v: unknown) => (typeof v === 'string' ? v : '');

export function BarTopRow({ bar }: { bar: BarModel }) {
  const { node, nodeType, references, segmentIds, isFirstLast, frames, setHover, stripActions, hasTransform, audio, update, look, menus, layout } = bar;
  const { currentProjectId, isLight, sizeConfig, api } = bar.view;
  const { tooltip: translateTitle, busy: isTranslatingPrompt, run: runTranslation } = bar.translation;
  const { shown: showInspector, setShown: setShowInspector } = bar.inspector;
  const { open: isAudioWorkbenchOpen, setOpen: setIsAudioWorkbenchOpen } = bar.audioWorkbench;
  return (
    <div className="flex items-center gap-2 px-3 pt-2.5">
      <div className="min-w-0 flex-1">
        <ReferenceStrip
          nodeType={nodeType}
          references={references}
          referencedIds={segmentIds}
          isFirstLastFrame={isFirstLast}
          firstFrameNodeId={frames.firstFrameNodeId}
          lastFrameNodeId={frames.lastFrameNodeId}
          currentProjectId={currentProjectId}
          isLight={isLight}
          nodeBorderRadius={sizeConfig.nodeBorderRadius}
          runtimePreviewUrl={api.getRuntimePreviewUrl}
          Tile={Tile}
          onHoverPreview={setHover}
          {...stripActions}
          replacement={hasTransform ? <AudioTransformSourceChip track={audio!.sourceTrackNumber} /> : undefined}
          trailing={audio?.capability.mode === 'music' && !hasTransform ? <SongTitleField value={str(node.audioTitle)} onChange={(v) => update({ audioTitle: v })} /> : undefined}
        />
      </div>
      {!hasTransform ? (
        <div className="flex flex-none items-center gap-1">
          {audio?.capability.mode === 'music' ? (
            <>
              <ToolButton look={look} square={false} testId="canvas-audio-custom-mode" title={audio.isCustomLyricsMode ? '自定义歌词' : '灵感创作'} label="音乐创作模式" active={audio.isCustomLyricsMode} onClick={() => update(lyricsModePatch(!audio.isCustomLyricsMode))}>
                {audio.isCustomLyricsMode ? '歌词' : '灵感'}
              </ToolButton>
              <ToolButton look={look} square={false} testId="canvas-audio-instrumental-mode" title={audio.isInstrumental ? '纯音乐' : '含人声'} label="人声模式" active={audio.isInstrumental} onClick={() => update(instrumentalPatch(!audio.isInstrumental))}>
                {audio.isInstrumental ? '纯音乐' : '人声'}
              </ToolButton>
            </>
          ) : null}
          {nodeType === 'audio' ? (
            <ToolButton
              look={look}
              testId="canvas-audio-workbench"
              title="音频工作台：参数说明、AI 助手、音色克隆与提交 JSON"
              label="打开音频工作台"
              active={isAudioWorkbenchOpen}
              onClick={() => {
                menus.closeEditorDropdowns();
                setIsAudioWorkbenchOpen(true);
              }}
            >
              <AudioWaveform size={14} />
            </ToolButton>
          ) : null}
          {nodeType === 'text' ? (
            <ToolButton
              look={look}
              square={false}
              testId="canvas-text-web-search"
              title={node.textWebSearchEnabled === true ? '联网搜索已开启；当前模型或线路不支持时会在节点附近报错' : '开启联网搜索（需要当前模型和线路支持 web_search）'}
              label={node.textWebSearchEnabled === true ? '关闭联网搜索' : '开启联网搜索'}
              active={node.textWebSearchEnabled === true}
              onClick={() => update({ textWebSearchEnabled: node.textWebSearchEnabled !== true })}
            >
              <Globe size={13} />
              联网
            </ToolButton>
          ) : null}
          {nodeType === 'text' || nodeType === 'image' || nodeType === 'video' || nodeType === 'audio' ? (
            <ToolButton look={look} testId="canvas-prompt-translate" title={translateTitle} label="中英互译提示词" disabled={isTranslatingPrompt} onClick={runTranslation}>
              {isTranslatingPrompt ? <Loader2 size={14} className="animate-spin" /> : <Languages size={14} />}
            </ToolButton>
          ) : null}
          {nodeType === 'text' || nodeType === 'image' || nodeType === 'video' ? (
            <div data-dropdown="">
              <ToolButton look={look} testId="canvas-node-preset" title="预设" active={menus.open.preset} onClick={(e) => menus.toggleMenu('preset', e.currentTarget, menuSizes.preset())}>
                <PencilLine size={14} />
              </ToolButton>
            </div>
          ) : null}
          {nodeType === 'image' || nodeType === 'video' || nodeType === 'audio' ? (
            <ToolButton
              look={look}
              testId="canvas-node-full-prompt"
              title={showInspector ? '隐藏提交 JSON' : '查看提交 JSON'}
              active={showInspector}
              onClick={() => {
                menus.closeEditorDropdowns();
                setShowInspector(!showInspector);
              }}
            >
              <BookOpen size={14} />
            </ToolButton>
          ) : null}
          <ToolButton look={look} testId="canvas-node-prompt-expand" title={layout.isPromptExpanded ? '收起提示词输入框' : '展开提示词输入框'} onClick={() => layout.setIsPromptExpanded(!layout.isPromptExpanded)}>
            <Maximize2 size={14} className={layout.isPromptExpanded ? 'rotate-180' : ''} />
          </ToolButton>
        </div>
      ) : null}
    </div>
  );
}
