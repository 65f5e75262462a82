// The workspace's interface settings as state, with their storage steps: the theme,
// all 27 keys on every change, the panel sizes, and the defaults revision at mount.
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { readUiPreferences, writeUiPreferences } from '../../shell/uiPreferences';
import {
  applyDefaultsRevision,
  deriveSizes,
  readInterfaceSettings,
  removeAllSettings,
  settingDefaults,
  settingNames,
  uiDefaultsVersion,
  uiDefaultsVersionKey,
  writeAllSettings,
  type DerivedSizes,
  type InterfaceSettings,
  type SettingName,
} from './interfaceSettings';

type CanvasTheme = 'dark' | 'light';

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function quietly(action: () => void): void {
  try {
    action();
  } catch {
    /* storage failures leave the in-memory values in force */
  }
}

export interface InterfaceSettingsState {
  canvasTheme: CanvasTheme;
  isLight: boolean;
  setCanvasTheme: (theme: CanvasTheme) => void;
  toggleCanvasTheme: () => void;
  settings: InterfaceSettings;
  setSetting: (name: SettingName, value: number) => void;
  resetInterfaceSettings: (event?: Pick<ReactMouseEvent, 'stopPropagation'>) => void;
  sizes: DerivedSizes;
}

export function useInterfaceSettings(): InterfaceSettingsState {
  const [canvasTheme, setCanvasTheme] = useState<CanvasTheme>(() =>
    readUiPreferences().theme === 'light' ? 'light' : 'dark',
  );
  const [settings, setSettings] = useState<InterfaceSettings>(() => readInterfaceSettings(storage(), readUiPreferences()));

  useEffect(() => {
    quietly(() => writeUiPreferences({ theme: canvasTheme }));
  }, [canvasTheme]);

  const values = settingNames.map((n) => settings[n]);
  useEffect(() => {
    const s = storage();
    if (s) writeAllSettings(s, settings);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- written when any setting changes: one entry per setting, in a fixed order
  }, values);

  useEffect(() => {
    quietly(() =>
      writeUiPreferences({
        minimapScale: settings.minimap_scale,
        panelSizes: {
          leftSidebar: settings.left_sidebar_width,
          rightSidebar: settings.right_sidebar_width,
          settingsSidebar: settings.settings_sidebar_width,
        },
      }),
    );
  }, [settings.minimap_scale, settings.left_sidebar_width, settings.right_sidebar_width, settings.settings_sidebar_width]);

  const revised = useRef(false);
  useEffect(() => {
    if (revised.current) return;
    revised.current = true;
    const s = storage();
    let marker: string | null = null;
    quietly(() => {
      marker = s?.getItem(uiDefaultsVersionKey) ?? null;
    });
    if (marker === uiDefaultsVersion) return;
    setSettings((prev) => applyDefaultsRevision(prev));
    quietly(() => s?.setItem(uiDefaultsVersionKey, uiDefaultsVersion));
  }, []);

  const setSetting = useCallback((name: SettingName, value: number) => {
    setSettings((prev) => (prev[name] === value ? prev : { ...prev, [name]: value }));
  }, []);

  const resetInterfaceSettings = useCallback((event?: Pick<ReactMouseEvent, 'stopPropagation'>) => {
    event?.stopPropagation();
    const s = storage();
    if (s) removeAllSettings(s);
    setSettings({ ...settingDefaults });
  }, []);

  const toggleCanvasTheme = useCallback(() => setCanvasTheme((t) => (t === 'dark' ? 'light' : 'dark')), []);
  const sizes = useMemo(() => deriveSizes(settings), [settings]);

  return {
    canvasTheme,
    isLight: canvasTheme === 'light',
    setCanvasTheme,
    toggleCanvasTheme,
    settings,
    setSetting,
    resetInterfaceSettings,
    sizes,
  };
}

interface Point {
  x: number;
  y: number;
}

/** Open state and position of the floating settings panel, dragged without bounds. */
export function useInterfaceSettingsPanel(getCanvasScreenCenter: () => Point) {
  const [isInterfaceSettingsOpen, setIsInterfaceSettingsOpen] = useState(false);
  const [interfaceSettingsPosition, setInterfaceSettingsPosition] = useState<Point | null>(null);
  const positionRef = useRef<Point | null>(null);
  positionRef.current = interfaceSettingsPosition;
  const centerRef = useRef(getCanvasScreenCenter);
  centerRef.current = getCanvasScreenCenter;

  const openInterfaceSettings = useCallback(() => {
    if (!positionRef.current) setInterfaceSettingsPosition(centerRef.current());
    setIsInterfaceSettingsOpen(true);
  }, []);

  const startInterfaceSettingsDrag = useCallback((event: Pick<MouseEvent, 'clientX' | 'clientY'>) => {
    const start = positionRef.current ?? centerRef.current();
    if (!positionRef.current) setInterfaceSettingsPosition(start);
    const pointer = { x: event.clientX, y: event.clientY };
    const onMove = (e: MouseEvent) => setInterfaceSettingsPosition({ x: start.x + e.clientX - pointer.x, y: start.y + e.clientY - pointer.y });
    const onUp = () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
  }, []);

  return {
    isInterfaceSettingsOpen,
    setIsInterfaceSettingsOpen,
    interfaceSettingsPosition,
    openInterfaceSettings,
    startInterfaceSettingsDrag,
  };
}

/** Centre of the canvas stage on screen, else of the window. */
export function canvasScreenCenter(stage: Element | null | undefined): Point {
  if (stage) {
    const r = stage.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }
  return { x: window.innerWidth / 2, y: window.innerHeight / 2 };
}
