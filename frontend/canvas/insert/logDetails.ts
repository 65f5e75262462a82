// Details of a media-import entry of the app log, in a fixed member order.
interface MediaLogContext {
  projectId: string;
  saveMode: string;
  savePathPresent: boolean;
}

const orNull = (v: unknown) => (v === undefined || v === null || v === '' ? null : v);

export function buildMediaLogDetails(facts: Record<string, unknown>, ctx: MediaLogContext): Record<string, unknown> {
  return {
    origin: facts.origin,
    fileName: facts.fileName,
    projectId: ctx.projectId,
    relativePath: orNull(facts.relativePath),
    resolvedUrl: orNull(facts.resolvedUrl),
    previewUrl: orNull(facts.previewUrl),
    probeResult: orNull(facts.probeResult),
    assetId: orNull(facts.assetId),
    payloadSource: orNull(facts.payloadSource),
    isDropPointInsideCanvas: facts.isDropPointInsideCanvas === undefined ? null : facts.isDropPointInsideCanvas,
    insertResult: orNull(facts.insertResult),
    saveMode: ctx.saveMode,
    savePathPresent: ctx.savePathPresent,
    error: facts.error,
  };
}
