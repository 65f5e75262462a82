// The bar's menus, each drawn in the bar's look at its placed spot while open; a choice in
// one closes the bar's menus.
import { ColorMenu, ModelMenu, PresetMenu, SizeMenu } from '../controls/BarControls';
import type { MenuKey } from '../controls/placement';
import { aspectRatioPatch } from '../run/imageSettings';
import { multiReferenceLimitError, multiReferenceLimits, multiReferenceLimitSummary } from '../video/referenceLimits';
import { VideoSettingsMenu } from '../video/VideoSettingsMenu';
import { AudioOptionMenu } from './AudioOptionMenu';
import type { BarModel } from './useBarModel';

export function BarMenus({ bar }: { bar: BarModel }) {
  const { view, node, nodeType, menus, look, fonts, choice, chosen, chooseModel, image, video, videoCapability, audio, references, requestModel, nodeSizes, busy, update, editorRef, t } = bar;
  const { isLight, api } = view;
  const menuAt = (key: MenuKey) => ({ look, placement: menus.placements[key] });
  const thenClose =
    <A,>(act: (a: A) => void) =>
    (a: A) => {
      act(a);
      menus.closeEditorDropdowns();
    };
  return (
    <>
      {menus.open.model ? (
        <ModelMenu
          {...menuAt('model')}
          nodeType={nodeType}
          models={choice.offered}
          chosenId={chosen?.id}
          onChoose={thenClose(chooseModel)}
        />
      ) : null}
      {menus.open.size && image ? (
        <SizeMenu
          {...menuAt('size')}
          qualities={image.config.qualities}
          quality={image.quality}
          resolutions={image.resolutionOptions}
          resolution={image.resolution}
          ratios={image.ratioOptions}
          ratio={image.aspectRatio}
          onQuality={(v) => update({ imageQuality: v })}
          onResolution={(v) => update({ resolution: v })}
          onRatio={(v) => {
            const patch = aspectRatioPatch(node, v, nodeSizes, busy);
            if (patch) update(patch);
          }}
        />
      ) : null}
      {menus.open.size && video && videoCapability && menus.placements.size ? (
        <VideoSettingsMenu
          settings={video}
          requestModelId={requestModel}
          placement={menus.placements.size}
          multiReferenceTitle={multiReferenceLimitError(multiReferenceLimits(videoCapability), references.map((r) => r.type)) || multiReferenceLimitSummary(multiReferenceLimits(videoCapability))}
          isLight={isLight}
          optionFont={fonts.optionFont}
          onUpdate={update}
          onRatio={(v) => {
            const patch = aspectRatioPatch(node, v, nodeSizes, false);
            if (patch) update(patch);
          }}
        />
      ) : null}
      {menus.open.audio && audio ? (
        <AudioOptionMenu {...menuAt('audio')} kind={menus.open.audio} node={node} settings={audio} onUpdate={update} onClose={() => menus.closeEditorDropdowns()} />
      ) : null}
      {menus.open.color ? <ColorMenu {...menuAt('color')} t={t} color={view.nodeBackgroundColor} onCustom={view.setNodeBackgroundColor} onQuick={thenClose(view.setNodeBackgroundColor)} /> : null}
      {menus.open.preset ? (
        <PresetMenu
          {...menuAt('preset')}
          t={t}
          presets={view.promptPresets}
          onChoose={thenClose((p) => editorRef.current?.appendText(p.content))}
          onManage={thenClose((r) => api.onOpenPresetManager?.({ x: r.left, y: r.top, width: r.width, height: r.height }))}
        />
      ) : null}
    </>
  );
}
