import { describe, expect, it } from 'vitest';
import {
  anchorFromRect,
  carouselPlacement,
  openedReviewState,
  removedFromReview,
  restoredToReview,
  steppedReviewFocus,
  type ReviewState,
} from './reviewRules';

const boards = ['1', '2', '3', '4', '5'].map((id) => ({ id }));
const state = (selected: string[], focus: string | null, removed: string[] = []): ReviewState => ({
  reviewSelectedBoardIds: selected,
  reviewFocusBoardId: focus,
  reviewRemovedBoardIds: removed,
});

describe('opening the review', () => {
  it('takes the selection that still names boards, focused on the active board when it is in it', () => {
    expect(openedReviewState(boards, ['2', 'gone', '3', '1'], '3')).toEqual(state(['2', '3', '1'], '3'));
    expect(openedReviewState(boards, ['2', '4'], '1')?.reviewFocusBoardId).toBe('2');
  });

  it('with nothing selected shows the active board alone, else the first; nothing without boards', () => {
    expect(openedReviewState(boards, [], '4')).toEqual(state(['4'], '4'));
    expect(openedReviewState(boards, ['gone'], 'gone')).toEqual(state(['1'], '1'));
    expect(openedReviewState([], ['1'], '1')).toBeNull();
  });

  it('anchors at the centre of the board surface, none when it is not shown', () => {
    expect(anchorFromRect({ left: 100, top: 50, width: 400, height: 200 })).toEqual({ x: 300, y: 150, width: 400, height: 200 });
    expect(anchorFromRect({ left: 0, top: 0, width: 0, height: 0 })).toBeNull();
    expect(anchorFromRect(null)).toBeNull();
  });
});

describe('removing, restoring and stepping', () => {
  it('removing the third of three focuses the second; removing the only board closes the review', () => {
    const r = removedFromReview(boards, state(['1', '2', '3'], '3'));
    expect(r).toEqual({ ...state(['1', '2'], '2', ['3']), close: false });
    const last = removedFromReview(boards, state(['2'], '2', ['2', '5']));
    expect(last).toEqual({ ...state([], null, ['2', '5']), close: true });
  });

  it('removing the first focuses the one that took its place', () => {
    expect(removedFromReview(boards, state(['1', '2', '3'], '1'))?.reviewFocusBoardId).toBe('2');
  });

  it('restoring brings the last removed board back at the end and focuses it; removed boards that are gone are dropped', () => {
    expect(restoredToReview(boards, state(['1', '3'], '1', ['2', '4']))).toEqual(state(['1', '3', '2'], '2', ['4']));
    expect(restoredToReview(boards, state(['1'], '1', ['gone', '3']))).toEqual(state(['1', '3'], '3', []));
    expect(restoredToReview(boards, state(['1'], '1', ['gone']))).toBeNull();
  });

  it.each([
    ['3', 1, '1'],
    ['1', -1, '3'],
    ['2', 1, '3'],
    ['gone', 1, '2'],
  ])('stepping from %s by %d focuses %s', (focus, step, next) => {
    expect(steppedReviewFocus(boards, ['1', '2', '3'], focus, step)).toBe(next);
  });

  it('stepping an empty set changes nothing', () => {
    expect(steppedReviewFocus(boards, ['gone'], null, 1)).toBeNull();
  });
});

describe('the carousel', () => {
  it('five boards focused on the first stand at r = 1, 2, -2, -1', () => {
    const cards = [0, 1, 2, 3, 4].map((k) => carouselPlacement(k, 5, 0, 763.2, 212));
    expect(cards[0]).toMatchObject({ scale: 1, opacity: 1, brightness: 1, rotateY: 0, zIndex: 40, focused: true });
    expect(cards[2].scale).toBeCloseTo(0.254, 3);
    expect(cards[2].brightness).toBeCloseTo(0.609, 3);
    expect(cards[3].scale).toBeCloseTo(0.254, 3);
    expect(cards[1].scale).toBeCloseTo(0.456, 3);
    expect(cards[4].scale).toBeCloseTo(0.456, 3);
    expect(cards[1].dx).toBeGreaterThan(0);
    expect(cards[4].dx).toBeLessThan(0);
    expect(cards[2].dy).toBeLessThan(cards[1].dy);
  });

  it('from 23 boards on the neighbours of the focus take no clicks', () => {
    expect(carouselPlacement(1, 22, 0, 763.2, 212).clickable).toBe(true);
    expect(carouselPlacement(1, 23, 0, 763.2, 212).clickable).toBe(false);
    expect(carouselPlacement(0, 23, 0, 763.2, 212).clickable).toBe(true);
  });
});
