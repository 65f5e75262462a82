// The audio workbench's rules as plain functions: mode and sections, what it takes from
// the node when it opens, the Suno source and action request, the assistant's input and
// patches, the voice in use, the clone form's checks and labels, and the guide's texts.
import type { CanvasNodeRecord } from '../../core/records';
import type { AudioCapability, MusicTemplate } from './audioPresets';

export type WorkbenchMode = 'music' | 'sound' | 'speech';
export type WorkbenchSection = 'create' | 'voice' | 'reference' | 'guide';
export type AssistantMode = 'lyrics' | 'sound-design';
export type SunoAction = 'extend' | 'cover' | 'stems';
export type ReferencePurpose = 'asset' | 'music-reference' | 'video-reference';

export interface SunoActionRequest {
  action: SunoAction;
  prompt?: string;
  continueAt: number;
  stemType: string;
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');

export const workbenchModeOf = (capability: Pick<AudioCapability, 'mode'>): WorkbenchMode =>
  capability.mode === 'music' ? 'music' : capability.mode === 'sound-design' ? 'sound' : 'speech';

export const showsSunoPanel = (mode: WorkbenchMode, modelId: string) => mode === 'music' && modelId.toLowerCase().includes('suno');

export const sectionTable: readonly { id: WorkbenchSection; label: string }[] = [
  { id: 'create', label: '创作' },
  { id: 'voice', label: '声音与音色' },
  { id: 'reference', label: '参考与用途' },
  { id: 'guide', label: '模型教程' },
];

export const sectionsFor = (mode: WorkbenchMode) => sectionTable.filter((s) => s.id !== 'voice' || mode === 'speech');

/** The stored section, else "create"; "voice" outside speech mode opens on "create". */
export function openingSection(node: CanvasNodeRecord, mode: WorkbenchMode): WorkbenchSection {
  const stored = sectionTable.find((s) => s.id === node.audioWorkbenchSection)?.id ?? 'create';
  return stored === 'voice' && mode !== 'speech' ? 'create' : stored;
}

export const openingAssistantMode = (node: CanvasNodeRecord, mode: WorkbenchMode): AssistantMode =>
  mode === 'music' && node.audioCustomMode === true ? 'lyrics' : 'sound-design';

const actions: readonly SunoAction[] = ['extend', 'cover', 'stems'];
export const openingAction = (node: CanvasNodeRecord): SunoAction =>
  actions.find((a) => a === node.audioTransformAction) ?? 'extend';

export const modeLabels: Record<WorkbenchMode, string> = { music: '音乐生成', sound: '声音设计', speech: '语音合成' };

export const createHeads: Record<WorkbenchMode, { heading: string; line: string }> = {
  music: { heading: '音乐创作方式', line: '先选场景建立方向，再用风格、歌词结构和排除项细化结果。' },
  sound: { heading: '声音设计设置', line: '直接描述环境、事件、材质、距离和时间变化，生成可用于视频的音效或氛围声。' },
  speech: { heading: '语音合成设置', line: '先确定人物、情绪和说话场景，再选择音色与语速。' },
};

export const assistantTexts: Record<WorkbenchMode, { title: string; subtitle: string; placeholder: string; button: string }> = {
  music: { title: 'AI 歌词与编曲描述助手', subtitle: '生成歌词或优化编曲描述', placeholder: '例如：写一首关于雨夜重逢的流行歌，女声，克制但有高潮', button: '生成并写入编辑栏' },
  sound: { title: 'AI 声音描述助手', subtitle: '将简短想法整理成可直接生成的声音描述', placeholder: '例如：幽深洞穴里滴水与远处低沉回声，持续 5 秒', button: '优化声音描述并写入' },
  speech: { title: 'AI 台词表演助手', subtitle: '只优化要被朗读的台词，真实音色请到“声音与音色”中选择或克隆', placeholder: '例如：成熟可靠的品牌旁白，语速稍慢，带一点温度', button: '优化台词并写入' },
};

export const assistantEmptyMessage = '先写一句主题、情绪或使用场景，助手才能继续。';

/** The assistant input trimmed, else the prompt trimmed; empty when both are. */
export const assistantInput = (input: string, promptText: string) => input.trim() || promptText.trim();

/** What a music answer sets beside the prompt; nothing in the other modes. */
export function assistantAnswerPatch(mode: WorkbenchMode, assistantMode: AssistantMode): Partial<CanvasNodeRecord> | null {
  if (mode !== 'music') return null;
  return assistantMode === 'lyrics' ? { audioCustomMode: true, audioInstrumental: false } : { audioCustomMode: false };
}

export const templatePatch = (t: Pick<MusicTemplate, 'styles'>): Partial<CanvasNodeRecord> => ({ audioStyle: t.styles.join(', '), audioCustomMode: false });

export const actionCards: readonly { action: SunoAction; title: string; subtitle: string; runLabel: string }[] = [
  { action: 'extend', title: '续写', subtitle: '从指定时间点继续创作', runLabel: '续写' },
  { action: 'cover', title: '翻唱', subtitle: '按当前风格重做歌曲', runLabel: '翻唱' },
  { action: 'stems', title: '人声分轨', subtitle: '提取 lead_vocal 轨道', runLabel: '人声分轨' },
];

/** The source the badge names: the stored source with its track, else the last task with the shown track. */
export function sunoSourceOf(node: CanvasNodeRecord): { id: string; track: number } | null {
  const stored = str(node.audioSourceTaskId);
  const taskId = str((node.mediaTask as { taskId?: unknown } | undefined)?.taskId);
  const id = stored || taskId;
  if (!id) return null;
  const raw = stored ? node.audioSourceTrackIndex : node.audioActiveTrackIndex;
  const track = typeof raw === 'number' && raw ? raw : 1;
  return { id, track };
}

export const sunoSourceBadge = (source: { id: string; track: number } | null) =>
  source ? `源任务 ${source.id.slice(-8)} · 第${source.track}首` : '暂无源任务';

/** The larger of 1 and the entry; an empty or unreadable entry counts as 1. */
export function continueAtOf(entry: string): number {
  const n = Number(entry);
  return entry.trim() && Number.isFinite(n) ? Math.max(1, n) : 1;
}

export function sunoActionRequest(action: SunoAction, text: string, promptText: string, continueAt: number): SunoActionRequest {
  const request: SunoActionRequest = { action, continueAt, stemType: 'lead_vocal' };
  const prompt = action === 'stems' ? '' : action === 'cover' ? text.trim() : text.trim() || promptText.trim();
  if (prompt) request.prompt = prompt;
  return request;
}

export const actionSubmittedNotice = '任务已提交；结果会写回当前音频节点，并保留到音频历史。返回两首时可直接在节点播放器上方切换。';

export const isJsonText = (text: string) => {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
};

// Voice, clone and reference

/** The custom voice trimmed, else the chosen voice, else the capability's default; empty when none. */
export function voiceInUse(node: CanvasNodeRecord, capability: Pick<AudioCapability, 'defaultVoiceId'>): string {
  return str(node.audioCustomVoiceId).trim() || str(node.audioVoiceId) || capability.defaultVoiceId || '';
}

export const hasClonePanels = (capability: Pick<AudioCapability, 'voiceCloneProvider'>, modelId: string) =>
  capability.voiceCloneProvider === 'minimax' || /minimax|speech-2/i.test(modelId);

export const defaultPreviewText = '这是我在 MivoAI Studio 中创建的专属音色。';
export const cloneVoiceIdDefault = (node: CanvasNodeRecord, now = Date.now()) => str(node.audioCustomVoiceId) || `mivo_${now}`;

export const unreadableSampleMessage = '无法读取音频时长，请换用 MP3、M4A 或 WAV。';
export const sampleLengthMessage = '克隆样本需要 10 秒–5 分钟。';

/** Null for a usable sample length, else the message. */
export const sampleDurationError = (seconds: number) => (Number.isFinite(seconds) && seconds >= 10 && seconds <= 300 ? null : sampleLengthMessage);

export function cloneButtonLabel(busy: boolean, status: unknown, fileId: string, hasPickedSample: boolean): string {
  if (busy) return status === 'cloning' ? '正在创建音色' : '正在上传样本';
  return fileId && !hasPickedSample ? '重试创建音色' : '上传并创建音色';
}

/** The sample line, or null when there is neither a measured sample nor an uploaded one. */
export function sampleLine(duration: number | null, fileId: string, routeId: string): string | null {
  if (duration === null && !fileId) return null;
  const head = duration !== null ? `样本时长 ${Math.round(duration)} 秒` : '样本已上传，可直接重试克隆';
  return routeId ? `${head} · 锁定线路 ${routeId}` : head;
}

export const referencePurposes: readonly { id: ReferencePurpose; title: string; subtitle: string }[] = [
  { id: 'asset', title: '普通素材', subtitle: '用于试听、下载和项目管理' },
  { id: 'music-reference', title: '音乐参考', subtitle: '用于描述节奏、风格或情绪' },
  { id: 'video-reference', title: '视频多参', subtitle: '连接到支持音频参考的视频节点' },
];

export const referencePurposeOf = (node: CanvasNodeRecord): ReferencePurpose =>
  referencePurposes.find((p) => p.id === node.audioReferencePurpose)?.id ?? 'asset';

// Guide

export const guideSteps: Record<WorkbenchMode, readonly [string, string][]> = {
  music: [
    ['1. 选择模式', '灵感创作适合快速出歌；自定义歌词可用段落标签控制结构。'],
    ['2. 写音乐要求', '写清主题、情绪、速度、乐器、人声与段落变化。'],
    ['3. 生成与复用', '生成后可试听、下载、进入音频历史，并连接到支持音频参考的视频节点。'],
  ],
  sound: [
    ['1. 写明场景', '先写环境，再写声音来源、材质、距离和空间感。'],
    ['2. 控制变化', '补充强弱、远近、节奏和目标时长，并明确不要音乐或人声。'],
    ['3. 生成与复用', '结果可作为音效素材，也可连接给支持多参考的视频模型。'],
  ],
  speech: [
    ['1. 写台词', '正文只放需要朗读的内容，人物与情绪要求写进提示描述。'],
    ['2. 选音色语速', '选择系统音色或已克隆 voice_id，再调整语速。'],
    ['3. 试听与修正', '先短句试听；停顿、数字和专有名词不自然时改写文本后重试。'],
  ],
};

/** Shortest decimal form: 0.5, 2, 1. */
const decimal = (n: number) => String(n);

export function guideRows(mode: WorkbenchMode, capability: AudioCapability, voice: string): [string, string][] {
  if (mode === 'music') {
    return [
      ['提示词', '描述歌曲主题、情绪、速度、乐器、演唱方式和结构。'],
      ['风格 / 排除项', '建议 1–3 个核心风格；排除失真、刺耳高频或过度混响。'],
      ['纯音乐', '开启后不生成人声；关闭后建议提供歌词或明确人声主题。'],
      ['自定义歌词', '使用 [Verse]、[Chorus]、[Bridge] 等标签组织段落。'],
    ];
  }
  if (mode === 'sound') {
    return [
      ['提示词', '描述可听见的事件，不要只写画面。'],
      ['参考音频', capability.supportsReferenceAudio ? '当前模型声明支持参考音频；实际是否提交由线路能力决定。' : '当前线路未开放作为本次生成输入。'],
      ['适合场景', '环境声、转场、拟音、机械声、自然声和视频氛围底。'],
      ['避免写法', '避免抽象词堆叠；把“高级、震撼”改写成具体声音变化。'],
    ];
  }
  const { min, max } = capability.speedRange;
  return [
    ['台词', '只写要朗读的正文；长文本建议按自然段拆分。'],
    ['voice_id', voice || '尚未选择音色。'],
    ['语速', `允许 ${decimal(min)}–${decimal(max)}×，默认 ${decimal(capability.defaultSpeed)}×。`],
    ['声音克隆', capability.voiceCloneAvailability === 'direct-upload' ? '支持上传 10 秒–5 分钟清晰单人干声创建音色。' : '当前模型不支持在此直接创建音色。'],
  ];
}

export function guideFaq(mode: WorkbenchMode): string[] {
  const common = ['生成失败时先检查线路、模型、必填文本与音色 ID；失败不会自动换成另一个模型充数。', '音频生成成功后会进入“音频历史”，历史素材会保留当时所选模型。'];
  const byMode: Record<WorkbenchMode, string> = {
    music: 'Suno 高级处理按当前线路真实验收结果开放；当前Velora线路开放续写和 lead_vocal 人声分轨，风格翻唱维护中。必须先有当前节点真实生成得到的 task_id，操作会新建异步任务并按实际用量计费。',
    sound: '参考音频能否真正参与本次生成，以当前中转文档与线路返回为准。',
    speech: '克隆音色只在声明支持的 MiniMax 语音线路显示，创建与首次合成必须使用同一路线。',
  };
  return [...common, byMode[mode]];
}
