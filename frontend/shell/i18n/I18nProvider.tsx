import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import { readUiPreferences, writeUiPreferences } from '../../store/uiPreferences';
import { isLanguageId, lookupText, uiTextTables, type LanguageId } from './uiText';

export interface TextLookup {
  (key: 'v27Items' | 'v26Items'): readonly string[];
  (key: string): string;
}

export interface I18nValue {
  lang: LanguageId;
  setLang: (lang: LanguageId) => void;
  t: TextLookup;
}

const keyOnly = ((key: string) => key) as TextLookup;

export const I18nContext = createContext<I18nValue>({ lang: 'zh', setLang: () => undefined, t: keyOnly });

export function startingLanguage(): LanguageId {
  const stored = readUiPreferences().language;
  return isLanguageId(stored) ? stored : 'zh';
}

export function I18nProvider({ children }: { children?: ReactNode }) {
  const [lang, setLangState] = useState<LanguageId>(startingLanguage);
  const setLang = useCallback((next: LanguageId) => {
    if (!isLanguageId(next)) return;
    setLangState(next);
    writeUiPreferences({ language: next });
  }, []);
  const t = useMemo(() => ((key: string) => lookupText(uiTextTables[lang], key)) as TextLookup, [lang]);
  const value = useMemo(() => ({ lang, setLang, t }), [lang, setLang, t]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  return useContext(I18nContext);
}
