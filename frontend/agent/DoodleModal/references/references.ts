// The reference column (characters, scenes and props beside the boards), the references
// marked on a board, the prompt references, and the rules of the board image generation:
// its prompt, its model and where its result lands. Pure functions over plain records.
import { mediaTaskExpiry, newMediaOperationId } from '../../../generation/requests/mediaTask';
import { requestModelIdOf, type ModelConfig } from '../../../generation/models/modelCatalog';
import { isOfficialEndpoint, isSessionRefusal, isTransientQueryFailure, MediaTaskStillProcessingError, sleep } from '../../../generation/requests/requestBase';
import {
  documentEnv,
  ms36,
  normalizeImageSlots,
  randomDigits,
  timedId,
  type BoardImageSlot,
  type CanvasSize,
  type DocumentEnv,
  type ExtractedAsset,
  type ReferenceLayer,
  type StoryboardBoard,
} from '../document/document';
import { characterSlotCount } from '../frame/state';
import { hasPicture } from '../slots/imageSlots';
import { selectedExtractedAsset } from '../story/story';
import { roleName } from './roleNames';

type Env = Pick<DocumentEnv, 'now' | 'random'>;

/** The least number of prompt reference cards. */
export const promptReferenceCardCount = 5;
export const referenceLayerOpacity = 0.35;
export const markerSlotOpacity = 0.72;

export { roleName };

/** The base text, "_" and a two-digit count of the reference layers already named so. */
export function numberedAssetName(text: string | number | null | undefined, layers: readonly Pick<ReferenceLayer, 'name'>[]): string {
  // A name read from a hand-edited document may be a number.
  const base = String(text || '资产').replace(/\s/g, '').slice(0, 12);
  const prefix = `${base}_`;
  const count = layers.filter((layer) => typeof layer?.name === 'string' && layer.name.startsWith(prefix)).length;
  return `${prefix}${String(count + 1).padStart(2, '0')}`;
}

// ---- the column -------------------------------------------------------------------

/** Ids of the layers marked "已引用": prompt references and the sources of the active
 * board's slots, hidden ones included. */
export function referencedLayerIds(promptReferenceIds: readonly string[], activeBoardSlots: readonly BoardImageSlot[]): Set<string> {
  const ids = new Set(promptReferenceIds);
  for (const slot of activeBoardSlots) if (slot.sourceReferenceId) ids.add(slot.sourceReferenceId);
  return ids;
}

export function removeCharacterSlot(
  layers: readonly ReferenceLayer[],
  promptReferenceIds: readonly string[],
  index: number,
  id: string,
): { referenceLayers: ReferenceLayer[]; promptReferenceIds: string[] } {
  return {
    referenceLayers: layers.filter((layer, i) => i !== index && layer.id !== id),
    promptReferenceIds: promptReferenceIds.filter((pid) => pid !== id),
  };
}

/** Moves a layer to another card; a card behind the last layer means the end of the list. */
export function moveCharacterSlot(layers: readonly ReferenceLayer[], from: number, to: number): ReferenceLayer[] {
  const n = layers.length;
  if (from === to || from < 0 || from >= n || to < 0 || to >= Math.max(n, characterSlotCount)) return layers as ReferenceLayer[];
  const list = layers.slice();
  const [moved] = list.splice(from, 1);
  list.splice(Math.min(to, n - 1), 0, moved);
  return list;
}

export function addReferenceToPrompt(promptReferenceIds: readonly string[], layers: readonly ReferenceLayer[], id: string): string[] {
  if (!id || promptReferenceIds.includes(id) || !layers.some((layer) => layer.id === id)) return promptReferenceIds as string[];
  return [...promptReferenceIds, id];
}

export const removeReferenceFromPrompt = (promptReferenceIds: readonly string[], id: string): string[] =>
  promptReferenceIds.includes(id) ? promptReferenceIds.filter((pid) => pid !== id) : (promptReferenceIds as string[]);

export function updateReferenceLayer(layers: readonly ReferenceLayer[], id: string, fields: Partial<ReferenceLayer>): ReferenceLayer[] {
  return layers.map((layer) => (layer.id === id ? { ...layer, ...fields } : layer));
}

export const toggleHeldReference = (heldId: string | null, id: string): string | null => (heldId === id ? null : id);

/** A column entry of a file read for a character slot. */
export function characterEntry(name: string, dataUrl: string, env: Env = documentEnv): ReferenceLayer {
  return { id: timedId('ref', 5, env), name: name || '角色参考', dataUrl, opacity: referenceLayerOpacity, visible: true };
}

const withPlaceOf = (entry: ReferenceLayer, old: ReferenceLayer): ReferenceLayer => ({ ...entry, id: old.id, opacity: old.opacity, visible: true });

/** Places the entries read for character slot `n`: placeholders up to `n`, then one entry
 * straight into slot `n`, or several into the empty slots from `n` on and then the end. */
export function placeCharacterEntries(layers: readonly ReferenceLayer[], n: number, entries: readonly ReferenceLayer[], env: Env = documentEnv): ReferenceLayer[] {
  if (!entries.length || n < 0) return layers as ReferenceLayer[];
  const list = layers.slice();
  const now = env.now();
  for (let i = list.length; i < n; i += 1) {
    list.push({ id: `ref_empty_${ms36(now)}_${i}_${randomDigits(3, env.random)}`, name: roleName(i), dataUrl: '', opacity: referenceLayerOpacity, visible: false });
  }
  if (entries.length === 1) {
    if (list[n]) list[n] = withPlaceOf(entries[0], list[n]);
    else list.push(entries[0]);
    return list;
  }
  for (const entry of entries) {
    let target = -1;
    for (let i = n; i < list.length; i += 1) {
      if (!list[i]?.dataUrl) {
        target = i;
        break;
      }
    }
    if (target >= 0) list[target] = withPlaceOf(entry, list[target]);
    else list.push(entry);
  }
  return list;
}

/** "入库": a new column entry of a board layer's picture, or the message why there is none. */
export function layerToReference(
  slot: Pick<BoardImageSlot, 'name' | 'dataUrl'>,
  layers: readonly ReferenceLayer[],
  assets: readonly ExtractedAsset[],
  generationPrompt: string,
  env: Env = documentEnv,
): { ok: true; layer: ReferenceLayer; message: string } | { ok: false; message: string } {
  if (!hasPicture(slot)) return { ok: false, message: '当前图层没有图片内容' };
  const asset = selectedExtractedAsset(assets);
  const name = numberedAssetName(asset?.name || slot.name || '生成资产', layers);
  const layer: ReferenceLayer = {
    id: timedId('ref_generated', 5, env),
    name,
    dataUrl: slot.dataUrl!,
    opacity: referenceLayerOpacity,
    visible: true,
    category: asset?.type || 'other',
    prompt: generationPrompt,
  };
  return { ok: true, layer, message: `${name} 已加入左侧参考栏` };
}

// ---- markers on a board -----------------------------------------------------------

export interface ScreenRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The marker box of a drop at viewport point (cx, cy) on a surface shown at `rect`,
 * centred on the point and kept inside the board. */
export function markerBox(size: CanvasSize, cx: number, cy: number, rect: ScreenRect | null): { x: number; y: number; width: number; height: number } {
  const { w: W, h: H } = size;
  const width = Math.min(420, 0.22 * W);
  const height = Math.min(260, 0.22 * H);
  const bx = rect ? ((cx - rect.left) / Math.max(1, rect.width)) * W : W / 2;
  const by = rect ? ((cy - rect.top) / Math.max(1, rect.height)) * H : H / 2;
  const clamp = (v: number, high: number) => Math.min(Math.max(v, 0), Math.max(0, high));
  return { x: clamp(bx - width / 2, W - width), y: clamp(by - height / 2, H - height), width, height };
}

export function markerSlot(layer: ReferenceLayer, box: { x: number; y: number; width: number; height: number }, env: Env = documentEnv): BoardImageSlot {
  return {
    id: timedId('slot_ref_marker', 4, env),
    kind: 'reference',
    name: `${layer.name} 标记`,
    dataUrl: layer.dataUrl,
    opacity: markerSlotOpacity,
    visible: true,
    sourceReferenceId: layer.id,
    ...box,
  };
}

/** Puts the marker into the board's first empty slot (keeping that slot's id) or appends
 * it; the marker's slot becomes the chosen one. */
export function placeMarkerInBoard(boards: readonly StoryboardBoard[], boardId: string, marker: BoardImageSlot, env: Env = documentEnv): StoryboardBoard[] {
  const index = boards.findIndex((b) => b.id === boardId);
  if (index < 0) return boards as StoryboardBoard[];
  const board = boards[index];
  const slots = normalizeImageSlots(board.imageSlots, env);
  const empty = slots.findIndex((s) => !hasPicture(s));
  let chosen = marker.id;
  if (empty >= 0) {
    chosen = slots[empty].id;
    slots[empty] = { ...slots[empty], ...marker, id: chosen };
  } else {
    slots.push(marker);
  }
  const list = boards.slice();
  list[index] = { ...board, imageSlots: normalizeImageSlots(slots, env), activeImageSlotId: chosen, updatedAt: env.now() };
  return list;
}

/** The layer a board drop names: its plain-text data is the id of a layer with a picture. */
export function droppedReference(layers: readonly ReferenceLayer[], text: string | null | undefined): ReferenceLayer | undefined {
  if (!text) return undefined;
  return layers.find((layer) => layer.id === text && !!layer.dataUrl);
}

// ---- generation -------------------------------------------------------------------

export interface PromptParts {
  storyText: string;
  stylePreset: string;
  cameraPreset: string;
  shotPreset: string;
  promptReferenceLayers: readonly Pick<ReferenceLayer, 'name'>[];
  activeBoardSlots: readonly BoardImageSlot[];
  generationPrompt: string;
}

export function markerReferenceNames(slots: readonly BoardImageSlot[]): string[] {
  return slots.filter((s) => s.sourceReferenceId && s.visible !== false).map((s) => s.name || '画板参考标记');
}

export function composeBoardPrompt(parts: PromptParts): string {
  const lines: string[] = [];
  const story = (parts.storyText ?? '').trim();
  if (story) lines.push(`剧情：${story}`);
  lines.push(`风格：${parts.stylePreset}`, `电影机：${parts.cameraPreset}`, `镜头：${parts.shotPreset}`);
  const roles = parts.promptReferenceLayers.map((layer) => layer.name);
  if (roles.length) lines.push(`引用角色：${roles.join('，')}`);
  const markers = markerReferenceNames(parts.activeBoardSlots);
  if (markers.length) lines.push(`画板标记参考：${markers.join('，')}`);
  const prompt = (parts.generationPrompt ?? '').trim();
  if (prompt) lines.push(prompt);
  return lines.join('\n').trim();
}

/** Whether the prompt says what to draw: a story, a prompt of its own or references;
 * the style, camera and shot lines alone do not. */
export const promptHasContent = (parts: PromptParts): boolean =>
  !!(parts.storyText ?? '').trim() ||
  !!(parts.generationPrompt ?? '').trim() ||
  parts.promptReferenceLayers.length > 0 ||
  markerReferenceNames(parts.activeBoardSlots).length > 0;

export interface BoardGenerationPlan {
  boardId: string;
  model: ModelConfig;
  requestModelId: string;
  prompt: string;
  size: string;
  /** The name slot 0 gets, fixed at the click. */
  slotName: string;
}

export interface GenerationInputs extends PromptParts {
  activeBoardId: string | null | undefined;
  /** The chosen image model of the view; none when not even the catalog has one. */
  model: ModelConfig | null | undefined;
  canvasSize: CanvasSize;
  extractedAssets: readonly ExtractedAsset[];
  referenceLayers: readonly ReferenceLayer[];
}

/** Everything a generation needs, read at the click; or the message why it cannot start
 * (`null` message: nothing to do). */
export function planBoardGeneration(inputs: GenerationInputs): { ok: true; plan: BoardGenerationPlan } | { ok: false; message: string | null } {
  if (!inputs.activeBoardId) return { ok: false, message: null };
  const { model } = inputs;
  if (!model) return { ok: false, message: '没有可用的图片模型' };
  if (!promptHasContent(inputs)) return { ok: false, message: '请先填写提示词或剧情' };
  const asset = selectedExtractedAsset(inputs.extractedAssets);
  return {
    ok: true,
    plan: {
      boardId: inputs.activeBoardId,
      model,
      requestModelId: requestModelIdOf(model),
      prompt: composeBoardPrompt(inputs),
      size: `${inputs.canvasSize.w}x${inputs.canvasSize.h}`,
      slotName: asset ? numberedAssetName(asset.name, inputs.referenceLayers) : 'AI 生成层',
    },
  };
}

/** The generated image into slot 0 of the board (a marker there keeps its box and link). */
export function applyGeneratedImage(boards: readonly StoryboardBoard[], boardId: string, url: string, slotName: string, env: Env = documentEnv): StoryboardBoard[] {
  const index = boards.findIndex((b) => b.id === boardId);
  if (index < 0 || !url) return boards as StoryboardBoard[];
  const board = boards[index];
  const slots = normalizeImageSlots(board.imageSlots, env);
  slots[0] = { ...slots[0], kind: 'result', name: slotName, dataUrl: url, opacity: 1, visible: true };
  const list = boards.slice();
  list[index] = { ...board, imageSlots: slots, activeImageSlotId: slots[0].id, updatedAt: env.now() };
  return list;
}

export function generationFailureMessage(error: unknown): string {
  if (error instanceof Error && error.message) return `生成失败：${error.message}`;
  return '生成失败，请检查模型和 API 设置';
}

export interface GenerationServices {
  getGlobalApiKey: () => Promise<string>;
  resolveRelay: (
    model: ModelConfig,
    globalEndpoint: string,
    globalKey: string,
  ) => { apiBase: string; apiKey: string; usesCustomRelay: boolean; requestModelId: string };
  generateSingleImage: (apiBase: string, apiKey: string, model: string, prompt: string, size: string, options?: { operationId?: string }) => Promise<string>;
  /** Following a task that outlived its request: by operation id on the official route, by task id on a relay. */
  recoverImageRequest?: (model: string, operationId: string, waitMs?: number, graceUntil?: number) => Promise<{ urls: string[] }>;
  resumeImageTask?: (apiBase: string, apiKey: string, model: string, taskId: string) => Promise<{ urls: string[] }>;
  sleep?: (ms: number) => Promise<void>;
}

export const boardTaskTexts = Object.freeze({
  waiting: '图像任务仍在执行，正在继续查询原任务，不会重复生成或扣点。',
  relayWithoutId: '自有中转没有返回可恢复的图像任务 ID，本次不会自动重新提交。',
  expired: (operationId: string) => `图像任务仍在服务器执行，已暂停自动查询（操作 ID：${operationId}）。不会重复生成或扣点。`,
});

/** The pause between two follow-ups of a still-running board task. */
export const boardTaskRearmMs = 10_000;

/**
 * The one request of the board: key, route, one image. Failures are thrown. The user's
 * own relay gets the relay model id it was set up with, as every other run sends it. A
 * task that outlives its request is followed (never submitted again) until the image
 * window has passed; `onWaiting` hears when that starts.
 */
export async function requestBoardImage(
  plan: BoardGenerationPlan,
  globalApiEndpoint: string,
  services: GenerationServices,
  operationId: string = newMediaOperationId(),
  onWaiting?: () => void,
): Promise<string> {
  const key = await services.getGlobalApiKey();
  const route = services.resolveRelay(plan.model, globalApiEndpoint ?? '', key);
  const model = route.usesCustomRelay ? route.requestModelId : plan.requestModelId;
  const started = Date.now();
  try {
    return await services.generateSingleImage(route.apiBase, route.apiKey, model, plan.prompt, plan.size, { operationId });
  } catch (error) {
    if (!(error instanceof MediaTaskStillProcessingError)) throw error;
    onWaiting?.();
    const official = !route.usesCustomRelay && isOfficialEndpoint(route.apiBase);
    const taskId = error.taskId;
    if (!official && !taskId) throw new Error(boardTaskTexts.relayWithoutId, { cause: error });
    const pause = services.sleep ?? ((ms: number) => sleep(ms));
    // A submit whose answer was lost may still arrive for its own time-out: until then the
    // service's "unknown" is asked again, after it the board says nothing was charged.
    const graceUntil = error.graceMs !== undefined ? Date.now() + error.graceMs : undefined;
    for (;;) {
      try {
        const result = official
          ? await services.recoverImageRequest!(model, operationId, undefined, graceUntil)
          : await services.resumeImageTask!(route.apiBase, route.apiKey, model, taskId!);
        const url = result.urls.find(Boolean);
        if (!url) throw new Error('图像生成失败：原请求已完成，但没有返回图片数据。', { cause: error });
        return url;
      } catch (next) {
        if (!(next instanceof MediaTaskStillProcessingError) && !isTransientQueryFailure(next) && !isSessionRefusal(next)) throw next;
        if (Date.now() - started >= mediaTaskExpiry.image) throw new Error(boardTaskTexts.expired(operationId), { cause: next });
        await pause(boardTaskRearmMs);
      }
    }
  }
}
