// The one error type of media import, with the code the toasts map to texts.
export type MediaImportErrorCode =
  | 'unsupported-media'
  | 'source-read-failed'
  | 'authorization-failed'
  | 'asset-write-failed'
  | 'asset-resolve-failed'
  | 'asset-metadata-failed'
  | (string & {});

export class MediaImportError extends Error {
  readonly code: MediaImportErrorCode;
  readonly cause?: unknown;

  constructor(code: MediaImportErrorCode, message: string, cause?: unknown) {
    super(message);
    this.name = 'MediaImportError';
    this.code = code;
    if (cause !== undefined) this.cause = cause;
  }
}

export function isMediaImportError(value: unknown): value is MediaImportError {
  return value instanceof MediaImportError || (value instanceof Error && value.name === 'MediaImportError' && typeof (value as { code?: unknown }).code === 'string');
}

/** "authorization-failed" for permission-sounding messages, else the fallback. */
export function importErrorCodeFor(error: unknown, fallback: MediaImportErrorCode): MediaImportErrorCode {
  if (isMediaImportError(error)) return error.code;
  if (error instanceof Error) {
    const m = error.message.toLowerCase();
    if (m.includes('authorize') || m.includes('permission') || m.includes('forbidden')) return 'authorization-failed';
  }
  return fallback;
}

export function toMediaImportError(error: unknown, code: MediaImportErrorCode, message: string): MediaImportError {
  if (isMediaImportError(error)) return error as MediaImportError;
  if (error instanceof Error) return new MediaImportError(importErrorCodeFor(error, code), error.message || message, error);
  return new MediaImportError(code, message, error);
}
