// The bar's bottom row: the model, the settings of the node's kind, the point estimate and
// the run button.
import { AudioControls } from '../audio/AudioControls';
import { ColorButton, kindIcon, ModelButton, RunButton, SizeButton } from '../controls/BarControls';
import { menuSizes } from '../controls/placement';
import { imageSizeSummary } from '../run/imageSettings';
import { modelDisplayName, modelLabel } from '../run/modelChoice';
import { resumeAttentionTask } from '../run/useTaskRecovery';
import { VideoSettingsButton } from '../video/VideoSettingsMenu';
import type { BarModel } from './useBarModel';

export function BarBottomRow({ bar }: { bar: BarModel }) {
  const { node, nodeType, hasTransform, look, fonts, menus, modelRequest, video, audio, image, update, estimate, busy, requestNodeRun, chosen, t } = bar;
  const { isLight } = bar.view;
  const label = modelLabel(node.historyModelUnavailable, chosen);
  return (
    <div className="flex items-center gap-1.5 px-3 pb-2.5 pt-1">
      <div className="flex min-w-0 flex-1 items-center gap-1.5">
        {hasTransform ? (
          <span data-testid="canvas-audio-transform-model" title={`下游处理沿用 ${modelDisplayName(label)}`} className="flex h-8 min-w-0 items-center gap-1 opacity-80" style={{ maxWidth: 132, fontSize: fonts.controlFont }}>
            {kindIcon(nodeType, look.iconSize)}
            <span className="truncate">{modelDisplayName(label)}</span>
          </span>
        ) : (
          <ModelButton
            look={look}
            nodeType={nodeType}
            label={label}
            displayName={modelDisplayName(label)}
            open={menus.open.model}
            onClick={(e) => menus.toggleMenu('model', e.currentTarget, modelRequest)}
          />
        )}
        {video ? (
          <div data-dropdown="">
            <VideoSettingsButton settings={video} open={menus.open.size} onToggle={(button) => menus.toggleMenu('size', button, menuSizes.videoSettings())} controlFont={fonts.controlFont} controlRadius={fonts.controlRadius} isLight={isLight} />
          </div>
        ) : null}
        {audio ? (
          <AudioControls
            node={node}
            settings={audio}
            transformsSource={hasTransform}
            openKind={menus.open.audio}
            onToggleMenu={(kind, button) => menus.toggleAudioMenu(kind, button, menuSizes.audio(kind))}
            onUpdate={update}
            controlFont={fonts.controlFont}
            controlRadius={fonts.controlRadius}
            isLight={isLight}
          />
        ) : null}
        {image ? (
          <SizeButton look={look} ratio={image.aspectRatio} summary={imageSizeSummary(image)} open={menus.open.size} onClick={(e) => menus.toggleMenu('size', e.currentTarget, menuSizes.imageSize(image.ratioOptions.length))} />
        ) : null}
        {nodeType === 'text' ? <ColorButton look={look} color={bar.view.nodeBackgroundColor} open={menus.open.color} onClick={(e) => menus.toggleMenu('color', e.currentTarget, menuSizes.color())} /> : null}
      </div>
      <div className={`h-3 w-px flex-none ${isLight ? 'bg-black/15' : 'bg-white/15'}`} />
      <span data-testid="canvas-node-point-estimate" title={estimate.title} className="flex-none tabular-nums opacity-70" style={{ fontSize: Math.max(10, fonts.controlFont - 1) }}>
        {estimate.text}
      </span>
      <RunButton look={look} state={busy ? 'busy' : node.generationStatus === 'attention' ? 'attention' : 'idle'} label={t('generate')} onRun={() => void requestNodeRun()} onResume={() => resumeAttentionTask(node.id)} />
    </div>
  );
}
