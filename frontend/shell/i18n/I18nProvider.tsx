import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { readUiPreferences, writeUiPreferences } from '../uiPreferences';
import { isLanguageId, lookupText, type LanguageId, type UiTextTable } from './language';

export interface TextLookup {
  (key: 'v27Items' | 'v26Items'): readonly string[];
  (key: string): string;
}

export interface I18nValue {
  lang: LanguageId;
  setLang: (lang: LanguageId) => void;
  t: TextLookup;
}

type TextTables = Readonly<Record<LanguageId, UiTextTable>>;

const keyOnly = ((key: string) => key) as TextLookup;

export const I18nContext = createContext<I18nValue>({ lang: 'zh', setLang: () => undefined, t: keyOnly });

// The tables are a module of their own: the signed-out first screen reads none of them,
// and the workspace's loader waits for them beside its own module. Until then `t` answers keys.
let tables: TextTables | null = null;
let tablesLoading: Promise<TextTables> | null = null;
const tablesListeners = new Set<(t: TextTables) => void>();

export function loadTextTables(): Promise<TextTables> {
  tablesLoading ??= import('./uiText').then((m) => {
    tables = m.uiTextTables;
    for (const listener of tablesListeners) listener(m.uiTextTables);
    return m.uiTextTables;
  });
  return tablesLoading;
}

export function startingLanguage(): LanguageId {
  const stored = readUiPreferences().language;
  return isLanguageId(stored) ? stored : 'zh';
}

export function I18nProvider({ children }: { children?: ReactNode }) {
  const [lang, setLangState] = useState<LanguageId>(startingLanguage);
  const [loaded, setLoaded] = useState<TextTables | null>(tables);
  useEffect(() => {
    if (loaded) return undefined;
    if (tables) setLoaded(tables);
    tablesListeners.add(setLoaded);
    return () => {
      tablesListeners.delete(setLoaded);
    };
  }, [loaded]);
  const setLang = useCallback((next: LanguageId) => {
    if (!isLanguageId(next)) return;
    setLangState(next);
    writeUiPreferences({ language: next });
  }, []);
  const t = useMemo(() => (loaded ? (((key: string) => lookupText(loaded[lang], key)) as TextLookup) : keyOnly), [lang, loaded]);
  const value = useMemo(() => ({ lang, setLang, t }), [lang, setLang, t]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  return useContext(I18nContext);
}
