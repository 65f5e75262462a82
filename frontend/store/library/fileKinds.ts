// Which files are text documents, images, videos or audio, and the text of a document.
import { audioExtensions, hasExtension, imageExtensions, videoExtensions } from '../media/mediaKinds';

export interface FileLike {
  name: string;
  type?: string;
}

export const maxTextUploadBytes = 5 * 1024 * 1024;
export const textDocumentExtensions = ['txt', 'md', 'doc', 'docx'] as const;

export const isTextDocumentName = (name: string) => hasExtension(name ?? '', textDocumentExtensions);
export const isTextDocumentFile = (file: FileLike) => isTextDocumentName(file.name);
const typeStarts = (file: FileLike, prefix: string) => (file.type ?? '').toLowerCase().startsWith(prefix);
export const isImageFile = (file: FileLike) => typeStarts(file, 'image/') || hasExtension(file.name ?? '', imageExtensions);
export const isVideoFile = (file: FileLike) => typeStarts(file, 'video/') || hasExtension(file.name ?? '', videoExtensions);
export const isAudioFile = (file: FileLike) => typeStarts(file, 'audio/') || hasExtension(file.name ?? '', audioExtensions);

export async function extractDocumentText(name: string, bytes: Uint8Array | ArrayBuffer | number[]): Promise<string> {
  const source = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes as ArrayBuffer);
  const lower = name.toLowerCase();
  if (lower.endsWith('.doc') || lower.endsWith('.docx')) {
    const copy = new Uint8Array(source.byteLength);
    copy.set(source);
    const mammoth = (await import('mammoth')).default;
    // The browser build of the converter reads `arrayBuffer`, the Node one `buffer`.
    const input = { arrayBuffer: copy.buffer, buffer: copy } as unknown as { arrayBuffer: ArrayBuffer };
    const result = await mammoth.extractRawText(input);
    return result.value;
  }
  return new TextDecoder('utf-8', { ignoreBOM: false }).decode(source);
}
