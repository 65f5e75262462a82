// Trimmed clips through the native `trim_video` command, written as new MP4 files
// inside the project's "assets/videos/" folder.
import { isDesktop, trimVideo } from '../../shell/ipc';
import { readMediaBytes, resolveMediaUrl } from '../../store/media/mediaRefs';
import { writeProjectAsset } from '../../store/projectFiles';
import { getStorageLocation, toAbsoluteStoragePath } from '../../store/storageLocation';
import { clipOutputPath, joinProjectPath, trimSourceAssetName, trimSourcePrefix, type ClipResult } from './derivedMedia';

export interface TrimDeps {
  isDesktop: () => boolean;
  waitForStorage: () => Promise<unknown>;
  projectFolder: (projectId: string) => string | null;
  resolveMediaUrl: (projectId: string, content: string) => string;
  readMediaBytes: (url: string, projectId: string) => Promise<Uint8Array>;
  writeProjectAsset: (projectId: string, name: string, bytes: Uint8Array, mimeType: string) => Promise<unknown>;
  trimVideo: (args: { projectDir: string; inputPath: string; outputPath: string; startSeconds: number; endSeconds: number }) => Promise<{
    outputPath: string;
    sizeBytes: number;
    strategy: string;
  }>;
  now: () => number;
}

const defaultTrimDeps: TrimDeps = {
  isDesktop,
  waitForStorage: getStorageLocation,
  projectFolder: (projectId) => toAbsoluteStoragePath(projectId),
  resolveMediaUrl,
  readMediaBytes: (url, projectId) => readMediaBytes(url, projectId),
  writeProjectAsset,
  trimVideo,
  now: Date.now,
};

/** A project-relative path of the video inside "assets/videos/", copying it there when needed. */
export async function ensureTrimSource(projectId: string, content: string, deps: TrimDeps = defaultTrimDeps): Promise<string> {
  if (content.startsWith(trimSourcePrefix)) return content;
  const url = deps.resolveMediaUrl(projectId, content);
  if (!url) throw new Error('无法读取源视频');
  const bytes = await deps.readMediaBytes(url, projectId);
  if (!bytes.byteLength) throw new Error('源视频内容为空');
  const path = await deps.writeProjectAsset(projectId, trimSourceAssetName(deps.now()), bytes, 'video/mp4');
  if (typeof path !== 'string') throw new Error('无法读取源视频');
  return path;
}

export async function trimVideoClip(
  projectId: string,
  content: string | undefined,
  startSeconds: number,
  endSeconds: number,
  deps: TrimDeps = defaultTrimDeps,
): Promise<ClipResult> {
  if (!deps.isDesktop()) throw new Error('视频裁剪当前仅支持桌面客户端');
  const video = typeof content === 'string' ? content.trim() : '';
  if (!video) throw new Error('当前视频没有可裁剪内容');
  if (!Number.isFinite(startSeconds) || !Number.isFinite(endSeconds) || endSeconds - startSeconds < 0.1 - 1e-9) {
    throw new Error('请至少保留 0.1 秒的视频片段');
  }
  await deps.waitForStorage();
  const folder = deps.projectFolder(projectId);
  if (!folder) throw new Error('当前项目目录尚未准备好');
  const source = await ensureTrimSource(projectId, video, deps);
  const output = clipOutputPath(deps.now());
  let answer;
  try {
    answer = await deps.trimVideo({
      projectDir: folder,
      inputPath: joinProjectPath(folder, source),
      outputPath: joinProjectPath(folder, output),
      startSeconds,
      endSeconds,
    });
  } catch (e) {
    throw e instanceof Error ? e : new Error(String(e));
  }
  return { relativePath: output, sizeBytes: answer.sizeBytes, strategy: answer.strategy };
}
