// The top bar over the main column: the logo block with the project name.
import { LogoGestureButton } from './LogoGestureButton';
import { ProjectNameEditor } from './ProjectNameEditor';

interface TopBarProps {
  isImmersiveMode: boolean;
  canvasTheme: 'dark' | 'light';
  logoSize: number;
  headerZoom: number;
  headerLeftPadding: number;
  projectDisplayName: string;
  onRenameProject: (name: string) => void;
  onToggleProjects: () => void;
  onToggleSettings: () => void;
  onToggleImmersive: () => void;
}

const nothing = () => undefined;

export function TopBar(p: TopBarProps) {
  return (
    <div className="pointer-events-none absolute top-0 right-0 left-0 z-50 flex items-start justify-between pt-4" data-testid="top-bar">
      <div className="pointer-events-auto" data-canvas-chrome="" style={{ zoom: p.headerZoom, paddingLeft: p.headerLeftPadding }}>
        {/* Immersive mode keeps only the logo's way back; the drags and the name go. */}
        <LogoGestureButton
          isImmersiveMode={p.isImmersiveMode}
          canvasTheme={p.canvasTheme}
          logoSize={p.logoSize}
          onToggleProjects={p.isImmersiveMode ? nothing : p.onToggleProjects}
          onToggleSettings={p.isImmersiveMode ? nothing : p.onToggleSettings}
          onToggleImmersive={p.onToggleImmersive}
          sideContent={
            p.isImmersiveMode ? undefined : (
              <ProjectNameEditor displayName={p.projectDisplayName} isLight={p.canvasTheme === 'light'} headerZoom={p.headerZoom} onRename={p.onRenameProject} />
            )
          }
        />
      </div>
      {p.isImmersiveMode ? null : <div />}
    </div>
  );
}
