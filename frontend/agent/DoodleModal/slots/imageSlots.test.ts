import { describe, expect, it } from 'vitest';
import { defaultImageSlots, type StoryboardBoard } from '../document/document';
import {
  boardCardPicture,
  boardLayerCount,
  loadImageIntoSlot,
  moveImageSlot,
  placeImageInBoard,
  popupCurrentSlotIndex,
  removeImageSlot,
  renameAnswer,
  renameDefaultText,
  setActiveImageSlot,
  updateImageSlot,
} from './imageSlots';

let tick = 0;
const env = { now: () => 1_000 + tick++, random: () => 0.123456 };

function board(id = 'b1'): StoryboardBoard {
  return { id, name: '画板 1', bitmapDataUrl: 'data:drawing', durationMs: 2000, createdAt: 1, updatedAt: 1, imageSlots: defaultImageSlots(env) };
}

const only = (boards: StoryboardBoard[]) => boards[0];
const slotsOf = (boards: StoryboardBoard[]) => only(boards).imageSlots;

describe('importing into a board', () => {
  it('fills the result slot, the two reference slots, then appends extra result slots', () => {
    let boards = [board()];
    for (const n of [1, 2, 3, 4]) boards = placeImageInBoard(boards, 'b1', `data:img${n}`, `f${n}.png`, env);
    const slots = slotsOf(boards);
    expect(slots.map((s) => [s.kind, s.dataUrl, s.opacity, s.visible, s.name])).toEqual([
      ['result', 'data:img1', 1, true, 'f1.png'],
      ['reference', 'data:img2', 0.36, true, 'f2.png'],
      ['reference', 'data:img3', 0.36, true, 'f3.png'],
      ['result', 'data:img4', 1, true, 'f4.png'],
    ]);
    expect(slots[3].id).toMatch(/^slot_extra_result_[0-9a-z]+_[0-9a-z]{1,4}$/);
    expect(only(boards).activeImageSlotId).toBe(slots[3].id);
    expect(boardLayerCount(only(boards))).toBe(4);
    expect(boardCardPicture(only(boards))).toBe('data:img4');
    expect(only(boards).updatedAt).toBeGreaterThan(1);
  });

  it('keeps the slot ids of the places it fills and leaves other boards alone', () => {
    const first = board();
    const other = board('b2');
    const boards = placeImageInBoard([first, other], 'b1', 'data:x', 'x', env);
    expect(slotsOf(boards)[0].id).toBe(first.imageSlots[0].id);
    expect(boards[1]).toBe(other);
    expect(placeImageInBoard(boards, 'gone', 'data:x', 'x', env)).toBe(boards);
  });
});

describe('loading into a chosen slot', () => {
  it.each([
    [0, undefined, '生成结果', 1],
    [1, undefined, '参考 1', 0.36],
    [2, 'a.png', 'a.png', 0.36],
  ])('slot %i with file name %j is named %s at opacity %f', (index, fileName, name, opacity) => {
    const boards = loadImageIntoSlot([board()], 'b1', index, 'data:y', fileName, env);
    expect(slotsOf(boards)[index]).toMatchObject({ name, opacity, dataUrl: 'data:y', visible: true });
    expect(only(boards).activeImageSlotId).toBe(slotsOf(boards)[index].id);
  });

  it('keeps a marker’s box and reference link and loads extra slots at 0.36', () => {
    const b = board();
    b.imageSlots.push({ id: 'm', kind: 'reference', dataUrl: 'data:r', opacity: 0.72, visible: false, sourceReferenceId: 'ref1', x: 10, y: 20, width: 30, height: 40 });
    const slot = slotsOf(loadImageIntoSlot([b], 'b1', 3, 'data:new', 'new.png', env))[3];
    expect(slot).toEqual({ id: 'm', kind: 'reference', name: 'new.png', dataUrl: 'data:new', opacity: 0.36, visible: true, sourceReferenceId: 'ref1', x: 10, y: 20, width: 30, height: 40 });
  });

  it('changes nothing when the board or the slot is gone', () => {
    const boards = [board()];
    expect(loadImageIntoSlot(boards, 'gone', 0, 'data:y', 'y', env)).toBe(boards);
    expect(loadImageIntoSlot(boards, 'b1', 7, 'data:y', 'y', env)).toBe(boards);
  });
});

describe('choosing, hiding and the shown picture', () => {
  it('choosing changes only the chosen id; a hidden chosen slot still gives the card its picture', () => {
    let boards = placeImageInBoard(placeImageInBoard([board()], 'b1', 'data:a', 'a', env), 'b1', 'data:b', 'b', env);
    const [s0, s1] = slotsOf(boards);
    const before = only(boards).updatedAt;
    boards = setActiveImageSlot(boards, 'b1', s0.id);
    expect(only(boards)).toMatchObject({ activeImageSlotId: s0.id, updatedAt: before });
    boards = updateImageSlot(boards, 'b1', s0.id, { visible: false }, env);
    expect(slotsOf(boards)[0].visible).toBe(false);
    expect(boardCardPicture(only(boards))).toBe('data:a');
    expect(slotsOf(boards)[1].id).toBe(s1.id);
  });

  it('an update cannot change the kind of a base slot', () => {
    const b = board();
    expect(slotsOf(updateImageSlot([b], 'b1', b.imageSlots[0].id, { kind: 'reference', name: 'n' }, env))[0]).toMatchObject({ kind: 'result', name: 'n' });
    expect(updateImageSlot([b], 'b1', 'gone', { name: 'n' }, env)[0]).toBe(b);
  });

  it('the card shows the drawing without any picture, and the popup works on slot 0 without a valid choice', () => {
    const b = board();
    expect(boardCardPicture(b)).toBe('data:drawing');
    expect(boardLayerCount(b)).toBe(0);
    expect(popupCurrentSlotIndex(b.imageSlots, undefined)).toBe(0);
    expect(popupCurrentSlotIndex(b.imageSlots, 'gone')).toBe(0);
    expect(popupCurrentSlotIndex(b.imageSlots, b.imageSlots[2].id)).toBe(2);
  });
});

describe('clearing, removing and moving', () => {
  function filled(count: number) {
    let boards = [board()];
    for (let n = 0; n < count; n += 1) boards = placeImageInBoard(boards, 'b1', `data:${n}`, `n${n}`, env);
    return boards;
  }

  it('clears base slots in place with their reset names', () => {
    let boards = filled(3);
    const [s0, , s2] = slotsOf(boards);
    boards = removeImageSlot(boards, 'b1', s0.id, env);
    boards = removeImageSlot(boards, 'b1', s2.id, env);
    const slots = slotsOf(boards);
    expect(slots[0]).toEqual({ id: s0.id, kind: 'result', name: 'AI 生成层', opacity: 1, visible: false });
    expect(slots[2]).toEqual({ id: s2.id, kind: 'reference', name: '基础图层 3', opacity: 0.36, visible: false });
    expect(only(boards).activeImageSlotId).toBe(s2.id); // the cleared chosen slot stays chosen
  });

  it('removes an extra slot; removing the chosen one chooses slot 0', () => {
    let boards = filled(5);
    const slots = slotsOf(boards);
    expect(only(boards).activeImageSlotId).toBe(slots[4].id);
    boards = removeImageSlot(boards, 'b1', slots[4].id, env);
    expect(slotsOf(boards)).toHaveLength(4);
    expect(only(boards).activeImageSlotId).toBe(slots[0].id);
    expect(removeImageSlot(boards, 'b1', 'gone', env)).toBe(boards);
  });

  it('moves extra slots among themselves and chooses the result slot', () => {
    const boards = filled(5);
    const ids = slotsOf(boards).map((s) => s.id);
    const moved = moveImageSlot(boards, 'b1', 4, 3, env);
    expect(slotsOf(moved).map((s) => s.id)).toEqual([ids[0], ids[1], ids[2], ids[4], ids[3]]);
    expect(only(moved).activeImageSlotId).toBe(ids[0]);
    for (const [from, to] of [[4, 2], [0, 3], [3, 3], [-1, 3], [3, 5], [5, 3]]) expect(moveImageSlot(boards, 'b1', from, to, env)).toBe(boards);
  });
});

describe('renaming', () => {
  it.each([
    [{ kind: 'reference' as const }, '参考标记层'],
    [{ kind: 'result' as const }, 'AI 生成层'],
    [{ kind: 'reference' as const, name: '雨夜' }, '雨夜'],
  ])('%j starts the prompt with %s', (slot, text) => {
    expect(renameDefaultText(slot)).toBe(text);
  });

  it.each([[' 新名 ', '新名'], ['   ', null], [null, null]])('the answer %j gives %j', (answer, name) => {
    expect(renameAnswer(answer)).toBe(name);
  });
});
