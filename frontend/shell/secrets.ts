// The secrets this app holds (the account token, the global and relay API keys in
// web storage, the relay keys typed this session) and the scrub that takes them, and
// any bearer token, out of text bound for the log, the clipboard or disk.
import { fixedKeys, outsideKeys } from './storageKeys';

export const redacted = '[redacted]';

let cachedSecretValues: () => readonly string[] = () => [];

/** The model key cache hands in what it holds this session. */
export function setCachedSecretSource(source: () => readonly string[]): void {
  cachedSecretValues = source;
}

export function redactSecrets(text: string): string {
  return text.replace(/Bearer\s+[^\s"',;]+/g, `Bearer ${redacted}`);
}

function readRaw(key: string): string | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage.getItem(key);
  } catch {
    return null;
  }
}

const secretMember = /^(api_?key|token|authorization|password)$/i;

function collectSecretStrings(value: unknown, into: string[]): void {
  if (!value || typeof value !== 'object') return;
  for (const [key, v] of Object.entries(value as Record<string, unknown>)) {
    if (typeof v === 'string' && secretMember.test(key)) into.push(v);
    else collectSecretStrings(v, into);
  }
}

/** Every secret value the app knows of now, longest first. */
export function knownSecretValues(): string[] {
  const found: string[] = [...cachedSecretValues()];
  for (const key of [fixedKeys.cloudToken, outsideKeys.globalApiKey]) {
    const v = readRaw(key);
    if (v) found.push(v);
  }
  try {
    collectSecretStrings(JSON.parse(readRaw(outsideKeys.modelRelays) ?? 'null'), found);
  } catch {
    /* unreadable relay settings hold nothing to hide */
  }
  // Very short values would mask ordinary words.
  return [...new Set(found.map((v) => v.trim()).filter((v) => v.length >= 6))].sort((a, b) => b.length - a.length);
}

/** Removes bearer tokens and every known secret from a text. */
export function scrubSecrets(text: string, secrets: readonly string[] = knownSecretValues()): string {
  let out = redactSecrets(text);
  for (const s of secrets) out = out.split(s).join(redacted);
  return out;
}
