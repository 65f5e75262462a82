import { useCallback, useEffect, useRef, useState } from 'react';
import { toMediaImportError } from './mediaImportError';
import { logError } from './appLog';
import { userFacingMessage } from './rawErrors';
import type { TextLookup } from './i18n/I18nProvider';

export const toastDurationMs = 3000;

export interface GuardOptions {
  errorMessage?: string;
  suppressToast?: boolean;
  onError?: (error: unknown) => void;
}

export type RunGuarded = <T>(label: string, action: () => T | Promise<T>, options?: GuardOptions) => Promise<T | null>;

const mediaImportTextKeys: Record<string, string> = {
  'unsupported-media': 'mediaImportUnsupported',
  'source-read-failed': 'mediaImportReadFailed',
  'authorization-failed': 'mediaImportAuthorizationFailed',
  'asset-write-failed': 'mediaImportWriteFailed',
  'asset-resolve-failed': 'mediaImportResolveFailed',
  'asset-metadata-failed': 'mediaImportMetadataFallback',
};

/** Text key of a media-import failure. */
export function mediaImportTextKey(error: unknown): string {
  const code = toMediaImportError(error, 'asset-write-failed', 'Media import failed').code;
  return mediaImportTextKeys[code] ?? 'mediaImportFailed';
}

/** Runs an action; a failure is logged under "general", reported and gives null. */
export async function runGuardedAction<T>(
  label: string,
  action: () => T | Promise<T>,
  options: GuardOptions,
  showToast: (text: string) => void,
): Promise<T | null> {
  try {
    return await action();
  } catch (error) {
    logError('general', label, error);
    console.error(label, error);
    options.onError?.(error);
    if (!options.suppressToast) {
      showToast(options.errorMessage || (error instanceof Error ? error.message : label));
    }
    return null;
  }
}

export function useToast(t: TextLookup) {
  const [toastMessage, setToastMessage] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const showToast = useCallback((text: string, ms = toastDurationMs) => {
    if (timer.current) clearTimeout(timer.current);
    setToastMessage(userFacingMessage(text));
    timer.current = setTimeout(() => {
      timer.current = null;
      setToastMessage(null);
    }, ms);
  }, []);

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const getMediaImportMessage = useCallback((error: unknown) => t(mediaImportTextKey(error)), [t]);

  const runGuarded = useCallback<RunGuarded>(
    (label, action, options = {}) => runGuardedAction(label, action, options, showToast),
    [showToast],
  );

  return { toastMessage, showToast, getMediaImportMessage, runGuarded };
}
