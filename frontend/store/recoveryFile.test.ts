import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appData, installFakeBridge, type FakeBridge } from './testing/fakeBridge';
import { foldRecoveryJournals, journalFoldQuietMs, noteFileHolds, noteLoadedCopy, overflowRecoveryCopy, readRecoveryCopy, readRecoveryFile, recoveryCopyEvent, recoveryCopyKept, resetRecoveryFilesForTests } from './recoveryFile';
import { nextStamp, noteFileRecord, recoveryCopyInFile, recoveryCopyIsNewer } from './saveClock';

let bridge: FakeBridge;
beforeEach(() => {
  localStorage.clear();
  bridge = installFakeBridge();
});
afterEach(() => bridge.uninstall());

const board = (id: string, chars: number) => ({ id, type: 'doodle', x: 0, y: 0, doodleData: { boards: [{ bitmapDataUrl: 'A'.repeat(chars) }] } });
const text = (id: string, content: string) => ({ id, type: 'text', x: 0, y: 0, content });
const snapshot = (nodes: object[]) => ({ nodes, edges: [], historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } });
const recordWrites = () => bridge.calls.filter((c) => c.cmd === 'plugin:fs|write_file' && String(c.args.path).includes('/records/')).length;
const recordFiles = () => {
  try {
    return (bridge.fs as unknown as { list(p: string): { name: string }[] }).list(`${appData}/recovery/records`).map((e) => e.name);
  } catch {
    return [];
  }
};

const journalOf = (id: string) => `${appData}/recovery/mivo_ai_studio/${id}.journal`;
/** The copy start-up builds over the project file `snapshot` of this SHA-256, the app's own. */
const copyOver = async (id: string, file: { snapshot: object; sha256: string }) => (await readRecoveryCopy(id, { ...file, own: true }))?.snapshot ?? null;

describe('the recovery file of a project too large for web storage', () => {
  it('edits after the whole copy go to its journal; a line cut short by a kill starts with everything before it', async () => {
    await overflowRecoveryCopy({}, 'p3', snapshot([text('t', 'one'), text('u', 'x')]), 30);
    await overflowRecoveryCopy({}, 'p3', snapshot([text('t', 'two'), text('u', 'x')]), 31);
    await overflowRecoveryCopy({}, 'p3', snapshot([text('t', 'two'), text('u', 'xy')]), 32);
    const journal = bridge.fs.readText(journalOf('p3'));
    expect(journal.trim().split('\n')).toHaveLength(2);
    expect(((await readRecoveryFile('p3')) as { nodes: { content: string }[] }).nodes.map((n) => n.content)).toEqual(['two', 'xy']);
    bridge.fs.write(journalOf('p3'), journal.slice(0, journal.length - 12));
    expect(((await readRecoveryFile('p3')) as { nodes: { content: string }[] }).nodes.map((n) => n.content)).toEqual(['two', 'x']);
  });

  it('the first copy after a load is a journal line over the loaded project file; start-up folds it onto the file', async () => {
    const big = board('storyboard', 100_000);
    const loaded = snapshot([big, text('t', 'a')]);
    noteLoadedCopy('p4', loaded);
    await overflowRecoveryCopy({}, 'p4', { ...loaded, nodes: [big, text('t', 'ab')] }, 40);
    expect(recordWrites()).toBe(0);
    expect(bridge.fs.readText(journalOf('p4')).length).toBeLessThan(200);
    const back = (await copyOver('p4', { snapshot: JSON.parse(JSON.stringify(loaded)), sha256: 'loaded' })) as { nodes: { content?: string }[] };
    expect(back.nodes[1].content).toBe('ab');
    expect(back.nodes[0]).toEqual(big);
    // Before the journal names the written file (a kill right after its rename) the lines are
    // folded into it again; once it does, the file holds them and the journal is that one line.
    const written = { snapshot: { ...loaded, nodes: [big, text('t', 'ab')] }, sha256: 'written' };
    expect(((await copyOver('p4', written)) as { nodes: { content?: string }[] }).nodes[1].content).toBe('ab');
    await noteFileHolds('p4', 40, 'written');
    expect(bridge.fs.readText(journalOf('p4'))).toBe('{"stamp":40,"onFile":true,"sha256":"written"}\n');
    expect(await copyOver('p4', written)).toBeNull();
    await foldRecoveryJournals();
  });

  it('reads back what was written; a keystroke rewrites no large record; the fold writes it once and empties the journal', async () => {
    const big = board('storyboard', 100_000);
    const first = snapshot([big, text('t', 'a')]);
    await overflowRecoveryCopy({ other: snapshot([]) }, 'p1', first, 10);
    expect(await readRecoveryFile('p1')).toEqual(first);
    expect(recoveryCopyInFile('p1') && recoveryCopyIsNewer('p1')).toBe(true);
    // The other projects stay in web storage, the large one is not there.
    expect(Object.keys(JSON.parse(localStorage.getItem('mivo_ai_studio_project_data') ?? '{}'))).toEqual(['other']);
    expect(recordWrites()).toBe(1);

    const typed = snapshot([big, text('t', 'ab')]);
    await overflowRecoveryCopy({}, 'p1', typed, 11);
    expect(recordWrites()).toBe(1);
    expect(bridge.fs.readText(journalOf('p1')).length).toBeLessThan(200);
    expect(await readRecoveryFile('p1')).toEqual(typed);

    const redrawn = snapshot([board('storyboard', 120_000), text('t', 'ab')]);
    await overflowRecoveryCopy({}, 'p1', redrawn, 12);
    expect(await readRecoveryFile('p1')).toEqual(redrawn);
    await foldRecoveryJournals();
    expect(recordWrites()).toBe(2);
    expect(bridge.fs.readText(journalOf('p1'))).toBe('');
    expect(await readRecoveryFile('p1')).toEqual(redrawn);
    // The older whole copy beside it keeps its record until a newer copy replaces it too.
    expect(recordFiles()).toHaveLength(2);
    await overflowRecoveryCopy({}, 'p1', snapshot([redrawn.nodes[0], text('t', 'abc')]), 13);
    await foldRecoveryJournals();
    expect(recordFiles()).toHaveLength(1);
  });

  it('a pause folds the journal only once it holds half the whole copy, so a key costs about its own line', async () => {
    vi.useFakeTimers();
    try {
      const many = Array.from({ length: 400 }, (_, i) => text(`n${i}`, `note ${i}`));
      await overflowRecoveryCopy({}, 'p5', snapshot(many), 50);
      const wholeWrites = () => bridge.calls.filter((c) => c.cmd === 'plugin:fs|write_file' && /p5\.\d\.json/.test(String(c.args.path))).length;
      const before = wholeWrites();
      let nodes = many;
      const type = async (stamp: number) => {
        nodes = nodes.map((n, i) => (i === 7 ? { ...n, content: `${n.content}${'k'.repeat(200)}` } : n));
        await overflowRecoveryCopy({}, 'p5', snapshot(nodes), stamp);
        // The project file never catches up here: the pause waits a few quiet spells first.
        await vi.advanceTimersByTimeAsync(journalFoldQuietMs * 5 + 10);
      };
      await type(51);
      expect(wholeWrites()).toBe(before);
      expect(bridge.fs.readText(journalOf('p5')).length).toBeGreaterThan(0);
      // The line of record 7 grows with each key: the journal soon passes half the copy.
      for (let stamp = 52; stamp < 80 && wholeWrites() === before; stamp += 1) await type(stamp);
      expect(wholeWrites()).toBe(before + 1);
      expect(bridge.fs.readText(journalOf('p5'))).toBe('');
      expect(((await readRecoveryFile('p5')) as { nodes: { content: string }[] }).nodes[7].content).toBe(nodes[7].content);
    } finally {
      vi.useRealTimers();
    }
  });

  it('once the project file holds every line a pause cuts the journal to one line, and start-up folds only the lines after it', async () => {
    vi.useFakeTimers();
    try {
      const loaded = snapshot([text('t', 'a'), text('u', 'x')]);
      noteLoadedCopy('p6', loaded);
      await overflowRecoveryCopy({}, 'p6', snapshot([text('t', 'ab'), text('u', 'x')]), 60);
      await noteFileHolds('p6', 60, 'f60');
      await vi.advanceTimersByTimeAsync(journalFoldQuietMs + 10);
      expect(bridge.fs.readText(journalOf('p6'))).toBe('{"stamp":60,"onFile":true,"sha256":"f60"}\n');
      await overflowRecoveryCopy({}, 'p6', snapshot([text('t', 'ab'), text('u', 'xy')]), 61);
      const file = snapshot([text('t', 'ab'), text('u', 'x')]);
      const back = (await copyOver('p6', { snapshot: file, sha256: 'f60' })) as { nodes: { content: string }[] };
      expect(back.nodes.map((n) => n.content)).toEqual(['ab', 'xy']);
      // A cut line of an earlier version names no content: it counts for the file found.
      bridge.fs.write(journalOf('p6'), bridge.fs.readText(journalOf('p6')).replace(',"sha256":"f60"', ''));
      expect(((await copyOver('p6', { snapshot: file, sha256: 'f61' })) as { nodes: { content: string }[] }).nodes.map((n) => n.content)).toEqual(['ab', 'xy']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a copy made anew with the same values after the file write (the workspace\'s after the store\'s) still lets the pause cut the journal', async () => {
    vi.useFakeTimers();
    try {
      const records = [text('t', 'a'), text('u', 'x')];
      noteLoadedCopy('p7', snapshot(records));
      const typed = [text('t', 'ab'), records[1]];
      await overflowRecoveryCopy({}, 'p7', snapshot(typed), 70);
      await noteFileHolds('p7', 70, 'f70');
      // The same records, the rest of the snapshot made anew.
      await overflowRecoveryCopy({}, 'p7', snapshot(typed), 71);
      await vi.advanceTimersByTimeAsync(journalFoldQuietMs + 10);
      expect(bridge.fs.readText(journalOf('p7'))).toBe('{"stamp":70,"onFile":true,"sha256":"f70"}\n');
    } finally {
      vi.useRealTimers();
    }
  });

  it('a file write cuts the journal to its line and the lines after it; start-up builds on that file, and cuts a carried journal the file holds', async () => {
    // Records are compared by identity: an edit makes a new one.
    const made = new Map<string, object>();
    const record = (id: string, content: string) => {
      let r = made.get(`${id}:${content}`);
      if (!r) made.set(`${id}:${content}`, (r = text(id, content)));
      return r;
    };
    const nodes = (t: string, u: string) => snapshot([record('t', t), record('u', u)]);
    await overflowRecoveryCopy({}, 'p8', nodes('a', 'x'), 79);
    await overflowRecoveryCopy({}, 'p8', nodes('a', 'xy'), 80);
    await overflowRecoveryCopy({}, 'p8', nodes('ab', 'xy'), 81);
    // The file of 80 is answered after the line of 81 was appended: that line stays.
    await noteFileHolds('p8', 80, 'f80');
    const lines = bridge.fs.readText(journalOf('p8')).trim().split('\n');
    expect(lines.map((l) => JSON.parse(l).stamp)).toEqual([80, 81]);
    const contents = (copy: unknown) => (copy as { nodes: { content: string }[] }).nodes.map((n) => n.content);
    expect(contents(await copyOver('p8', { snapshot: nodes('a', 'xy'), sha256: 'f80' }))).toEqual(['ab', 'xy']);
    // A later write whose line a kill cut off: the whole copy of 79 lacks the edit of 80, the file has it.
    expect(contents(await copyOver('p8', { snapshot: nodes('ab', 'xy'), sha256: 'f81' }))).toEqual(['ab', 'xy']);
    // A journal of an earlier version, carried with lines the file named last holds: cut at start-up.
    resetRecoveryFilesForTests();
    bridge.fs.write(journalOf('p8'), `${lines.join('\n')}\n{"stamp":81,"onFile":true,"sha256":"f81"}\n`);
    expect(await copyOver('p8', { snapshot: nodes('ab', 'xy'), sha256: 'f81' })).toBeNull();
    await recoveryCopyKept('p8');
    expect(bridge.fs.readText(journalOf('p8'))).toBe('{"stamp":81,"onFile":true,"sha256":"f81"}\n');
  });

  it('the journal limit counts bytes: a line of Chinese text past it is folded at once', async () => {
    const wholeWrites = () => bridge.calls.filter((c) => c.cmd === 'plugin:fs|write_file' && /p7\.\d\.json/.test(String(c.args.path))).length;
    await overflowRecoveryCopy({}, 'p7', snapshot([text('t', '')]), 70);
    const before = wholeWrites();
    // 400,000 characters, 1.2 MB as UTF-8.
    await overflowRecoveryCopy({}, 'p7', snapshot([text('t', '中'.repeat(400_000))]), 71);
    await vi.waitFor(() => expect(wholeWrites()).toBe(before + 1));
    await vi.waitFor(() => expect(bridge.fs.readText(journalOf('p7'))).toBe(''));
  });

  it('a copy whose record file is gone reads as none; a refused write is said in Chinese', async () => {
    await overflowRecoveryCopy({}, 'p2', snapshot([board('b', 50_000)]), 20);
    bridge.fs.write(`${appData}/recovery/records/${recordFiles()[0]}`, '{broken');
    expect(await readRecoveryFile('p2')).toBeNull();

    const said: (string | null)[] = [];
    const listen = (e: Event) => said.push((e as CustomEvent).detail.error);
    window.addEventListener(recoveryCopyEvent, listen);
    bridge.fail('plugin:fs|write_file', 'No space left on device (os error 28)');
    await expect(overflowRecoveryCopy({}, 'p2', snapshot([text('t', 'x')]), 21)).rejects.toBeTruthy();
    bridge.clearFailures();
    await overflowRecoveryCopy({}, 'p2', snapshot([text('t', 'y')]), 22);
    window.removeEventListener(recoveryCopyEvent, listen);
    expect(said[0]).toMatch(/^恢复副本无法写入（No space left on device \(os error 28\)），/);
    expect(said[1]).toBeNull();
  });
});

describe('the start-up decision', () => {
  // The record typed into, as the journal and the files hold it; `f…` stand for SHA-256s.
  const t = (content: string) => text('t', content);
  const edit = (stamp: number, content: string) => JSON.stringify({ stamp, nodes: { t: t(content) } });
  const head = (stamp: number, sha256?: string) => JSON.stringify(sha256 ? { stamp, onFile: true, sha256 } : { stamp, onFile: true });
  type Case = {
    journal: string[];
    file: [content: string, sha256: string | null, own: boolean | null] | null;
    disk?: { disk: number; diskSha256?: string };
    /** The shell's record beside the file: it holds the copy of this stamp. */
    record?: number;
    whole?: [stamp: number, content: string];
    shown: string;
    outside?: boolean;
  };
  const table: [string, Case][] = [
    ['the recovery disk filled: the file got later keys than the journal holds', { journal: [head(10, 'f0'), edit(11, 'xa'), edit(12, 'xab'), edit(13, 'xabc')], file: ['xabcdefgh', 'f1', true], disk: { disk: 18, diskSha256: 'f1' }, shown: 'xabcdefgh' }],
    ['the data disk filled: its save clock and journal stale, the record beside the file names the write', { journal: [head(10, 'f0'), edit(11, 'xe')], file: ['xefgh', 'f1', true], disk: { disk: 10, diskSha256: 'f0' }, record: 14, shown: 'xefgh' }],
    ['the same, the record naming a write older than a line (a kill before the next write)', { journal: [head(10, 'f0'), edit(11, 'xe'), edit(15, 'xefghi')], file: ['xefgh', 'f1', true], disk: { disk: 10, diskSha256: 'f0' }, record: 14, shown: 'xefghi' }],
    ['the same, the save clock of the build before (no content named)', { journal: [head(10, 'f0'), edit(11, 'xa'), edit(12, 'xab')], file: ['xabcd', 'f1', true], disk: { disk: 14 }, shown: 'xabcd' }],
    ['a kill after the rename, before any record of the write', { journal: [head(10, 'f0'), edit(11, 'xa'), edit(12, 'xab')], file: ['xa', 'f1', true], disk: { disk: 10, diskSha256: 'f0' }, shown: 'xab' }],
    ['a failed save: the file named by the head lacks the lines after it', { journal: [head(10, 'f0'), edit(11, 'xa'), edit(12, 'xab')], file: ['x', 'f0', true], disk: { disk: 10, diskSha256: 'f0' }, shown: 'xab' }],
    ['lines stamped below the head (a clock set back under the build before)', { journal: [head(1000, 'f0'), edit(400, 'xa'), edit(401, 'xab')], file: ['x', 'f0', true], shown: 'xab' }],
    ['the previous version\'s journal without a file line, the file has its last edit', { journal: [edit(20, 'xa'), edit(21, 'xab')], file: ['xabc', 'f2', true], disk: { disk: 22 }, shown: 'xabc' }],
    ['the previous version\'s journal without a file line, the file older', { journal: [edit(20, 'xa'), edit(21, 'xab')], file: ['x', 'f2', true], disk: { disk: 19 }, shown: 'xab' }],
    ['the previous version\'s head naming no content', { journal: [head(20), edit(21, 'xa')], file: ['x', 'f2', null], shown: 'xa' }],
    ['another program changed the file while edits were pending: both kept', { journal: [head(10, 'f0'), edit(11, 'xa')], file: ['theirs', 'f9', false], disk: { disk: 10, diskSha256: 'f0' }, shown: 'xa', outside: true }],
    ['another program changed the file, nothing pending: the file', { journal: [head(10, 'f0')], file: ['theirs', 'f9', false], disk: { disk: 10, diskSha256: 'f0' }, shown: 'theirs' }],
    ['a whole copy newer than the file', { journal: [edit(31, 'wa')], whole: [30, 'w'], file: ['x', 'f0', true], disk: { disk: 20, diskSha256: 'f0' }, shown: 'wa' }],
    ['a whole copy the file holds, its journal gone', { journal: [], whole: [30, 'w'], file: ['wxyz', 'f1', true], disk: { disk: 40, diskSha256: 'f1' }, shown: 'wxyz' }],
    ['no file: the whole copy and its lines', { journal: [edit(31, 'wa')], whole: [30, 'w'], file: null, shown: 'wa' }],
  ];
  it.each(table)('%s', async (_label, c) => {
    resetRecoveryFilesForTests();
    localStorage.clear();
    bridge.fs.write(journalOf('d1'), c.journal.map((l) => `${l}\n`).join(''));
    if (c.whole) bridge.fs.write(`${appData}/recovery/mivo_ai_studio/d1.0.json`, JSON.stringify({ stamp: c.whole[0], snapshot: snapshot([t(c.whole[1])]) }));
    if (c.disk) localStorage.setItem('mivo_ai_studio_project_save_clock', JSON.stringify({ d1: c.disk }));
    if (c.record) noteFileRecord('d1', c.record, c.file![1]!);
    const file = c.file && { snapshot: snapshot([t(c.file[0])]), sha256: c.file[1], own: c.file[2] };
    const kept = await readRecoveryCopy('d1', file);
    const shown = (kept?.snapshot ?? file?.snapshot) as { nodes: { content: string }[] } | undefined;
    expect({ shown: shown?.nodes[0].content, outside: kept?.outside ?? false }).toEqual({ shown: c.shown, outside: c.outside ?? false });
    await recoveryCopyKept('d1');
  });

  it('the journal keeps the generation before the last file write: edits pending after it are rebuilt on the backup when another program replaced project.json', async () => {
    const made = new Map<string, object>();
    const rec = (id: string, content: string) => made.get(`${id}:${content}`) ?? (made.set(`${id}:${content}`, text(id, content)), made.get(`${id}:${content}`)!);
    const snap2 = (a: string, b: string) => snapshot([rec('t', a), rec('n', b)]);
    const loaded = snap2('x', 'first');
    noteLoadedCopy('d3', loaded, { sha256: 'f0' });
    await overflowRecoveryCopy({}, 'd3', snap2('xa', 'first'), nextStamp());
    const s1 = nextStamp();
    await overflowRecoveryCopy({}, 'd3', snap2('xab', 'first'), s1);
    await noteFileHolds('d3', s1, 'f1');
    const s2 = nextStamp();
    await overflowRecoveryCopy({}, 'd3', snap2('xabc', 'first'), s2);
    const journal = bridge.fs.readText(journalOf('d3'));
    expect(journal.split('\n').filter(Boolean).map((l) => JSON.parse(l).sha256 ?? 'edit')).toEqual(['f0', 'edit', 'edit', 'f1', 'edit']);
    // Leaving with the file holding every line, the journal is its head alone.
    await noteFileHolds('d3', s2, 'f2');
    await foldRecoveryJournals();
    expect(bridge.fs.readText(journalOf('d3'))).toBe(`${head(s2, 'f2')}\n`);
    bridge.fs.write(journalOf('d3'), journal);
    resetRecoveryFilesForTests();
    // project.json (f1) rewritten by another program, record n changed; the backup is f0 as loaded.
    const theirs = { snapshot: snapshot([text('t', 'xab'), text('n', 'theirs')]), sha256: 'f9', own: false };
    const kept = await readRecoveryCopy('d3', theirs, undefined, 0, async () => ({ snapshot: JSON.parse(JSON.stringify(loaded)), sha256: 'f0', own: null }));
    expect([(kept?.snapshot as { nodes: { content: string }[] }).nodes.map((n) => n.content), kept?.outside]).toEqual([['xabc', 'first'], true]);
  });

  it('a pause that cuts the journal again to the same file write keeps the generation before it', async () => {
    vi.useFakeTimers();
    try {
      const loaded = snapshot([text('t', 'x'), text('n', 'first')]);
      noteLoadedCopy('d4', loaded, { sha256: 'f0' });
      const s1 = nextStamp();
      await overflowRecoveryCopy({}, 'd4', snapshot([text('t', 'xa'), text('n', 'first')]), s1);
      await noteFileHolds('d4', s1, 'f1');
      // The pause after the last line finds the file holding it and cuts once more.
      await vi.advanceTimersByTimeAsync(journalFoldQuietMs + 10);
      await overflowRecoveryCopy({}, 'd4', snapshot([text('t', 'xab'), text('n', 'first')]), nextStamp());
      const heads = bridge.fs.readText(journalOf('d4')).split('\n').filter(Boolean).map((l) => JSON.parse(l).sha256 ?? 'edit');
      expect(heads).toEqual(['f0', 'edit', 'f1', 'edit']);
      resetRecoveryFilesForTests();
      // A kill before the next write, then another program rewrites project.json (f1): the edits come back on the backup (f0).
      const theirs = { snapshot: snapshot([text('t', 'xa'), text('n', 'theirs')]), sha256: 'f9', own: false };
      const kept = await readRecoveryCopy('d4', theirs, undefined, 0, async () => ({ snapshot: JSON.parse(JSON.stringify(loaded)), sha256: 'f0', own: null }));
      expect([(kept?.snapshot as { nodes: { content: string }[] }).nodes.map((n) => n.content), kept?.outside]).toEqual([['xab', 'first'], true]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a journal the file holds is cut to one head naming it, and a whole copy it holds is removed', async () => {
    bridge.fs.write(journalOf('d2'), `${head(10, 'f0')}\n${edit(11, 'xa')}\n`);
    bridge.fs.write(`${appData}/recovery/mivo_ai_studio/d2.1.json`, JSON.stringify({ stamp: 9, snapshot: snapshot([t('x')]) }));
    localStorage.setItem('mivo_ai_studio_project_save_clock', JSON.stringify({ d2: { disk: 12, diskSha256: 'f1' } }));
    expect(await readRecoveryCopy('d2', { snapshot: snapshot([t('xab')]), sha256: 'f1', own: true })).toBeNull();
    await recoveryCopyKept('d2');
    expect(bridge.fs.readText(journalOf('d2'))).toBe(`${head(12, 'f1')}\n`);
    expect(bridge.fs.exists(`${appData}/recovery/mivo_ai_studio/d2.1.json`)).toBe(false);
  });
});
