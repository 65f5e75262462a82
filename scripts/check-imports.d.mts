export const forbidden: Record<string, string[]>;
export const editors: string[];
export function findImportViolations(frontendRoot?: string): string[];
export function editorGraph(editorDir: string): Map<string, string[]>;
export function findPartCycles(editorDir: string): { files: string[]; tangle: number; parts: number }[];
export function findEditorCycles(frontendRoot?: string, only?: string[]): string[];
