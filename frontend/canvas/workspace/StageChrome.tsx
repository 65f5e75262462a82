// The chrome over the stage: the add-node panel and menus, the minimap and the zoom toolbar.
import { useMemo, type CSSProperties } from 'react';
import { createPortal } from 'react-dom';
import { connectableNodeTypes } from '../../nodes/connectableNodeTypes';
import { useI18n } from '../../shell/i18n/I18nProvider';
import type { useInterfaceSettings } from '../chrome/useInterfaceSettings';
import { menuPositionInside } from '../chrome/popupPlacement';
import { BottomLeftBlock } from '../layers/BottomLeftBlock';
import { Live } from '../layers/DragLayer';
import { addNodeMenuItems } from '../../core/nodeKinds';
import { AddNodeMenu, addNodeMenuHeight, menuSizesOfScale } from '../layers/Overlays';
import { Minimap } from '../chrome/Minimap';
import { ZoomToolbar } from '../chrome/ZoomToolbar';
import { actionText as actionTextOf } from './shared';
import { useRecord } from '../../core/recordStore';
import type { WorkspaceStore } from './store/WorkspaceStore';
import type { DerivedViewsApi } from './useDerivedViews';
import type { ViewStateApi } from './useViewState';

interface StageChromeProps {
  workspace: WorkspaceStore;
  view: ViewStateApi;
  nodesById: DerivedViewsApi['nodesById'];
  interfaceSettings: ReturnType<typeof useInterfaceSettings>;
  addNodeStyles: { shellStyle?: CSSProperties } | null | undefined;
  runAction: (id: string, arg?: string) => boolean | void;
  setScaleAtOrigin: (scale: number) => void;
  resetMoveSnapping: () => void;
  openShortcuts: () => void;
}

export function StageChrome({ workspace, view, nodesById, interfaceSettings, addNodeStyles, runAction, setScaleAtOrigin, resetMoveSnapping, openShortcuts }: StageChromeProps) {
  const { t } = useI18n();
  const { nodes } = useRecord(workspace.graph.record);
  const { showGridSnap, danglingConnection, canvasAddNodeMenu, showNodePanel, showMinimap } = useRecord(workspace.interaction.record);
  const { setShowGridSnap, showGridSnapRef, setShowNodePanel, setShowMinimap } = workspace.interaction;
  const { scale, viewStore, scaleRef, canvasRef, canvasSize, setPan } = view;
  const { canvasTheme, isLight } = interfaceSettings;
  const danglingOptions = useMemo(() => {
    if (!danglingConnection) return [];
    const types = (danglingConnection.sourceIds ?? [danglingConnection.source]).map((id) => nodesById.get(id)?.type).filter(Boolean) as string[];
    return connectableNodeTypes(types);
  }, [danglingConnection, nodesById]);
  const menuLabel = (type: string) => (type === '3d' ? '3D' : t(type));
  const actionText = (id: string) => actionTextOf(id, t);
  const addEntries = addNodeMenuItems.map((m) => ({ ...m, label: menuLabel(m.type) }));
  const connectionEntries = addNodeMenuItems
    .filter((m) => danglingOptions.includes(m.type))
    .map((m) => ({ ...m, label: ({ text: t('textGen'), image: t('imageGen'), video: t('videoGen') } as Record<string, string>)[m.type] ?? menuLabel(m.type) }));

  const menuSizes = menuSizesOfScale(interfaceSettings.settings.add_node_panel_scale);
  const panelWidth = interfaceSettings.sizes.addNodeMenuWidth;
  const menuHeight = addNodeMenuHeight(addEntries.length, menuSizes);
  const connectionMenuHeight = addNodeMenuHeight(connectionEntries.length, menuSizes);


  return (
    <>
      {showNodePanel && typeof document !== 'undefined' &&
        createPortal(
          <AddNodeMenu
            testId="add-node-panel"
            title={actionText('add-node')}
            isLight={isLight}
            entries={addEntries}
            sizes={menuSizes}
            withTestIds
            onChoose={(type) => runAction('add-node', type)}
            onMouseLeave={() => setShowNodePanel(false)}
            className="fixed rounded-2xl"
            style={{ ...addNodeStyles?.shellStyle, zIndex: 97 }}
          />,
          document.body,
        )}
      {canvasAddNodeMenu.isOpen && (
        <AddNodeMenu
          testId="canvas-add-node-menu"
          title={actionText('add-node-at-menu')}
          isLight={isLight}
          entries={addEntries}
          withTestIds
          onChoose={(type) => runAction('add-node-at-menu', type)}
          className="absolute rounded-2xl"
          sizes={menuSizes}
          // Above the bottom-left block it may overlap near the bottom edge.
          style={{ ...menuPositionInside(canvasAddNodeMenu, panelWidth, menuHeight, canvasSize), width: panelWidth, height: menuHeight, borderRadius: interfaceSettings.settings.popup_border_radius, zIndex: 51 }}
        />
      )}
      {danglingConnection && (
        <Live store={viewStore}>
          {({ pan, scale }) => (
            <AddNodeMenu
              testId="connection-node-menu"
              title={actionText('add-connected-node')}
              isLight={isLight}
              entries={connectionEntries}
              withTestIds={false}
              sizes={menuSizes}
              onChoose={(type) => runAction('add-connected-node', type)}
              className="settings-scroll-area absolute overflow-y-auto rounded-2xl"
              style={{
                left: Math.min(Math.max(pan.x + danglingConnection.x * scale, 72), Math.max(72, window.innerWidth - panelWidth - 16)),
                top: Math.min(Math.max(pan.y + danglingConnection.y * scale - 80, 16), Math.max(16, window.innerHeight - connectionMenuHeight - 16)),
                width: panelWidth,
                height: connectionMenuHeight,
                maxHeight: Math.max(120, connectionMenuHeight + 2 * interfaceSettings.settings.popup_padding),
                borderRadius: interfaceSettings.settings.popup_border_radius,
                zIndex: 100,
              }}
            />
          )}
        </Live>
      )}
      <BottomLeftBlock zoom={interfaceSettings.sizes.bottomBlockZoom}>
        {showMinimap && (
          <Live store={viewStore}>
            {({ pan, scale }) => (
              <Minimap
                nodes={nodes}
                pan={pan}
                scale={scale}
                canvasRef={canvasRef}
                canvasSize={canvasSize}
                onNavigate={(x, y) => setPan({ x, y })}
                mapWidth={interfaceSettings.sizes.mapWidth}
                mapHeight={interfaceSettings.sizes.mapHeight}
                isLight={isLight}
                nodeWidth={interfaceSettings.sizes.sizeConfig.nodeWidth}
                nodeHeight={interfaceSettings.sizes.sizeConfig.nodeHeight}
                audioHeight={interfaceSettings.sizes.sizeConfig.audioHeight}
              />
            )}
          </Live>
        )}
        <ZoomToolbar
          isLight={isLight}
          scale={scale}
          showGridSnap={showGridSnap}
          showMinimap={showMinimap}
          canvasTheme={canvasTheme}
          onZoomIn={() => setScaleAtOrigin(scaleRef.current + 0.2)}
          onZoomOut={() => setScaleAtOrigin(scaleRef.current - 0.2)}
          onScaleChange={setScaleAtOrigin}
          onResetZoom={() => runAction('zoom-reset')}
          onFitToScreen={() => runAction('fit-view')}
          onToggleGridSnap={() => {
            showGridSnapRef.current = !showGridSnapRef.current;
            setShowGridSnap(showGridSnapRef.current);
            resetMoveSnapping();
          }}
          onToggleMinimap={() => setShowMinimap((v) => !v)}
          onToggleCanvasTheme={interfaceSettings.toggleCanvasTheme}
          onOpenShortcuts={openShortcuts}
          labels={{
            minimap: t('minimap'),
            gridSnap: t('gridSnap'),
            resetZoom: actionText('zoom-reset'),
            fitScreen: actionText('fit-view'),
            darkCanvas: t('darkCanvas'),
            lightCanvas: t('lightCanvas'),
            shortcuts: t('shortcuts'),
          }}
        />
      </BottomLeftBlock>
    </>
  );
}
