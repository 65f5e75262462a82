// What a finished media import hands the node factories.
export interface ImportedMedia {
  type: string;
  relativePath: string;
  aspectRatio?: string;
  width?: number;
  height?: number;
  sizeBytes?: number;
  mimeType?: string;
  name?: string;
  previewStatus?: string;
  [field: string]: unknown;
}
