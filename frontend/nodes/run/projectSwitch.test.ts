// A run whose project is closed while its request is out: nothing lands in the project
// opened since, and the task stored with the first project is finished by its recovery,
// with one charge report in all.
import { registerBuiltinNodeKinds } from '../kinds';
import { describe, expect, it, vi } from 'vitest';
import type { ImageResult } from '../../generation/requests/images';
import type { MediaTask } from '../../generation/requests/mediaTask';
import { modelCatalog, type ModelConfig } from '../../generation/models/modelCatalog';
import type { RelayResolution } from '../../generation/models/relaySettings';
import { isTaskLeased, textRunLeaseId } from '../../generation/requests/taskLeases';
import { mergeNodePatch, type NodeRecordLike } from '../api/fields';
import { runSunoAdvancedAction } from './audioActions';
import { projectStillOpen, runNodeGeneration, type RunHost } from './runNode';
import { continueMediaTask, type RecoveryRequests } from './taskRecovery';

registerBuiltinNodeKinds();

const model = (id: string) => modelCatalog.find((m) => m.id === id)!;
const official: RelayResolution = { apiBase: '', apiKey: '', usesCustomRelay: false, relayProtocol: 'openai-v1', requestModelId: '' };
const t = (k: string) => k;

/** The open project's graph as a workspace keeps it; `switchProject` closes it and answers what it stored. */
function workspace(start: NodeRecordLike, chosen: ModelConfig) {
  let open = true;
  let current = start;
  const written: unknown[] = [];
  const charges: unknown[] = [];
  const credits = { reserveCredits: vi.fn(() => 'reservation-1'), settleCredits: vi.fn(), refundCredits: vi.fn() };
  const host: RunHost = {
    node: () => current,
    nodes: () => [current],
    edges: () => [],
    projectId: 'p1',
    models: [chosen],
    chosenModel: chosen,
    lang: 'zh',
    t,
    imageSettings: { aspectRatio: '1:1', resolution: '1K' },
    getRuntimePreviewUrl: (r) => r,
    update: (patch) => {
      written.push(patch);
      current = mergeNodePatch(current, patch);
    },
    setContent: (text) => {
      written.push(text);
      current = { ...current, content: text };
    },
    addHistory: (e) => written.push(e),
    addAsset: (a) => written.push(a),
    toast: (text) => written.push(text),
    credits,
    isProjectOpen: () => open,
    requests: { getGlobalApiKey: async () => '', resolveRelay: () => official, emitStarCharge: (c) => void charges.push(c) },
  };
  return {
    host,
    credits,
    charges,
    written,
    node: () => current,
    switchProject: () => {
      open = false;
      return { node: current, writes: written.length };
    },
  };
}

const billing = { pointsConsumed: 7, pointsBalance: 93, requestId: 'rq-1' };
const imageResult: ImageResult = { urls: ['https://x/i.png'], requestedModel: 'gpt-image-2', executionMode: 'sync', billing };
type Options = { onTaskSubmitted?: (id: string) => void; onProgress?: (p: number) => void };
type Switch = () => unknown;

describe('a project switch during a run', () => {
  it.each([
    {
      kind: 'image',
      node: { id: 'n', type: 'image', promptText: 'cat' },
      chosen: 'gpt-image-2',
      request: (switchProject: Switch) => ({ generateImages: vi.fn(async () => (switchProject(), imageResult)) as never }),
      recovery: { recoverImageRequest: vi.fn(async () => imageResult) },
    },
    {
      kind: 'video',
      node: { id: 'n', type: 'video', promptText: 'sea' },
      chosen: 'seedance-2.0',
      request: (switchProject: Switch) => ({
        generateVideo: vi.fn(async (_b: string, _k: string, _m: string, _p: string, o: Options) => {
          o.onTaskSubmitted?.('vt-1');
          switchProject();
          o.onProgress?.(60);
          return { url: 'https://x/v.mp4', taskId: 'vt-1', status: 'succeeded', requestedModel: 'seedance', billing };
        }) as never,
      }),
      recovery: { resumeVideoTask: vi.fn(async () => ({ url: 'https://x/v.mp4', taskId: 'vt-1', status: 'succeeded', requestedModel: 'seedance', billing })) as never },
    },
    {
      kind: 'audio',
      node: { id: 'n', type: 'audio', promptText: 'rain song' },
      chosen: 'suno-5.5',
      request: (switchProject: Switch) => ({ generateMusic: vi.fn(async () => (switchProject(), { url: 'https://x/a.mp3', requestedModel: 'suno_music', billing })) as never }),
      recovery: { recoverAudioRequest: vi.fn(async () => ({ url: 'https://x/a.mp3', requestedModel: 'suno_music', billing })) },
    },
  ])('$kind: the late result writes nothing, the task stays stored in flight, and its recovery reports the charge once', async ({ node, chosen, request, recovery }) => {
    const w = workspace(node, model(chosen));
    let stored: { node: NodeRecordLike; writes: number } | undefined;
    w.host.requests = { ...w.host.requests, ...request(() => (stored = w.switchProject())) };
    await runNodeGeneration(w.host);

    expect(w.written).toHaveLength(stored!.writes);
    expect(w.charges).toEqual([]);
    expect(w.credits.settleCredits).not.toHaveBeenCalled();
    expect(w.credits.refundCredits).not.toHaveBeenCalled();
    const task = stored!.node.mediaTask as MediaTask;
    expect(['pending', 'processing']).toContain(task.phase);
    expect(isTaskLeased(task.operationId)).toBe(false);

    // The first project opened again: its recovery finishes the task.
    let reopened = stored!.node;
    const charges: unknown[] = [];
    await continueMediaTask(
      {
        node: () => reopened,
        models: modelCatalog,
        update: (patch) => (reopened = mergeNodePatch(reopened, patch)),
        setContent: (text) => (reopened = { ...reopened, content: text }),
        credits: w.credits,
        requests: { getGlobalApiKey: async () => '', resolveRelay: () => official, emitStarCharge: (c) => void charges.push(c), ...(recovery as Partial<RecoveryRequests>) },
      },
      task,
      { cancelled: () => false },
    );
    expect(reopened).toMatchObject({ generationStatus: 'success', mediaTask: { phase: 'success', billingReported: true } });
    expect(charges).toHaveLength(1);
  });

  it('text: the answer is not written and the node is left busy for the reopened view to offer a new run', async () => {
    const w = workspace({ id: 'n', type: 'text', promptText: 'hi' }, model('deepseek-v4-flash'));
    let stored: { node: NodeRecordLike; writes: number } | undefined;
    w.host.requests = { ...w.host.requests, chatCompletion: vi.fn(async () => ((stored = w.switchProject()), 'answer')) };
    await runNodeGeneration(w.host);
    expect(w.written).toHaveLength(stored!.writes);
    expect(stored!.node.generationStatus).toBe('pending');
    expect(isTaskLeased(textRunLeaseId('n'))).toBe(false);
  });

  it('a switch while the run gets ready sends nothing and reserves nothing', async () => {
    const w = workspace({ id: 'n', type: 'image', promptText: 'cat' }, model('gpt-image-2'));
    const generateImages = vi.fn();
    w.host.requests = { ...w.host.requests, generateImages, getGlobalApiKey: async () => (w.switchProject(), '') };
    await runNodeGeneration(w.host);
    expect(generateImages).not.toHaveBeenCalled();
    expect(w.credits.reserveCredits).not.toHaveBeenCalled();
    expect(w.written).toEqual([]);
  });

  it('a Suno follow-up action: the late result writes nothing and reports no charge', async () => {
    const w = workspace({ id: 'n', type: 'audio', mediaTask: { taskId: 'src-1' }, generationStatus: 'success' }, model('suno-5.5'));
    let stored: { node: NodeRecordLike; writes: number } | undefined;
    const generateMusic = vi.fn(async () => ((stored = w.switchProject()), { url: 'https://x/e.mp3', requestedModel: 'suno_music', billing }));
    await runSunoAdvancedAction({ ...w.host, requests: { ...w.host.requests, generateMusic: generateMusic as never } }, { action: 'extend', continueAt: 30 });
    expect(generateMusic).toHaveBeenCalledTimes(1);
    expect(w.written).toHaveLength(stored!.writes);
    expect(w.charges).toEqual([]);
    expect(w.credits.settleCredits).not.toHaveBeenCalled();
    expect(stored!.node).toMatchObject({ generationStatus: 'pending', mediaTask: { kind: 'audio', phase: 'pending' } });
  });

  it('the open project is compared with the one open when the work began', () => {
    let open = 'a';
    const stillOpen = projectStillOpen({ getProjectId: () => open });
    open = 'b';
    expect(stillOpen()).toBe(false);
    // Opened again, the project shows the node with its task; the run may finish it there.
    open = 'a';
    expect(stillOpen()).toBe(true);
  });
});
