import { useEffect, useRef } from 'react';
import { Globe } from 'lucide-react';
import { panelTypography } from '../panelTypography';
import { useI18n } from './I18nProvider';
import { languageOptions } from './uiText';

export interface LanguageSelectorProps {
  isOpen: boolean;
  onOpenChange: (open: boolean) => void;
}

export function LanguageSelector({ isOpen, onOpenChange }: LanguageSelectorProps) {
  const { lang, setLang, t } = useI18n();
  const rootRef = useRef<HTMLDivElement>(null);
  const fontSize = panelTypography.settings.rowLabel;
  const current = languageOptions.find((o) => o.id === lang);

  useEffect(() => {
    if (!isOpen) return undefined;
    const onPress = (event: MouseEvent) => {
      if (rootRef.current && !rootRef.current.contains(event.target as Node)) onOpenChange(false);
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [isOpen, onOpenChange]);

  return (
    <div ref={rootRef} className="relative inline-block" data-testid="language-selector">
      <button
        type="button"
        title={t('interfaceLang')}
        className="flex items-center gap-1.5 rounded-md px-2 py-1 hover:bg-white/10"
        style={{ fontSize }}
        onClick={() => onOpenChange(!isOpen)}
      >
        <Globe size={22} />
        <span>{current ? current.label : t('chinese')}</span>
      </button>
      {isOpen && (
        <div
          role="menu"
          className="absolute right-0 top-full z-50 mt-1 overflow-hidden rounded-md border border-white/10 bg-neutral-900 shadow-lg"
          style={{ width: 160, maxWidth: 'calc(100vw - 32px)' }}
        >
          {languageOptions.map((option) => (
            <button
              key={option.id}
              type="button"
              role="menuitem"
              aria-current={option.id === lang}
              className={`block w-full px-3 py-2 text-left hover:bg-white/10 ${option.id === lang ? 'bg-white/15 font-medium' : ''}`}
              style={{ fontSize }}
              onClick={() => {
                setLang(option.id);
                onOpenChange(false);
              }}
            >
              {option.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
