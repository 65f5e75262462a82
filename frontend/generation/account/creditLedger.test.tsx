import { beforeEach, describe, expect, it } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { creditLedgerKey, useCreditLedger } from './creditLedger';

const stored = () => localStorage.getItem(creditLedgerKey);
const reservation = (id: string, estimatedPoints: number) => ({ id, label: 'node', model: 'gpt-image-2', summary: 's', requestModel: 'gpt-image-2', estimatedPoints });

beforeEach(() => localStorage.clear());

describe('useCreditLedger', () => {
  it('writes the defaults on mount', () => {
    renderHook(() => useCreditLedger());
    expect(JSON.parse(stored()!)).toEqual({ totalPoints: 1000, availablePoints: 1000, reservedPoints: 0, reservations: [], history: [] });
  });

  it.each([
    [{ availablePoints: 12.6 }, { availablePoints: 13, totalPoints: 1000, reservedPoints: 0 }],
    [{ availablePoints: -5 }, { availablePoints: 0 }],
    [{ availablePoints: '7' }, { availablePoints: 0 }],
    [{ totalPoints: null, reservations: 'x' }, { totalPoints: 1000, reservations: [] }],
    [[1, 2], { totalPoints: 1000, availablePoints: 1000 }],
    ['not json', { totalPoints: 1000, history: [] }],
  ])('reads %j as %j', (value, expected) => {
    localStorage.setItem(creditLedgerKey, typeof value === 'string' ? value : JSON.stringify(value));
    const { result } = renderHook(() => useCreditLedger());
    expect(result.current.ledger).toMatchObject(expected);
    expect(JSON.parse(stored()!)).toEqual(result.current.ledger);
  });

  it('keeps the first 100 history entries', () => {
    const history = Array.from({ length: 150 }, (_, i) => ({ id: `h${i}` }));
    localStorage.setItem(creditLedgerKey, JSON.stringify({ history }));
    const { result } = renderHook(() => useCreditLedger());
    expect(result.current.ledger.history).toHaveLength(100);
    expect(result.current.ledger.history[99]).toEqual({ id: 'h99' });
  });

  it('books nothing for its own ids and keeps its operations stable', () => {
    const { result, rerender } = renderHook(() => useCreditLedger());
    const before = stored();
    const ops = { ...result.current };
    const id = result.current.reserveCredits({ label: 'n', model: 'm', summary: 's', requestModel: 'r', estimatedPoints: 4 });
    expect(id).toMatch(/^cloud-credit-\d+-[0-9a-z]{1,6}$/);
    act(() => {
      result.current.settleCredits(id, { actualPoints: 4 });
      result.current.refundCredits(id, 'failed');
    });
    rerender();
    expect(stored()).toBe(before);
    expect(result.current.reserveCredits).toBe(ops.reserveCredits);
    expect(result.current.settleCredits).toBe(ops.settleCredits);
    expect(result.current.refundCredits).toBe(ops.refundCredits);
  });

  it('settles and refunds stored reservations from the latest ledger', () => {
    localStorage.setItem(creditLedgerKey, JSON.stringify({
      totalPoints: 1000, availablePoints: 900, reservedPoints: 50, reservations: [reservation('old-1', 30), reservation('old-2', 20)], history: [],
    }));
    const { result } = renderHook(() => useCreditLedger());
    act(() => {
      // Two changes in one batch: the second must see the first.
      result.current.settleCredits('old-1', { actualPoints: 20, providerModel: 'p' });
      result.current.refundCredits('old-2', '生成失败');
    });
    const ledger = result.current.ledger;
    expect(ledger).toMatchObject({ availablePoints: 930, reservedPoints: 0, reservations: [] });
    expect(ledger.history.map((h) => [h.id, h.status, h.points, h.reservedPoints])).toEqual([
      ['old-2', 'refunded', 0, 20],
      ['old-1', 'success', 20, 30],
    ]);
    expect(ledger.history[0].message).toBe('生成失败');
    expect(ledger.history[1].providerModel).toBe('p');
    expect(JSON.parse(stored()!)).toEqual(ledger);
    act(() => result.current.settleCredits('missing', { actualPoints: 1 }));
    expect(result.current.ledger).toBe(ledger);
  });
});
