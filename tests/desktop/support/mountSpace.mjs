// A mount namespace held for one test: the tmpfs mounts made in it are seen by the app started
// in it and by the test through /proc/<holder>/root, never by the rest of the machine, and they
// end with the test's process however it ends (a time-out's SIGKILL included).
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, readlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BINARY, makeProfile, until } from './desktop.mjs';

const nsOf = (pid) => {
  try {
    return readlinkSync(`/proc/${pid}/ns/mnt`);
  } catch {
    return null;
  }
};

/** Starts the namespace; `end()` lets it go (the app's own processes may hold it until they end). */
export async function mountSpace() {
  // The holder dies with this process (its parent), so no namespace outlives the test.
  const holder = spawn('unshare', ['--mount', '--propagation', 'private', 'setpriv', '--pdeathsig', 'KILL', 'sleep', 'infinity'], { stdio: 'ignore' });
  holder.unref();
  const ours = nsOf('self');
  await until(() => nsOf(holder.pid) !== null && nsOf(holder.pid) !== ours, 'the mount namespace', 10000);
  const pid = holder.pid;
  const inside = (cmd, args) => execFileSync('nsenter', ['-t', String(pid), '-m', '--', cmd, ...args], { stdio: 'pipe' });
  return {
    pid,
    /** The path as the app sees it, for the test's own reads and writes. */
    seen: (path) => `/proc/${pid}/root${path}`,
    /** Mounts a tmpfs of `size` (e.g. "2m") at `dir` (made first). */
    tmpfs(dir, size) {
      inside('mkdir', ['-p', dir]);
      inside('mount', ['-t', 'tmpfs', '-o', `size=${size},mode=0700`, 'tmpfs', dir]);
    },
    /** `mount ARGS...` in the namespace. */
    mount: (args) => inside('mount', args),
    end: () => holder.kill('SIGKILL'),
  };
}

const units = { s: 1, m: 60, h: 3600, d: 86400 };
/** The wall-clock shim (wallClock.c) built into `dir`, for an offset such as "-2h". */
function wallClock(dir, offset) {
  const m = /^([+-]?\d+)([smhd])$/.exec(offset);
  if (!m) throw new Error(`not a clock offset: ${offset}`);
  const lib = join(dir, 'wall-clock.so');
  execFileSync('cc', ['-shared', '-fPIC', '-O2', '-o', lib, fileURLToPath(new URL('./wallClock.c', import.meta.url)), '-ldl']);
  return `export LD_PRELOAD=${lib} MIVO_WALL_CLOCK_OFFSET_S=${Number(m[1]) * units[m[2]]}`;
}

/**
 * Makes every later start of `profile` run the app inside `space` (when given) and with its wall
 * clock `clock` off (e.g. "-2h"; the page's web process inherits it), and its files be read and
 * written by the test as the app sees them (`profile.root`).
 */
export function runAppIn(profile, { space = null, clock = null } = {}) {
  const program = join(profile.dir, 'mivo-in-space');
  const lines = ['#!/bin/sh'];
  // Only the wall clock moves: the monotonic clocks that GLib's and WebKit's timers use stay true.
  if (clock) lines.push(wallClock(profile.dir, clock));
  lines.push(space ? `exec nsenter -t ${space.pid} -m -- ${BINARY} "$@"` : `exec ${BINARY} "$@"`);
  writeFileSync(program, `${lines.join('\n')}\n`);
  chmodSync(program, 0o755);
  profile.binary = program;
  profile.root = space ? space.seen('') : '';
}

/** A fresh profile whose app runs in a mount namespace of its own (`space`); its `remove()` lets the namespace go too. */
export async function profileInSpace() {
  const profile = await makeProfile();
  const space = await mountSpace();
  runAppIn(profile, { space });
  const remove = profile.remove;
  profile.remove = async () => {
    await remove();
    if (process.env.MIVO_KEEP_PROFILES === '1') {
      try {
        execFileSync('cp', ['-a', space.seen(profile.env.XDG_DATA_HOME), join(profile.dir, 'data-as-the-app-saw-it')]);
      } catch {
        /* kept as far as it goes */
      }
    }
    space.end();
  };
  return { profile, space };
}

/** The folder `name` of the app's data folder as the app sees it (where a space mounts a disk). */
export const appFolder = (profile, name) => join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', name);
