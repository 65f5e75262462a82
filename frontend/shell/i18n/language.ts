// Language ids and the lookup rule, apart from the tables themselves (which load with the workspace).
export type Text = string | readonly string[];
export type UiTextTable = Readonly<Record<string, Text>>;
export type LanguageId = 'zh' | 'en';

export function isLanguageId(value: unknown): value is LanguageId {
  return value === 'zh' || value === 'en';
}

/** Looks a key up in one table: empty or missing texts show the key. */
export function lookupText(table: UiTextTable, key: string): Text {
  const value = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
  if (value === undefined || value.length === 0) return key;
  return value;
}
