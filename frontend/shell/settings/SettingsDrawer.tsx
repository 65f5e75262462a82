// The settings drawer along the left edge: the language and the model settings.
import { useState, type ComponentType } from 'react';
import { panelTypography } from '../panelTypography';
import { useI18n } from '../i18n/I18nProvider';
import { LanguageSelector } from '../i18n/LanguageSelector';

export interface ModelSettingsPanelProps {
  models: unknown[];
  setModels: (update: unknown) => void;
  projectModelPreferences: unknown;
  setProjectModelPreferences: (update: unknown) => void;
  globalApiEndpoint: string;
  globalApiKey: string;
  isLight: boolean;
  showToast?: (text: string) => void;
}

export interface SettingsDrawerProps extends Omit<ModelSettingsPanelProps, 'isLight'> {
  isLight: boolean;
  width: number;
  onClose: () => void;
  /** The model settings view; the drawer hands the model values to it unchanged. */
  ModelSettingsPanel?: ComponentType<ModelSettingsPanelProps>;
}

export function SettingsDrawer({ isLight, width, onClose, ModelSettingsPanel, ...model }: SettingsDrawerProps) {
  const { t } = useI18n();
  const [isLanguageMenuOpen, setLanguageMenuOpen] = useState(false);
  return (
    <>
      <div className="absolute inset-0 z-[10000]" onClick={onClose} data-testid="settings-drawer-overlay" />
      <aside
        className={`absolute top-0 bottom-0 left-0 z-[10001] flex flex-col border-r shadow-2xl ${
          isLight ? 'border-[#e5e5e5] bg-white text-[#333]' : 'border-[#222] bg-[#141414] text-[#e5e5e5]'
        }`}
        style={{ width }}
        data-testid="settings-drawer"
      >
        <div className="flex shrink-0 items-center justify-between px-5 py-4">
          <span className="font-semibold" style={{ fontSize: panelTypography.settings.headerText }}>
            {t('settings')}
          </span>
          <LanguageSelector isOpen={isLanguageMenuOpen} onOpenChange={setLanguageMenuOpen} />
        </div>
        <div className="settings-sidebar-scroll-area flex-1 overflow-y-auto px-5 pb-5">
          {ModelSettingsPanel ? <ModelSettingsPanel {...model} isLight={isLight} /> : null}
        </div>
      </aside>
    </>
  );
}
