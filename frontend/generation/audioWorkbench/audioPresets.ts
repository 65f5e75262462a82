// Audio model kinds (speech, music, sound design) with what each offers, and the
// fixed presets of the audio node and workbench.

export type AudioMode = 'speech' | 'music' | 'sound-design';

export interface AudioVoice {
  id: string;
  label: string;
}

export interface AudioCapability {
  mode: AudioMode;
  defaultSpeed: number;
  speedRange: { min: number; max: number; step: number };
  defaultInstrumental: boolean;
  supportsNegativeStyle: boolean;
  defaultVoiceId?: string;
  voices: readonly AudioVoice[];
  supportsReferenceAudio: boolean;
  voiceCloneAvailability: 'direct-upload' | 'unsupported';
  voiceCloneProvider?: 'minimax';
}

export const minimaxVoices: readonly AudioVoice[] = Object.freeze([
  { id: 'male-qn-qingse', label: '青涩青年' },
  { id: 'male-qn-jingying', label: '精英青年' },
  { id: 'male-qn-badao', label: '霸道青年' },
  { id: 'male-qn-daxuesheng', label: '青年学生' },
  { id: 'female-shaonv', label: '少女' },
  { id: 'female-yujie', label: '御姐' },
  { id: 'female-chengshu', label: '成熟女声' },
  { id: 'female-tianmei', label: '甜美女声' },
].map((v) => Object.freeze(v)));

export const musicStyleTags: readonly string[] = Object.freeze(['流行', '电影感', '电子', '摇滚', '民谣', '爵士', '古风', '轻音乐', 'R&B', 'Hip-Hop']);
export const musicNegativeTags: readonly string[] = Object.freeze(['噪声', '失真', '杂音', '过度混响', '刺耳高频', '低清人声', '机械感']);

export interface MusicTemplate {
  id: string;
  label: string;
  prompt: string;
  styles: readonly string[];
}

export const musicTemplates: readonly MusicTemplate[] = Object.freeze([
  { id: 'cinematic-trailer', label: '电影预告', prompt: '电影预告配乐，前段克制铺陈，中段加入弦乐与低频鼓点，结尾形成强烈情绪高潮，层次清晰。', styles: ['电影感'] },
  { id: 'brand-commercial', label: '品牌广告', prompt: '高级品牌广告音乐，节奏明快但不过度抢戏，旋律简洁易记，适合作为产品展示背景。', styles: ['流行', '轻音乐'] },
  { id: 'emotional-story', label: '情绪叙事', prompt: '温暖而克制的叙事音乐，从轻柔钢琴开始，逐步加入弦乐，保留呼吸感和情绪留白。', styles: ['电影感', '轻音乐'] },
  { id: 'energetic-cut', label: '快剪卡点', prompt: '适合短视频快剪的卡点音乐，鼓点明确，段落转换清晰，前五秒快速建立记忆点。', styles: ['电子', 'Hip-Hop'] },
].map((t) => Object.freeze({ ...t, styles: Object.freeze(t.styles) })));

export const musicWritingTips = Object.freeze({
  musicPrompt: '写清主题、情绪、速度、乐器、段落变化和使用场景，比只写一种曲风更稳定。',
  voice: '音色决定人物感，语速决定节奏。广告通常 1.0–1.2×，旁白通常 0.85–1.0×。',
  reference: '上传的音频会成为画布素材并可供下游视频多参考使用；当前 Suno 文字生成线路不会自动把它作为音乐参考。',
  clone: '选择 10 秒–5 分钟的清晰单人干声。上传和克隆会固定在同一条 MiniMax 线路；新音色需在 7 天内至少合成一次，避免被上游清理。',
});

const speedRange = Object.freeze({ min: 0.5, max: 2, step: 0.1 });
const base = {
  defaultSpeed: 1, speedRange, defaultInstrumental: true, supportsNegativeStyle: false, voices: Object.freeze([]) as readonly AudioVoice[],
  supportsReferenceAudio: false, voiceCloneAvailability: 'unsupported' as const,
};

export const audioCapabilities = Object.freeze({
  minimaxSpeech: Object.freeze<AudioCapability>({
    ...base, mode: 'speech', defaultVoiceId: 'male-qn-qingse', voices: minimaxVoices,
    voiceCloneAvailability: 'direct-upload', voiceCloneProvider: 'minimax',
  }),
  otherSpeech: Object.freeze<AudioCapability>({ ...base, mode: 'speech' }),
  music: Object.freeze<AudioCapability>({ ...base, mode: 'music', supportsNegativeStyle: true }),
  soundDesign: Object.freeze<AudioCapability>({ ...base, mode: 'sound-design', supportsReferenceAudio: true }),
});

export function audioCapabilityFor(modelId?: string | null): AudioCapability {
  const id = String(modelId ?? '').trim().toLowerCase();
  if (id === 'suno_music' || id.startsWith('suno-')) return audioCapabilities.music;
  if (id.includes('doubao-seed-audio')) return audioCapabilities.soundDesign;
  if (id.includes('minimax') || id.startsWith('speech-2')) return audioCapabilities.minimaxSpeech;
  return audioCapabilities.otherSpeech;
}

/** Clamped to the model's range (not snapped to its step); the default when missing. */
export function clampSpeechSpeed(modelId: string | null | undefined, speed?: number | null): number {
  const cap = audioCapabilityFor(modelId);
  if (typeof speed !== 'number' || !Number.isFinite(speed)) return cap.defaultSpeed;
  return Math.min(cap.speedRange.max, Math.max(cap.speedRange.min, speed));
}
