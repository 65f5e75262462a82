// STAND-IN for uploadCloudAsset of the account client (generation services and
// account); that client's request wrapper (session check on 401, request ids)
// replaces this plain request.
import { accountAuthHeaders, accountServiceOrigin } from '../storageKeys';

export async function uploadCloudAsset(projectId: string, file: Blob, fileName: string): Promise<{ url?: string }> {
  const response = await fetch(`${accountServiceOrigin()}/api/beta/assets`, {
    method: 'POST',
    headers: {
      ...accountAuthHeaders(),
      'Content-Type': file.type || 'application/octet-stream',
      'X-Mivo-Project-Id': projectId,
      'X-Mivo-File-Name': encodeURIComponent(fileName),
    },
    body: file,
  });
  if (!response.ok) throw new Error(`上传云端素材失败（${response.status}）`);
  return (await response.json()) as { url?: string };
}
