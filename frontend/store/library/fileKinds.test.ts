import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { extractDocumentText, isAudioFile, isImageFile, isTextDocumentFile, isVideoFile } from './fileKinds';

const fixture = (name: string) => new Uint8Array(readFileSync(resolve(__dirname, '../../e2e/fixtures', name)));

describe('file kinds', () => {
  it.each([
    [{ name: 'REPORT.DOCX' }, 'text'],
    [{ name: 'paste', type: 'image/png' }, 'image'],
    [{ name: 'a.Mkv' }, 'video'],
    [{ name: 'a.m4a' }, 'audio'],
    [{ name: 'a.pdf', type: 'application/pdf' }, 'none'],
  ])('%j is %s', (file, kind) => {
    const found = isTextDocumentFile(file) ? 'text' : isImageFile(file) ? 'image' : isVideoFile(file) ? 'video' : isAudioFile(file) ? 'audio' : 'none';
    expect(found).toBe(kind);
  });
});

describe('document text', () => {
  it('reads a Word document through the converter', async () => {
    const text = await extractDocumentText('分镜.DOCX', fixture('storyboard.docx'));
    expect(text).toContain('分镜脚本第一段');
    expect(text).toContain('Second paragraph');
  });

  it('fails on a broken Word document', async () => {
    const broken = fixture('storyboard.docx').slice(0, 200);
    await expect(extractDocumentText('broken.docx', broken)).rejects.toThrow();
    await expect(extractDocumentText('old.doc', new TextEncoder().encode('not a zip'))).rejects.toThrow();
  });

  it('decodes UTF-8 without the byte-order mark', async () => {
    const bytes = new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode('你好'), 0xff]);
    expect(await extractDocumentText('a.md', bytes)).toBe('你好\ufffd');
  });
});
