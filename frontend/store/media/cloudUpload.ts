// The browser build's upload of imported media to the account service. The account
// client hands it in at start, so the store does not import the client.
export type CloudAssetUpload = (projectId: string, file: Blob, fileName: string) => Promise<{ url?: string }>;

let upload: CloudAssetUpload = () => Promise.reject(new Error('Cloud asset upload is not set up'));

export function setCloudAssetUpload(next: CloudAssetUpload): void {
  upload = next;
}

export const uploadCloudAsset: CloudAssetUpload = (projectId, file, fileName) => upload(projectId, file, fileName);
