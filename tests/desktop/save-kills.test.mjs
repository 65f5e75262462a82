// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// Kills around a save of a 200-board storyboard, in the real binary, each timed by an inotify
// watch on the folder (a poll would miss them), then a restart: every key on screen 500 ms
// before the kill is back, the next save holds it and the next key, and no outside copy is
// made of the app's own file. This file: the write's temporary (then a touch) and the first rename
// of project.json, the old file moved over the backup (the folder then holds no project.json).
import { killCases } from './support/timedKills.mjs';
import { touch } from './support/saveFaults.mjs';

const kills = [
  ['a kill at the write temporary, then a touch', 'temporary', touch],
  ['a kill at the rename of project.json', 'rename', null],
];
killCases(kills);
