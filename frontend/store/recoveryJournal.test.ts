import { describe, expect, it } from 'vitest';
import { foldJournal, journalLine, type JournalSnapshot } from './recoveryJournal';

const node = (id: string, content = id) => ({ id, type: 'text', x: 0, y: 0, content });
const edge = (id: string, source: string, target: string) => ({ id, source, target, sourceHandle: 'right', targetHandle: 'left' });
const view = { zoom: 1, centerX: 0, centerY: 0 };
const snap = (nodes: object[], edges: object[] = [], extra: object = {}): JournalSnapshot => ({ nodes, edges, historyItems: [], viewport: view, ...extra });

// Each case: a base and the edits made after it; the journal of those edits folded into the
// base must give the last edit's state.
const a = node('a');
const b = node('b');
const c = node('c');
const ab = edge('e1', 'a', 'b');
const base = snap([a, b], [ab]);
const cases: [string, (s: JournalSnapshot) => JournalSnapshot][] = [
  ['a record typed into', (s) => ({ ...s, nodes: [node('a', 'typed'), b] })],
  ['a record added', (s) => ({ ...s, nodes: [a, b, c] })],
  ['a record removed with its edge', (s) => ({ ...s, nodes: [b], edges: [] })],
  ['records reordered', (s) => ({ ...s, nodes: [b, a] })],
  ['ids repeated (carried whole)', (s) => ({ ...s, nodes: [a, node('a', 'twin')] })],
  ['the view and the history changed', (s) => ({ ...s, viewport: { zoom: 2, centerX: 5, centerY: 6 }, historyItems: [{ id: 'h' }] })],
  ['the model selection removed', (s) => {
    const { modelPreferences: _gone, ...rest } = s;
    return rest;
  }],
];

describe('the recovery journal', () => {
  it.each(cases)('folds %s back into the same state', (_name, edit) => {
    const start = snap([a, b], [ab], { modelPreferences: { customized: true } });
    const after = edit(start);
    const line = journalLine(5, start, after);
    expect(line).not.toBe('');
    expect(foldJournal(JSON.parse(JSON.stringify(start)), 4, line)).toEqual({ snapshot: JSON.parse(JSON.stringify(after)), stamp: 5, skipped: 0 });
  });

  it('a keystroke writes the one record it changed', () => {
    const nodes = Array.from({ length: 500 }, (_, i) => node(`n${i}`, 'x'.repeat(200)));
    const many = snap(nodes);
    const typed = { ...many, nodes: nodes.map((n, i) => (i === 250 ? node('n250', 'typed') : n)) };
    const line = journalLine(2, many, typed);
    expect(line.length).toBeLessThan(150);
    expect(journalLine(3, typed, typed)).toBe('');
  });

  it('folds only lines newer than the whole copy, and leaves out a line that does not read whole', () => {
    const s1 = { ...base, nodes: [node('a', '1'), b] };
    const s2 = { ...s1, nodes: [node('a', '12'), b] };
    const s3 = { ...s2, nodes: [node('a', '12'), node('b', '3')] };
    const lines = [journalLine(10, base, s1), journalLine(11, s1, s2), journalLine(12, s2, s3)];
    const contentOf = (s: JournalSnapshot) => (s.nodes as { content: string }[]).map((n) => n.content);
    const table: [string, JournalSnapshot, number, string, string[], number, number][] = [
      ['all lines after the base', base, 9, lines.join('\n') + '\n', ['12', '3'], 12, 0],
      ['a base that holds the first line already', s1, 10, lines.join('\n'), ['12', '3'], 12, 0],
      ['the last line cut mid-append', base, 9, `${lines[0]}\n${lines[1]}\n${lines[2].slice(0, 20)}`, ['12', 'b'], 11, 1],
      ['a line cut by a kill, then the next run\'s lines from the state before it', base, 9, `${lines[0]}\n${lines[1].slice(0, 15)}\n${journalLine(13, s1, { ...s1, nodes: [node('a', '1'), node('b', 'next run')] })}`, ['1', 'next run'], 13, 1],
      ['a garbled line is left out', base, 9, `${lines[0]}\n{"stamp":"x"}\n${lines[2]}`, ['12', '3'], 12, 1],
      ['an empty journal', base, 9, '', ['a', 'b'], 9, 0],
    ];
    for (const [name, from, stamp, text, contents, upTo, skipped] of table) {
      const folded = foldJournal(from, stamp, text);
      expect({ name, contents: contentOf(folded.snapshot), stamp: folded.stamp, skipped: folded.skipped }).toEqual({ name, contents, stamp: upTo, skipped });
    }
  });
});
