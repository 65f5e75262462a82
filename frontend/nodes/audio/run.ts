// How an audio node runs: speech or music by its model (a transform handed to the
// node's follow-up music action), the task stored and the points reserved before the
// request, the tracks into its fields, the history and the library.
import { audioCapabilityFor, clampSpeechSpeed } from '../../generation/audioWorkbench/audioPresets';
import { createMediaTask, markBillingReported, unknownGraceUntil } from '../../generation/requests/mediaTask';
import { requestModelIdOf } from '../../generation/models/modelCatalog';
import { buildMusicRequestBody, isSunoModel, type AudioResult } from '../../generation/requests/music';
import { buildSpeechRequestBody } from '../../generation/requests/speech';
import { describeRoute } from '../../generation/models/relaySettings';
import type { SunoActionRequest } from '../run/audioActions';
import { buildGenerationInput } from '../run/generationInput';
import { isOfficial, resultPoints, showPlaceholder, succeeded, taskCallbacks, writeAudioHistory } from '../run/mediaRuns';
import type { AgentRunFrame, AgentRunSession, KindRunSteps, NodeRunContext } from '../run/runSteps';
import { audioEstimatedPoints, buildAudioTrackList } from '../media/audioTracks';
import { hasAudioTransformSource } from './audioSettings';

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const trimmedOrNone = (s: string) => s.trim() || undefined;

const audioAgentTexts = Object.freeze({
  audioEmpty: 'Audio 节点没有提示词或上游参考内容',
  relayAudioWithoutId: '自有中转没有返回可恢复的音频任务 ID，本次不会自动重新提交。',
});

/** The default estimate of an agent's audio run, in points. */
const audioRunEstimate = 5;

async function audioNodeRun(ctx: NodeRunContext): Promise<void> {
  const { node, model, route } = ctx;
  if (ctx.isTransform) {
    const action = node.audioTransformAction as SunoActionRequest['action'];
    const continueAt = typeof node.audioContinueAt === 'number' && Number.isFinite(node.audioContinueAt) ? Math.max(1, node.audioContinueAt) : 30;
    if (!ctx.runSunoAdvancedAction) throw new Error('高级音乐处理仅在 Suno 音乐模型中可用。');
    await ctx.runSunoAdvancedAction({
      action,
      prompt: trimmedOrNone(ctx.prompt),
      ...(action === 'extend' ? { continueAt } : {}),
      ...(action === 'stems' ? { stemType: 'lead_vocal' } : {}),
    });
    return;
  }
  const modelId = requestModelIdOf(model);
  const requestModel = route.usesCustomRelay ? route.requestModelId : modelId;
  const capability = audioCapabilityFor(requestModel);
  const voice = str(node.audioCustomVoiceId).trim() || str(node.audioVoiceId) || capability.defaultVoiceId || '';
  const speed = clampSpeechSpeed(requestModel, typeof node.audioSpeed === 'number' ? node.audioSpeed : undefined);
  const title = str(node.audioTitle).trim();
  const tags = str(node.audioStyle).trim();
  const negativeTags = str(node.audioNegativeStyle).trim();
  const instrumental = typeof node.audioInstrumental === 'boolean' ? node.audioInstrumental : capability.defaultInstrumental;
  const customMode = typeof node.audioCustomMode === 'boolean' ? node.audioCustomMode : false;
  const input = buildGenerationInput({
    target: node,
    nodes: ctx.liveNodes,
    edges: ctx.edges,
    model: requestModel,
    mode: ctx.upstream.upstreamMedia.length ? 'multi-reference' : 'text',
    promptSegments: ctx.segments,
    editorPromptText: ctx.prompt,
    parameters: { count: 1, voice, speed, title: title || undefined, style: tags || undefined, negativeStyle: negativeTags || undefined, instrumental, customMode },
  });
  const finalPrompt = input.prompt.finalText.trim();
  if (!finalPrompt) return;
  const official = isOfficial(route);
  let task = createMediaTask('audio', requestModel, route.usesCustomRelay ? route.relayProtocol : undefined, describeRoute(route));
  const estimated = route.usesCustomRelay ? 0 : audioEstimatedPoints;
  if (official && ctx.credits) {
    const reservationId = ctx.credits.reserveCredits({ label: str(node.name) || '音频', model: requestModel, summary: model.name, requestModel, estimatedPoints: estimated });
    task = { ...task, creditReservationId: reservationId };
  }
  ctx.setTask(task);
  showPlaceholder(ctx, model.name);
  task = ctx.getTask()!;
  ctx.update({
    generationStatus: 'pending',
    generationError: undefined,
    generationModelId: requestModel,
    generationRequestModelId: requestModel,
    generationEstimatedPoints: estimated,
    generationActualPoints: undefined,
    generationPointsBalance: undefined,
    generationRequestId: task.operationId,
    mediaTask: task,
  });
  const result = isSunoModel(requestModel)
    ? await ctx.requests.generateMusic(route.apiBase, route.apiKey, requestModel, finalPrompt, {
        ...(title ? { title } : {}),
        tags,
        negativeTags,
        instrumental,
        customMode,
        operationId: task.operationId,
        ...taskCallbacks(ctx, () => ctx.update({ generationError: undefined })),
      })
    : await ctx.requests.generateSpeech(route.apiBase, route.apiKey, requestModel, finalPrompt, { voice, speed, operationId: task.operationId });
  if (!result.url) throw new Error('音频生成失败：接口没有返回音频地址。');
  const tracks = buildAudioTrackList(result);
  const charged = resultPoints(route, result);
  const { balance, actual } = charged;
  const points = charged.points ?? audioEstimatedPoints;
  let done = ctx.setTask(succeeded(ctx.getTask()!, result, actual));
  ctx.setContent(result.url);
  writeAudioHistory(ctx, tracks.audioTracks, { modelId: requestModel, requestedModel: result.requestedModel, actualModel: actual });
  ctx.update({
    ...tracks,
    generationStatus: 'success',
    generationError: undefined,
    generationModelId: requestModel,
    generationRequestModelId: result.requestedModel,
    generationActualModelId: actual,
    generationCount: tracks.audioTracks.length,
    generationActualPoints: points,
    generationPointsBalance: balance,
    generationRequestId: done.operationId,
    mediaTask: done,
  });
  if (done.creditReservationId) ctx.credits?.settleCredits(done.creditReservationId, { actualPoints: points, requestModel: result.requestedModel, providerModel: actual });
  if (official) {
    ctx.requests.emitStarCharge({ requestId: result.billing?.requestId, points, balanceAfter: balance });
    done = ctx.setTask(markBillingReported(done));
    ctx.update({ mediaTask: done });
  }
}

async function audioAgentRun(f: AgentRunFrame, s: AgentRunSession): Promise<string> {
  if (!f.fullPrompt.trim()) throw new Error(audioAgentTexts.audioEmpty);
  const { node, route } = f;
  const m = route.requestModelId;
  const capability = audioCapabilityFor(m);
  const suno = isSunoModel(m);
  const estimate = route.usesCustomRelay ? 0 : audioRunEstimate;

  const resumed = s.resumable('audio');
  if (!resumed) {
    const fresh = s.newTask('audio', m);
    s.patch({
      generationStatus: 'pending',
      generationError: undefined,
      generationModelId: m,
      generationRequestModelId: m,
      generationEstimatedPoints: estimate,
      generationActualPoints: undefined,
      generationPointsBalance: undefined,
      generationRequestId: fresh.operationId,
      mediaTask: fresh,
    });
  }

  let result: AudioResult;
  if (resumed && route.usesCustomRelay) {
    if (!isSunoModel(resumed.requestModel || m) || !resumed.taskId) throw new Error(audioAgentTexts.relayAudioWithoutId);
    result = await s.requests.pollMusicTask(route.apiBase, route.apiKey, resumed.requestModel || m, resumed.taskId);
  } else if (resumed) {
    result = await s.requests.recoverAudioRequest(resumed.requestModel || m, resumed.operationId, undefined, unknownGraceUntil(resumed));
  } else if (suno) {
    const title = str(node.audioTitle).trim();
    const tags = str(node.audioStyle).trim();
    const negativeTags = str(node.audioNegativeStyle).trim();
    result = await s.requests.generateMusic(route.apiBase, route.apiKey, m, f.fullPrompt, {
      ...(title ? { title } : {}),
      ...(tags ? { tags } : {}),
      ...(negativeTags ? { negativeTags } : {}),
      instrumental: typeof node.audioInstrumental === 'boolean' ? node.audioInstrumental : capability.defaultInstrumental,
      customMode: typeof node.audioCustomMode === 'boolean' ? node.audioCustomMode : false,
      operationId: s.task()!.operationId,
      onTaskSubmitted: s.submitted(true),
    });
  } else {
    result = await s.requests.generateSpeech(route.apiBase, route.apiKey, m, f.fullPrompt, {
      voice: str(node.audioVoiceId) || capability.defaultVoiceId,
      speed: clampSpeechSpeed(m, typeof node.audioSpeed === 'number' ? node.audioSpeed : undefined),
      operationId: s.task()!.operationId,
    });
  }
  if (!result.url) throw new Error('音频生成失败：接口没有返回音频地址。');
  const settled = s.settle(result, result.url, audioRunEstimate);
  s.writeMedia('audio', [result.url], { result, ...settled }, { generationModelId: m, historyModelId: m, estimate });
  return s.doneText('语音', settled.points, settled.balance);
}

export const audioRunSteps: KindRunSteps = {
  node: {
    pendingAtStart: false,
    transforms: (node, upstreamTypes) => hasAudioTransformSource(node, upstreamTypes) && !!str(node.audioTransformAction),
    run: audioNodeRun,
  },
  agent: audioAgentRun,
  recovery: { watcher: 'audio', adoptsLegacyTasks: true, sunoTasks: true },
  preview: {
    parameters: ({ node, audio }) =>
      audio && {
        voice: audio.requestVoiceId || undefined,
        speed: audio.effectiveSpeechSpeed,
        title: node.audioTitle,
        style: node.audioStyle,
        negativeStyle: node.audioNegativeStyle,
        instrumental: node.audioInstrumental,
        customMode: node.audioCustomMode,
        count: 1,
      },
    body: ({ node, model, audio }, input) => {
      if (!audio) return undefined;
      if (isSunoModel(requestModelIdOf(model))) {
        return buildMusicRequestBody(input.target.model, input.prompt.finalText, {
          title: trimmedOrNone(str(node.audioTitle)),
          tags: trimmedOrNone(str(node.audioStyle)),
          negativeTags: trimmedOrNone(str(node.audioNegativeStyle)),
          instrumental: audio.isInstrumental,
          customMode: audio.isCustomLyricsMode,
        });
      }
      return buildSpeechRequestBody(input.target.model, input.prompt.finalText, { voice: audio.requestVoiceId || audio.capability.defaultVoiceId, speed: audio.effectiveSpeechSpeed });
    },
    quote: (_ctx, { modelId, previewText }) => ({ endpointKind: isSunoModel(modelId) ? 'sunoMusic' : 'audioSpeech', request: JSON.parse(previewText) }),
  },
};
