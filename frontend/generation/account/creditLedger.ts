// The local credit ledger: points with reservations, kept in local storage. The
// account service does the real charging; the ids `reserveCredits` hands out book
// nothing, so only a stored ledger that already holds reservations ever changes.
import { useCallback, useEffect, useRef, useState } from 'react';
import { fixedKeys } from '../../shell/storageKeys';

export interface CreditReservation {
  id: string;
  label: string;
  model: string;
  summary: string;
  requestModel: string;
  estimatedPoints: number;
}

export interface CreditHistoryEntry {
  id: string;
  timestamp: number;
  label: string;
  model: string;
  summary: string;
  requestModel: string;
  providerModel?: string;
  status: 'success' | 'refunded';
  points: number;
  reservedPoints: number;
  message?: string;
}

export interface CreditLedger {
  totalPoints: number;
  availablePoints: number;
  reservedPoints: number;
  reservations: CreditReservation[];
  history: CreditHistoryEntry[];
}

export interface CreditReservationRequest {
  label: string;
  model: string;
  summary: string;
  requestModel: string;
  estimatedPoints: number;
}

export interface CreditSettlement {
  actualPoints?: number;
  requestModel?: string;
  providerModel?: string;
}

export type ReserveCredits = (request: CreditReservationRequest) => string;
export type SettleCredits = (id: string, outcome: CreditSettlement) => void;
export type RefundCredits = (id: string, message: string) => void;

export const creditLedgerKey = fixedKeys.creditLedger;
export const creditReservationPrefix = 'cloud-credit-';
const historyLimit = 100;

export const defaultCreditLedger = (): CreditLedger => ({
  totalPoints: 1000,
  availablePoints: 1000,
  reservedPoints: 0,
  reservations: [],
  history: [],
});

/** A whole, non-negative count; not a finite number counts 0. */
const wholePoints = (value: unknown): number =>
  typeof value === 'number' && Number.isFinite(value) ? Math.max(0, Math.round(value)) : 0;

export function readCreditLedger(raw: string | null): CreditLedger {
  const defaults = defaultCreditLedger();
  if (raw === null) return defaults;
  let stored: unknown;
  try {
    stored = JSON.parse(raw);
  } catch {
    return defaults;
  }
  const s = (stored && typeof stored === 'object' ? stored : {}) as Record<string, unknown>;
  const points = (name: 'totalPoints' | 'availablePoints' | 'reservedPoints') =>
    wholePoints(s[name] === undefined || s[name] === null ? defaults[name] : s[name]);
  return {
    totalPoints: points('totalPoints'),
    availablePoints: points('availablePoints'),
    reservedPoints: points('reservedPoints'),
    reservations: Array.isArray(s.reservations) ? (s.reservations as CreditReservation[]) : [],
    history: Array.isArray(s.history) ? (s.history as CreditHistoryEntry[]).slice(0, historyLimit) : [],
  };
}

function writeLedger(ledger: CreditLedger): void {
  try {
    localStorage.setItem(creditLedgerKey, JSON.stringify(ledger));
  } catch {
    /* a refused write keeps the ledger in memory only */
  }
}

function readStoredLedger(): CreditLedger {
  try {
    return readCreditLedger(localStorage.getItem(creditLedgerKey));
  } catch {
    return defaultCreditLedger();
  }
}

export function newCreditReservationId(): string {
  return `${creditReservationPrefix}${Date.now()}-${Math.random().toString(36).slice(2, 8)}`;
}

function takeReservation(ledger: CreditLedger, id: string): CreditReservation | undefined {
  if (id.startsWith(creditReservationPrefix)) return undefined;
  return ledger.reservations.find((r) => r && r.id === id);
}

/** The history entry of a closed reservation: its own fields and the outcome's. */
function closedEntry(
  reservation: CreditReservation, id: string, now: number,
  outcome: Pick<CreditHistoryEntry, 'requestModel' | 'providerModel' | 'status' | 'points' | 'message'>,
): CreditHistoryEntry {
  const { label, model, summary, estimatedPoints } = reservation;
  return { id, timestamp: now, label, model, summary, ...outcome, reservedPoints: estimatedPoints };
}

/** The ledger without the reservation, its points out of the reserved total and its entry first in the history. */
function closeReservation(ledger: CreditLedger, reservation: CreditReservation, entry: CreditHistoryEntry, availablePoints: number): CreditLedger {
  return {
    ...ledger,
    availablePoints,
    reservedPoints: Math.max(0, ledger.reservedPoints - (Number(reservation.estimatedPoints) || 0)),
    reservations: ledger.reservations.filter((r) => r !== reservation),
    history: [entry, ...ledger.history].slice(0, historyLimit),
  };
}

export function settleReservation(ledger: CreditLedger, id: string, outcome: CreditSettlement, now = Date.now()): CreditLedger {
  const reservation = takeReservation(ledger, id);
  if (!reservation) return ledger;
  const estimated = Number(reservation.estimatedPoints) || 0;
  const charged = wholePoints(outcome.actualPoints ?? reservation.estimatedPoints);
  const entry = closedEntry(reservation, id, now, {
    requestModel: outcome.requestModel ?? reservation.requestModel,
    providerModel: outcome.providerModel,
    status: 'success',
    points: charged,
  });
  return closeReservation(ledger, reservation, entry, Math.max(0, ledger.availablePoints + estimated - charged));
}

export function refundReservation(ledger: CreditLedger, id: string, message: string, now = Date.now()): CreditLedger {
  const reservation = takeReservation(ledger, id);
  if (!reservation) return ledger;
  const estimated = Number(reservation.estimatedPoints) || 0;
  const entry = closedEntry(reservation, id, now, { requestModel: reservation.requestModel, status: 'refunded', points: 0, message });
  return closeReservation(ledger, reservation, entry, ledger.availablePoints + estimated);
}

export interface CreditLedgerHandle {
  ledger: CreditLedger;
  reserveCredits: ReserveCredits;
  settleCredits: SettleCredits;
  refundCredits: RefundCredits;
}

/** Mounted once by the workspace; the three operations keep their identity. */
export function useCreditLedger(): CreditLedgerHandle {
  const [ledger, setLedger] = useState(readStoredLedger);
  const latest = useRef(ledger);

  useEffect(() => {
    writeLedger(latest.current);
  }, []);

  const apply = useCallback((change: (current: CreditLedger) => CreditLedger) => {
    const next = change(latest.current);
    if (next === latest.current) return;
    latest.current = next;
    writeLedger(next);
    setLedger(next);
  }, []);

  const reserveCredits = useCallback<ReserveCredits>(() => newCreditReservationId(), []);
  const settleCredits = useCallback<SettleCredits>((id, outcome) => apply((l) => settleReservation(l, String(id ?? ''), outcome ?? {})), [apply]);
  const refundCredits = useCallback<RefundCredits>((id, message) => apply((l) => refundReservation(l, String(id ?? ''), message)), [apply]);

  return { ledger, reserveCredits, settleCredits, refundCredits };
}
