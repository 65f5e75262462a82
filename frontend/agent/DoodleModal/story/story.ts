// Story text and shot planning: fixed text rules that cut a story into episodes, find
// characters, scenes and props in it and plan one episode into a shot table. They run
// locally and at once; nothing here asks a model.
import { extractDocumentText } from '../../../store/library/fileKinds';
import { ms36, randomDigits, type ExtractedAsset, type StoryboardRow, type StoryMode, type StorySegment } from '../document/document';

export type { ExtractedAsset, StoryboardRow, StoryMode, StorySegment };
export type ExtractedAssetType = ExtractedAsset['type'];

export const storyModes: ReadonlyArray<{ id: StoryMode; label: string }> = [
  { id: 'novel', label: '小说' },
  { id: 'script', label: '剧本' },
  { id: 'copy', label: '文案' },
];

export type StoryPresetId = 'style' | 'camera' | 'shot';

export const customPresetOption = '自定义';

export const storyPresetOptions: ReadonlyArray<{ id: StoryPresetId; label: string; options: readonly string[] }> = [
  { id: 'style', label: '风格', options: ['写实', '动画', '电影感', '水彩', customPresetOption] },
  {
    id: 'camera',
    label: '电影机',
    options: [
      'ARRI Alexa 35 + Cooke S4/i 35mm T2.8',
      'Sony Venice 2 + Atlas Orion 40mm T2.0',
      'RED V-Raptor 8K + Zeiss Supreme Prime 85mm T1.5',
      'ARRI Mini LF + Signature Prime 50mm T2.5',
      customPresetOption,
    ],
  },
  { id: 'shot', label: '镜头', options: ['中景 Steadicam 缓慢推进', '近景手持跟拍', '大远景低机位横移', '极特写 100mm 微距', customPresetOption] },
];

/** The value a "自定义" answer gives: the trimmed answer, or the current value when the
 * prompt was cancelled or answered blank. */
export function customPresetValue(answer: string | null | undefined, current: string): string {
  const value = (answer ?? '').trim();
  return value || current;
}

// ---- identifiers ----------------------------------------------------------------

/** `<prefix>_<ms36>_<index>_<rand3>`, the form of segment, asset and shot ids. */
function indexedId(prefix: string, now: number, index: number, random?: () => number): string {
  return `${prefix}_${ms36(now)}_${index}_${randomDigits(3, random)}`;
}

export interface PlanClock {
  now?: number;
  random?: () => number;
}

/** The entries of a stored list that are records. The lists are kept as stored and saved
 * back so, but an entry that is no record (null from a hand-edited file) is neither shown
 * nor planned from. */
export function storyRecords<T>(list: readonly T[] | null | undefined): T[] {
  return (list ?? []).filter((entry) => !!entry && typeof entry === 'object');
}

// ---- duration -------------------------------------------------------------------

/** Each started block of 28 characters counts 15 s, from 15 s to 180 s. */
export function estimateSegmentDuration(text: string): number {
  const length = (text ?? '').trim().length;
  const estimate = Math.ceil(length / 28) * 15;
  return Math.min(180, Math.max(15, estimate || 15));
}

// ---- episodes -------------------------------------------------------------------

const numerals = '0-9一二三四五六七八九十百千万';
const sentenceMarks = '。！？.!?';

// Zero-width patterns: each match is a place where a marker begins.
const novelMarker = new RegExp(`(?=第[${numerals}]+[章节集回]|Chapter\\s+\\d|\\n\\s*\\d+[.、])`, 'gi');
const scriptMarker = new RegExp(`(?=(?:场次|场景|第[${numerals}]+场|INT\\.|EXT\\.|内景|外景|镜头)\\s*[:：\\d])`, 'gi');
const leadingNumber = new RegExp(`^第?[${numerals}]+[章节集回场]?[.、:：\\s-]*`);

export const maxStorySegments = 24;
const passageLimit = 420;

function markerPieces(text: string, mode: StoryMode | string): string[] {
  const marker = mode === 'novel' ? novelMarker : mode === 'script' ? scriptMarker : null;
  if (!marker) return [];
  const cuts = [0];
  for (const m of text.matchAll(marker)) if (m.index > 0) cuts.push(m.index);
  cuts.push(text.length);
  const pieces: string[] = [];
  for (let i = 0; i + 1 < cuts.length; i += 1) {
    const piece = text.slice(cuts[i], cuts[i + 1]).trim();
    if (piece) pieces.push(piece);
  }
  return pieces;
}

/** Passages of at most 421 characters, each ending with a sentence mark where the text has
 * one in reach. A stretch without any mark is cut after 420 characters (never inside a
 * surrogate pair), so no passage grows past the limit. */
export function storyPassages(text: string): string[] {
  const passages: string[] = [];
  let rest = text;
  while (rest) {
    let end: number;
    if (rest.length <= passageLimit) end = rest.length;
    else {
      end = -1;
      for (let i = passageLimit; i >= 1; i -= 1) {
        if (sentenceMarks.includes(rest[i])) {
          end = i + 1;
          break;
        }
      }
      if (end < 0) {
        end = passageLimit;
        const code = rest.charCodeAt(end - 1);
        if (code >= 0xd800 && code <= 0xdbff) end -= 1;
      }
    }
    const passage = rest.slice(0, end).trim();
    if (passage) passages.push(passage);
    rest = rest.slice(end);
  }
  return passages;
}

/** The pieces a story text is cut into, before the limit of 24. */
export function storyPieces(text: string, mode: StoryMode | string): string[] {
  const trimmed = text.trim();
  if (!trimmed) return [];
  const pieces = markerPieces(trimmed, mode);
  if (pieces.length > 1) return pieces;
  const lines = trimmed
    .split(/\n+/)
    .map((line) => line.trim())
    .filter(Boolean);
  if (lines.length >= 2) return lines;
  return storyPassages(trimmed);
}

export function segmentTitle(piece: string, index: number, mode: StoryMode | string): string {
  const firstLine = piece.split('\n', 1)[0];
  const title = firstLine.replace(leadingNumber, '').trim();
  if (title) return title.slice(0, 18);
  return `${mode === 'copy' ? '文案段落' : '分集'} ${index + 1}`;
}

export type StoryPlan<T> = { ok: true; value: T; message: string } | { ok: false; message: string };

export function analyzeStoryEpisodes(storyText: string, mode: StoryMode | string, clock: PlanClock = {}): StoryPlan<StorySegment[]> {
  if (!(storyText ?? '').trim()) return { ok: false, message: '请先上传或填写剧情文本' };
  const now = clock.now ?? Date.now();
  const segments = storyPieces(storyText, mode)
    .slice(0, maxStorySegments)
    .map((piece, i) => ({
      id: indexedId('seg', now, i, clock.random),
      title: segmentTitle(piece, i, mode),
      content: piece,
      durationSec: estimateSegmentDuration(piece),
    }));
  return { ok: true, value: segments, message: `已分析出 ${segments.length} 个段落` };
}

/** A copy of the segment list with one segment's fields replaced. */
export function updateStorySegment(segments: readonly StorySegment[], id: string, patch: Partial<StorySegment>): StorySegment[] {
  return segments.map((segment) => (segment?.id === id ? { ...segment, ...patch } : segment));
}

/** The patch an edit of a segment's text makes: the text and its new estimate. */
export function segmentTextPatch(content: string): Pick<StorySegment, 'content' | 'durationSec'> {
  return { content, durationSec: estimateSegmentDuration(content) };
}

// ---- assets ---------------------------------------------------------------------

const roleWords = ['青年', '男人', '女人', '女孩', '男孩', '老人', '警察', '医生', '老师', '导演', '主角', '母亲', '父亲', '怪物', '机器人'];
const sceneWords = ['雨夜', '街道', '房间', '办公室', '学校', '医院', '车站', '城市', '森林', '荒野', '海边', '仓库', '走廊', '天台', '地铁'];
const propWords = ['手机', '怀表', '钥匙', '照片', '信封', '汽车', '刀', '枪', '背包', '项链', '面具', '门票', '文件'];

const characterPattern = new RegExp(`[\\u4e00-\\u9fa5A-Za-z0-9]{2,8}(?:${roleWords.join('|')})`, 'g');
const scenePattern = new RegExp(sceneWords.join('|'), 'g');
const propPattern = new RegExp(propWords.join('|'), 'g');

const assetKindWord: Record<ExtractedAssetType, string> = { character: '角色', scene: '场景', prop: '道具' };
const maxExtractedAssets = 10;

export function assetTypeOf(name: string): ExtractedAssetType {
  if (sceneWords.some((word) => name.includes(word))) return 'scene';
  if (propWords.some((word) => name.includes(word))) return 'prop';
  return 'character';
}

export function assetPrompt(name: string, type: ExtractedAssetType): string {
  return `${name}，符合剧情气质的${assetKindWord[type]}设定，影视概念设计，真实材质，清晰轮廓，可作为后续分镜参考资产，cinematic production design, high detail, consistent visual reference`;
}

/** Names found in the text: characters, then scenes, then props, each in text order,
 * each name once. */
export function storyAssetNames(text: string): string[] {
  const found = [characterPattern, scenePattern, propPattern].flatMap((pattern) => [...text.matchAll(pattern)].map((m) => m[0]));
  return [...new Set(found)];
}

const defaultAssets: ReadonlyArray<[string, ExtractedAssetType]> = [
  ['主角', 'character'],
  ['核心场景', 'scene'],
  ['关键道具', 'prop'],
];

/** The text that assets are mined from: the active segment's, else the story's. */
export function assetSourceText(storyText: string, segments: readonly StorySegment[], activeSegmentId: string | null | undefined): string {
  const active = activeSegmentId ? storyRecords(segments).find((s) => s.id === activeSegmentId) : undefined;
  return String((active && active.content) || storyText || '').trim();
}

export function extractStoryAssets(source: string, clock: PlanClock = {}): StoryPlan<ExtractedAsset[]> {
  const text = (source ?? '').trim();
  if (!text) return { ok: false, message: '请先分析或填写剧情文本' };
  const now = clock.now ?? Date.now();
  const names = storyAssetNames(text);
  const entries: Array<[string, ExtractedAssetType]> = names.length
    ? names.slice(0, maxExtractedAssets).map((name) => [name, assetTypeOf(name)])
    : defaultAssets.map(([name, type]) => [name, type]);
  const assets = entries.map(([name, type], i) => ({
    id: indexedId('asset', now, i, clock.random),
    type,
    name,
    selected: i === 0,
    prompt: assetPrompt(name, type),
  }));
  return { ok: true, value: assets, message: `已提取 ${assets.length} 个资产草稿` };
}

/** Selecting one asset deselects all the others. */
export function selectExtractedAsset(assets: readonly ExtractedAsset[], id: string): ExtractedAsset[] {
  return assets.map((asset) => (asset && typeof asset === 'object' ? { ...asset, selected: asset.id === id } : asset));
}

export function selectedExtractedAsset(assets: readonly ExtractedAsset[] | null | undefined): ExtractedAsset | undefined {
  return (assets ?? []).find((asset) => asset && asset.selected === true);
}

export function assetPromptMessage(asset: Pick<ExtractedAsset, 'name'>): string {
  return `${asset.name} 的提示词已发送`;
}

// ---- shots ----------------------------------------------------------------------

export const cameraMoves = ['缓慢推进', '高位俯拍后轻微下摇', '手持跟拍', '固定镜头压迫构图', '横移揭示空间', '快速切到特写'];

export const cameraPackages = [
  'ARRI Alexa 35 + Cooke S4/i 35mm，T2.8，Steadicam 缓慢推进，2.39:1，柔和胶片质感',
  'Sony Venice 2 + Atlas Orion Anamorphic 40mm，T2.0，低机位横移，宽银幕变形镜头眩光',
  'RED V-Raptor 8K + Zeiss Supreme Prime 85mm，T1.5，手持近景跟拍，低照度颗粒感',
  'ARRI Alexa Mini LF + ARRI Signature Prime 50mm，T2.5，固定中景，浅景深，高动态范围',
  'Blackmagic URSA Cine + Leica Summilux-C 100mm Macro，T2.0，极特写，硬侧光',
];

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** Seconds with one decimal, an exact half going up (3.75 gives 3.8). */
export function formatShotSeconds(seconds: number): string {
  return `${(Math.round(seconds * 10 + 1e-7) / 10).toFixed(1)}s`;
}

/** The segment the shot planning works on: the active one, else the first. */
export function planningSegment(segments: readonly StorySegment[], activeSegmentId: string | null | undefined): StorySegment | undefined {
  const records = storyRecords(segments);
  return (activeSegmentId ? records.find((s) => s.id === activeSegmentId) : undefined) ?? records[0];
}

export function generateStoryboardRows(
  storyText: string,
  segment: StorySegment | undefined,
  clock: PlanClock = {},
): StoryPlan<{ rows: StoryboardRow[]; prompt: string }> {
  const text = String((segment && segment.content) || storyText || '').trim();
  if (!text) return { ok: false, message: '请先选择分集内容' };
  const now = clock.now ?? Date.now();
  // Stored lists are taken as they are, so the duration may be text or nonsense.
  const stored = Number(segment?.durationSec);
  const total = Math.max(15, Number.isFinite(stored) && stored > 0 ? stored : estimateSegmentDuration(text));
  const count = clamp(Math.ceil(total / 2), 5, 10);
  const step = clamp(total / count, 1.5, 3.5);
  const sentences = text
    .split(/[。！？.!?\n]+/)
    .map((s) => s.trim())
    .filter(Boolean);
  const rows: StoryboardRow[] = [];
  for (let j = 0; j < count; j += 1) {
    const last = j === count - 1;
    const start = j * step;
    const end = last ? total : Math.min(total, (j + 1) * step);
    const sentence = sentences.length ? sentences[j % sentences.length] : text.slice(0, 80);
    rows.push({
      id: indexedId('shot', now, j, clock.random),
      shotNo: j + 1,
      time: `${formatShotSeconds(start)}-${formatShotSeconds(end)}`,
      imageCue: `${j + 1}号镜头画面示意`,
      content: `${sentence}。动作明确，人物关系和空间方向清楚。`,
      cameraMove: cameraMoves[j % cameraMoves.length],
      cameraAndLighting: `${cameraPackages[j % cameraPackages.length]}，灯光依据剧情情绪设置冷暖对比和主体轮廓光。`,
      sound: j === 0 ? '环境声建立空间，低频氛围进入。' : '动作声、呼吸声或场景声随镜头推进增强。',
      transition: last ? '留白后结束。' : '按动作或视线方向切到下一镜。',
    });
  }
  const prompt = rows.map((row) => `${row.shotNo}. ${[row.time, row.content, row.cameraMove, row.cameraAndLighting].join('｜')}`).join('\n');
  return { ok: true, value: { rows, prompt }, message: `已生成 ${rows.length} 条影视分镜提示` };
}

/** The six lines a shot sends to the generation prompt. */
export function shotPrompt(row: StoryboardRow): string {
  return [row.time, row.content, row.cameraMove, row.cameraAndLighting, row.sound, row.transition].join('\n');
}

// ---- upload ---------------------------------------------------------------------

/** The story text of a picked file: a Word document's text trimmed, a plain-text file's
 * text as it stands; `null` for any other name. Read failures are thrown. */
export async function readStoryFile(file: { name: string; arrayBuffer(): Promise<ArrayBuffer> }): Promise<string | null> {
  const name = (file.name ?? '').toLowerCase();
  const word = name.endsWith('.docx') || name.endsWith('.doc');
  if (!word && !name.endsWith('.txt')) return null;
  const text = await extractDocumentText(name, await file.arrayBuffer());
  return word ? text.trim() : text;
}
