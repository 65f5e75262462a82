// The native commands the store calls (camelCase arguments; a rejection is the
// plain error string).
export {
  authorizePath,
  verifyWritableDirectory,
  writeProjectFileParts,
  projectFileStamp,
  readProjectFileBytes,
  holdProjectFile,
  exportPortableProjectFolder,
  inspectPortableProjectFolder,
  importPortableProjectFolder,
  getModelApiKey,
  setModelApiKey,
  openSaveFolder,
  type PortableProjectSummary,
  type ProjectFileStamp,
  type ProjectWriteAnswer,
} from '../shell/ipc';
