// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// Kills around a save of a 200-board storyboard, in the real binary, each timed by an inotify
// watch on the folder (a poll would miss them), then a restart: every key on screen 500 ms
// before the kill is back, the next save holds it and the next key, and no outside copy is
// made of the app's own file. This file: the old file moved into the backup's place, the new
// content renamed in (then the same bytes written again), the update of the shell's record beside
// the file and the cut of the recovery journal.
import { killCases } from './support/timedKills.mjs';
import { sameBytes } from './support/saveFaults.mjs';

const kills = [
  ['a kill as the backup is moved into place', 'backup', null],
  ['a kill as the new content is renamed in, then the same bytes written again', 'renamedIn', sameBytes],
  ['a kill at the record update', 'record', null],
  ['a kill as the recovery journal is cut', 'journal', null],
];
killCases(kills);
