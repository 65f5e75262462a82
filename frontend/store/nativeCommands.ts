// The native commands the store calls (camelCase arguments; a rejection is the
// plain error string).
export {
  authorizePath,
  verifyWritableDirectory,
  writeProjectFileAtomic,
  exportPortableProjectFolder,
  inspectPortableProjectFolder,
  importPortableProjectFolder,
  getModelApiKey,
  setModelApiKey,
  readExternalFile,
  openSaveFolder,
  revealFileInFolder,
  type PortableProjectSummary,
  type ExportPortableArgs,
} from '../shell/ipc';
