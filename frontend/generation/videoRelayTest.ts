// STAND-IN for `testVideoRelay` of the video generation module, which is not built
// yet: same signature and behaviour (GET of the protocol's test path, bearer key,
// 15 s; only 401, 403 and 5xx fail). Replace the import in modelSettings.ts with
// the real one from './video' once it lands, and delete this file.
import { joinApiPath, relayFetch, relayHttpError, requestTimeoutSignal } from './requestBase';

const testPaths: Readonly<Record<string, string>> = { 'zizi-v8': '/v8/videos/generations/__mivo_connection_test__' };

export async function testVideoRelay(apiBase: string, apiKey: string, protocol: string): Promise<void> {
  const path = testPaths[protocol] ?? testPaths['zizi-v8'];
  const response = await relayFetch(joinApiPath(apiBase, path), {
    method: 'GET',
    headers: { Authorization: `Bearer ${apiKey}` },
    signal: requestTimeoutSignal(15_000),
  });
  if (response.status === 401 || response.status === 403 || response.status >= 500) throw await relayHttpError(response, '测试视频中转');
}
