// The points balance in the account bar: changed digits roll from the old value
// to the new one, and the gate's current charge or refund floats above them.
import { useMemo, useRef } from 'react';

export interface StarChargeItem {
  id: string;
  points: number;
  kind: 'charge' | 'refund';
}

export interface StarTransition {
  from: number;
  to: number;
  id: number;
}

export interface DigitColumn {
  key: string;
  from: string;
  to: string;
  rolls: boolean;
}

const noBreakSpace = '\u00a0';

const digitsOf = (value: number) => String(Math.max(0, Math.round(Number.isFinite(value) ? value : 0)));

/** The columns of one transition: both texts padded on the left to one width. */
export function digitColumns(transition: StarTransition): DigitColumn[] {
  const from = digitsOf(transition.from);
  const to = digitsOf(transition.to);
  const width = Math.max(from.length, to.length);
  const a = from.padStart(width, ' ');
  const b = to.padStart(width, ' ');
  return [...b].map((_, i) => {
    const rolls = a[i] !== b[i];
    return {
      key: `${transition.id}-${i}-${rolls ? 'roll' : 'still'}`,
      from: a[i] === ' ' ? noBreakSpace : a[i],
      to: b[i] === ' ' ? noBreakSpace : b[i],
      rolls,
    };
  });
}

export function StarCounter({ balance, charge }: { balance: number; charge: StarChargeItem | null }) {
  const previous = useRef<number | null>(null);
  const transition = useRef<StarTransition>({ from: balance, to: balance, id: 0 });
  if (previous.current === null) {
    previous.current = balance;
  } else if (previous.current !== balance) {
    transition.current = { from: previous.current, to: balance, id: transition.current.id + 1 };
    previous.current = balance;
  }
  const current = transition.current;
  const columns = useMemo(() => digitColumns(current), [current]);

  return (
    <span
      role="status"
      aria-live="polite"
      aria-label={`当前星辰点 ${balance}`}
      data-testid="star-counter"
      style={{
        position: 'relative',
        display: 'inline-flex',
        justifyContent: 'flex-end',
        minWidth: '2.5ch',
        fontVariantNumeric: 'tabular-nums',
      }}
    >
      <span aria-hidden="true" style={{ display: 'inline-flex' }}>
        {columns.map((column) =>
          column.rolls ? (
            <span key={column.key} className="mivo-star-digit-column" data-rolls="true">
              <span className="mivo-star-digit-reel">
                <span>{column.from}</span>
                <span>{column.to}</span>
              </span>
            </span>
          ) : (
            <span key={column.key} className="mivo-star-digit-column">
              {column.to}
            </span>
          ),
        )}
      </span>
      {charge ? (
        <span
          key={charge.id}
          aria-hidden="true"
          className="mivo-star-charge-float"
          data-testid="star-charge-float"
          style={charge.kind === 'refund' ? { color: '#86efac' } : undefined}
        >
          {charge.kind === 'refund' ? '+' : '-'}
          {charge.points}
        </span>
      ) : null}
    </span>
  );
}
