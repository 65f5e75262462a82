// The native commands the store calls (camelCase arguments; a rejection is the
// plain error string).
export {
  authorizePath,
  verifyWritableDirectory,
  writeProjectFileAtomic,
  projectFileStamp,
  type ProjectFileStamp,
  type ProjectFileWritten,
  exportPortableProjectFolder,
  inspectPortableProjectFolder,
  importPortableProjectFolder,
  getModelApiKey,
  setModelApiKey,
  openSaveFolder,
  type PortableProjectSummary,
} from '../shell/ipc';
