import { describe, expect, test } from 'vitest';
import { activeAudioTrack, audioTrackLabel, buildAudioTrackList, formatPlaybackTime, normalizeStemKey, normalizeStemTracks, stemTypeOfTrack } from './audioTracks';

describe('stem types and labels', () => {
  test.each([
    [{ title: 'Vocals' }, 'lead_vocal'],
    [{ title: 'Backing Vocals' }, 'lead_vocal'],
    [{ title: 'Song without lead vocals' }, 'accompaniment'],
    [{ title: 'no-vocals mix' }, 'accompaniment'],
    [{ title: 'Instrumental' }, 'accompaniment'],
    [{ displayLabel: 'Accompaniment' }, 'accompaniment'],
    [{ title: 'Drums', stemType: 'Drum Kit' }, 'drum_kit'],
    [{ title: 'Vocals', stemType: 'bass' }, 'lead_vocal'],
    [{}, ''],
  ])('%o → %s', (track, stem) => expect(stemTypeOfTrack(track)).toBe(stem));

  test('normalizeStemKey', () => {
    expect(normalizeStemKey('  Electric - Guitar ')).toBe('electric_guitar');
    expect(normalizeStemKey(undefined)).toBe('');
  });

  test.each([
    [{ displayLabel: ' 我的 ' }, 0, 1, undefined, undefined, undefined, '我的'],
    [{}, 0, 3, undefined, undefined, undefined, '第一首'],
    [{}, 1, 3, undefined, undefined, undefined, '第二首'],
    [{}, 2, 3, undefined, undefined, undefined, '第 3 首'],
    [{ stemType: 'vocals' }, 0, 1, undefined, undefined, undefined, '人声轨'],
    [{ stemType: 'piano' }, 1, 3, undefined, 2, 2, '钢琴轨 2'],
    [{ stemType: 'piano' }, 1, 3, undefined, 1, 1, '钢琴轨'],
    [{ stemType: 'theremin' }, 0, 1, undefined, undefined, undefined, '分轨结果'],
    [{}, 0, 1, { action: 'stems' }, undefined, undefined, '人声轨'],
  ])('label of %o at %i of %i', (track, position, count, context, ordinal, typeCount, label) =>
    expect(audioTrackLabel(track, position, count, context, ordinal, typeCount)).toBe(label));
});

describe('buildAudioTrackList', () => {
  test('a stems result: vocal and instrumental, the vocal active', () => {
    const got = buildAudioTrackList(
      { url: 'a', tracks: [{ audioIndex: 1, url: 'i.mp3', title: 'Instrumental', id: 'x' } as never, { audioIndex: 2, url: 'v.mp3', title: 'Vocals', duration: 12 }] },
      { action: 'stems' },
    );
    expect(got).toEqual({
      audioTracks: [
        { audioIndex: 1, url: 'i.mp3', displayLabel: '伴奏轨', title: 'Instrumental', stemType: 'accompaniment' },
        { audioIndex: 2, url: 'v.mp3', displayLabel: '人声轨', title: 'Vocals', stemType: 'lead_vocal', duration: 12 },
      ],
      audioActiveTrackIndex: 2,
    });
  });

  test('two tracks of one stem type are numbered; a single one is not', () => {
    const { audioTracks } = buildAudioTrackList({ tracks: [{ audioIndex: 1, url: 'a', stemType: 'drums' }, { audioIndex: 2, url: 'b', stemType: 'bass' }, { audioIndex: 3, url: 'c', stemType: 'drums' }] });
    expect(audioTracks.map((t) => t.displayLabel)).toEqual(['鼓组轨 1', '贝斯轨', '鼓组轨 2']);
  });

  test('plain songs, a result without tracks, a requested stem', () => {
    expect(buildAudioTrackList({ tracks: [{ url: 'a' }, { url: 'b' }, { url: 'c' }] }).audioTracks.map((t) => t.displayLabel)).toEqual(['第一首', '第二首', '第 3 首']);
    expect(buildAudioTrackList({ url: 'r.mp3' })).toEqual({ audioTracks: [{ audioIndex: 1, url: 'r.mp3', displayLabel: '第一首' }], audioActiveTrackIndex: 1 });
    expect(buildAudioTrackList({ url: 'r.mp3' }, { action: 'stems', stemType: 'bass' })).toEqual({ audioTracks: [{ audioIndex: 1, url: 'r.mp3', displayLabel: '贝斯轨', stemType: 'bass' }], audioActiveTrackIndex: 1 });
  });
});

describe('active track and stems normalisation', () => {
  test('active track: the stored index, at least 1, else the first with a URL', () => {
    const tracks = [{ audioIndex: 1, url: '' }, { audioIndex: 2, url: 'b' }, { audioIndex: 3, url: 'c' }];
    expect(activeAudioTrack(tracks, 3)?.url).toBe('c');
    expect(activeAudioTrack(tracks, undefined)?.url).toBe('b');
    expect(activeAudioTrack(tracks, 9)?.url).toBe('b');
    expect(activeAudioTrack('not a list', 1)).toBeNull();
  });

  test('unlabelled stems are labelled once, the vocal active; a second pass writes nothing', () => {
    const node = { type: 'audio', audioTransformAction: 'stems', audioTracks: [{ audioIndex: 1, url: 'i', title: 'Instrumental' }, { audioIndex: 2, url: 'v', title: 'Vocals' }, { audioIndex: 3, url: '' }] };
    const patch = normalizeStemTracks(node)!;
    expect(patch.audioTracks.map((t) => [t.displayLabel, t.stemType])).toEqual([['伴奏轨', 'accompaniment'], ['人声轨', 'lead_vocal']]);
    expect(patch.audioActiveTrackIndex).toBe(2);
    expect(patch.content).toBe('v');
    expect(normalizeStemTracks({ ...node, ...patch })).toBeNull();
  });

  test.each([
    [{ type: 'audio', audioTransformAction: 'extend', audioTracks: [{ url: 'a' }] }],
    [{ type: 'video', audioTransformAction: 'stems', audioTracks: [{ url: 'a' }] }],
    [{ type: 'audio', audioTransformAction: 'stems', audioTracks: 'broken' }],
    [{ type: 'audio', audioTransformAction: 'stems', audioTracks: [{ url: 'a', displayLabel: '人声轨', stemType: 'lead_vocal' }] }],
  ])('nothing to normalise: %o', (node) => expect(normalizeStemTracks(node)).toBeNull());
});

test.each([
  [59.9, '0:59'],
  [60, '1:00'],
  [3700, '61:40'],
  [-1, '0:00'],
  [Number.POSITIVE_INFINITY, '0:00'],
])('formatPlaybackTime(%s) = %s', (s, text) => expect(formatPlaybackTime(s)).toBe(text));
